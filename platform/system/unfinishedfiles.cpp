#include "unfinishedfiles.h"

#include "savefile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

Hold HoldAsLive(int fd) noexcept {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Hold::Failed;
        }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Hold::Failed;
    }
    return info.st_nlink > 0 ? Hold::Held : Hold::Taken;
}

void RemoveLeftoversAt(int folder, const std::function<bool(std::string_view)>& isLeftover) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isLeftover(entry->d_name)) {
            continue;
        }
        // Looked at before it is opened: opening a device or FIFO could act on it.
        struct stat named {};
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const FileDescriptor leftover(
            ::openat(at, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        struct stat opened {};
        struct stat still {};
        // Locked, and still the file at that name: no writer holds it, and
        // none can take it up again once it is unlinked.
        if (leftover.get() < 0 || ::fstat(leftover.get(), &opened) != 0 ||
            !S_ISREG(opened.st_mode) || ::flock(leftover.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstatat(at, entry->d_name, &still, AT_SYMLINK_NOFOLLOW) != 0 ||
            still.st_dev != opened.st_dev || still.st_ino != opened.st_ino) {
            continue;
        }
        // A leftover that stays only takes room.
        static_cast<void>(::unlinkat(at, entry->d_name, 0));
    }
    ::closedir(dir);
}

} // namespace platform::files
