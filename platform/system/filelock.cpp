#include "filelock.h"

#include "namedmutex.h"
#include "userfolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Short enough that a writer waiting behind another starts soon after it.
constexpr std::chrono::milliseconds kPollInterval{2};

} // namespace

std::string LockFolder() {
    const std::string folder = MutexFolder();
    return folder.empty() ? std::string() : folder + "/locks";
}

FileLock LockExclusive(const std::string& folder, const std::string& name,
                       std::chrono::milliseconds wait) {
    FileLock lock;
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) {
        lock.error = EINVAL;
        return lock;
    }
    if (!MakeUserFolders(folder)) {
        lock.error = errno != 0 ? errno : ENOTDIR;
        return lock;
    }
    // Only a folder of the user's own, closed to others: anyone else could
    // hold the lock first otherwise.
    if (!FolderIsPrivate(folder)) {
        lock.error = EACCES;
        return lock;
    }
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        lock.error = errno;
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.fd = fd;
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lock.error = errno;
            ::close(fd);
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.busy = true;
            ::close(fd);
            return lock;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Unlock(int fd) noexcept {
    if (fd >= 0) {
        ::close(fd); // the lock goes with the last descriptor of the open file
    }
}

} // namespace platform
