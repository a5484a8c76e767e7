#include "filelock.h"

#include "userfolders.h"
#include "wholefile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Short enough that a writer waiting behind another starts soon after it.
constexpr std::chrono::milliseconds kPollInterval{2};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file fd is the one at path now; error receives why not
// when path cannot be looked at for another reason than its absence.
bool StillAt(int fd, const std::string& path, int& error) {
    struct stat held {};
    struct stat named {};
    error = 0;
    if (::fstat(fd, &held) != 0) {
        error = errno;
        return false;
    }
    if (::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno == ENOENT ? 0 : errno;
        return false;
    }
    return SameFile(held, named);
}

} // namespace

std::string LockFolder() {
    return LockFolder("/run/user");
}

std::string LockFolder(const std::string& runUsers) {
    const std::string run = runUsers + "/" + std::to_string(::geteuid());
    if (FolderIsPrivate(run, true)) {
        return run + "/vcaredit/locks";
    }
    const std::string home = AccountHome();
    return home.empty() ? std::string() : home + "/.local/state/vcaredit/locks";
}

std::optional<std::string> LockNameOf(const std::string& folder, const std::string& name) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    const auto inode = static_cast<std::uint64_t>(info.st_ino);
    std::string key(2 * sizeof(std::uint64_t), '\0');
    std::memcpy(key.data(), &device, sizeof device);
    std::memcpy(key.data() + sizeof device, &inode, sizeof inode);
    key += name;
    char lockName[32];
    std::snprintf(lockName, sizeof lockName, "%016llx.lock",
                  static_cast<unsigned long long>(files::ContentHash(key.data(), key.size())));
    return std::string(lockName);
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
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A file locked may have been removed by the holder before it, or have
    // been replaced since: the lock is the one of the file at the name.
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            lock.error = errno;
            return lock;
        }
        bool locked = false;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                lock.error = errno;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.busy = true;
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (!locked) {
            ::close(fd);
            return lock;
        }
        int error = 0;
        if (StillAt(fd, path, error)) {
            lock.fd = fd;
            lock.path = path;
            return lock;
        }
        ::close(fd);
        if (error != 0) {
            lock.error = error;
            return lock;
        }
    }
}

void Unlock(FileLock& lock) noexcept {
    if (lock.fd < 0) {
        return;
    }
    // Removed while still held: a taker that opened it meanwhile finds it
    // gone once it has the lock, and takes the one at the name instead.
    int error = 0;
    if (StillAt(lock.fd, lock.path, error)) {
        ::unlink(lock.path.c_str());
    }
    ::close(lock.fd); // the lock goes with the last descriptor of the open file
    lock.fd = -1;
}

} // namespace platform
