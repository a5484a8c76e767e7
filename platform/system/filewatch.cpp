#include "filewatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// What changes a file in a folder, and the folder itself going away.
constexpr std::uint32_t kFolderEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// The file opened or closed, for the callback of its own.
constexpr std::uint32_t kOpenCloseEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// What is no change of the file on its own.
constexpr std::uint32_t kOnlyOpenedOrClosed = IN_OPEN | IN_CLOSE_NOWRITE;

// The folder a path lies in and its last part: "/a/b" -> "/a", "b";
// "/b" -> "/", "b"; "b" -> ".", "b".
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

FileWatch::FileWatch(std::function<void()> changed)
    : changed_(std::move(changed)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { ReadEvents(); });
    }
}

FileWatch::~FileWatch() {
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FileWatch::Watch(const std::string& path) {
    if (fd_ < 0 || path.empty() || path.find('\0') != std::string::npos) {
        Stop();
        return false;
    }
    auto [folder, name] = FolderAndName(path);
    if (name.empty()) {
        Stop();
        return false;
    }
    if (folder != folder_ || folderWatch_ < 0) {
        Stop();
        folderWatch_ = ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
        if (folderWatch_ < 0) {
            return false;
        }
        folder_ = std::move(folder);
    }
    name_ = std::move(name);
    // A replaced file has another inode, and so another watch: the old one
    // would tell only of a file that is no longer the save.
    const int fileWatch = ::inotify_add_watch(
        fd_, path.c_str(), kFileEvents | (openedOrClosed_ ? kOpenCloseEvents : 0U));
    if (fileWatch_ >= 0 && fileWatch != fileWatch_ && fileWatch_ != folderWatch_) {
        static_cast<void>(::inotify_rm_watch(fd_, fileWatch_)); // it may be gone already
    }
    fileWatch_ = fileWatch; // -1 for a missing file: its folder tells when it comes back
    return true;
}

void FileWatch::Stop() noexcept {
    // Removing a watch the kernel has dropped already fails; nothing is left then.
    if (fileWatch_ >= 0 && fileWatch_ != folderWatch_) {
        static_cast<void>(::inotify_rm_watch(fd_, fileWatch_));
    }
    if (folderWatch_ >= 0) {
        static_cast<void>(::inotify_rm_watch(fd_, folderWatch_));
    }
    fileWatch_ = -1;
    folderWatch_ = -1;
    folder_.clear();
    name_.clear();
}

void FileWatch::SetOpenedOrClosed(std::function<void()> openedOrClosed) {
    openedOrClosed_ = std::move(openedOrClosed);
}

void FileWatch::ReadEvents() {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    bool openedOrClosed = false;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // EAGAIN: all read
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* eventName = buffer + at + static_cast<ssize_t>(sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            // A watch taken out (by a re-arm, say) reports its end; that is no change.
            if ((event.mask & IN_IGNORED) != 0) {
                continue;
            }
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                relevant = true;
                openedOrClosed = true;
            } else if (event.wd == fileWatch_ && fileWatch_ >= 0) {
                relevant = relevant || (event.mask & ~kOnlyOpenedOrClosed) != 0;
                openedOrClosed = openedOrClosed || (event.mask & kOpenCloseEvents) != 0;
            } else if (event.wd == folderWatch_ && folderWatch_ >= 0) {
                // Events of the folder itself have no name; those of its
                // files name them.
                relevant = relevant || event.len == 0 ||
                           std::string_view(eventName, ::strnlen(eventName, event.len)) == name_;
            }
        }
    }
    if (relevant && changed_) {
        changed_();
    }
    if (openedOrClosed && openedOrClosed_) {
        openedOrClosed_();
    }
}

} // namespace platform
