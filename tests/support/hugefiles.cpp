/*
 * Makes files that are huge in size only, and asks the kernel, through inotify, whether a file's
 * content was read. A ReadWatch registers for read events when it is made; Read later empties the
 * queue into a flag that stays set once it is set. The watch count comes from procfs instead, so
 * it covers descriptors opened anywhere in this process.
 */
#include "hugefiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace testsupport {

void MakeSparseFile(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    const int cut = ::ftruncate(fd, static_cast<off_t>(size));
    // Kept before close, which may overwrite errno; the assertion waits until after close because
    // a failing one returns from the function and would leave the descriptor open.
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(cut, 0) << path << ": " << std::strerror(error);
}

ReadWatch::ReadWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) {
        watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_ACCESS);
    }
}

ReadWatch::~ReadWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ReadWatch::Read() {
    // The kernel queues the event within the read itself: whatever read the
    // file before this call has its event waiting.
    alignas(inotify_event) std::array<char, 4096> buffer{};
    // Reads until the queue is empty; the descriptor is non-blocking, so an empty queue ends the
    // loop with an error instead of a wait.
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Events lie back to back, each a header followed by len bytes of name, so the step to the
        // next depends on the one just copied.
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            read_ = read_ || (event.mask & IN_ACCESS) != 0;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return read_;
}

int InotifyWatchesOfThisProcess() {
    int watches = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(fds)) {
        const std::string name = entry->d_name;
        std::array<char, 256> target{};
        const std::string link = "/proc/self/fd/" + name;
        // readlink adds no terminating zero, so the text is compared by the length it returns.
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (length <= 0 ||
            std::string(target.data(), static_cast<std::size_t>(length)) != "anon_inode:inotify") {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + name);
        for (std::string line; std::getline(info, line);) {
            // The kernel lists each watch of a descriptor on a line of its own: two descriptors
            // with one and two watches give 3.
            watches += line.starts_with("inotify wd:") ? 1 : 0;
        }
    }
    ::closedir(fds);
    return watches;
}

} // namespace testsupport
