#include "namedmutex.h"

#include "userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The mutex name as a file name: letters, digits, "-" and "_" stay, every
// other byte is written as %XX, so no name can reach outside the folder.
std::string LockFileName(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string file;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_') {
            file += c;
        } else {
            file += '%';
            file += digits[byte >> 4];
            file += digits[byte & 0xF];
        }
    }
    return file + ".lock";
}

// Open-file-description locks: tied to the open file, not to the process's
// other descriptors, and dropped by the kernel when the holder ends.
bool HoldShared(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0; // nobody holds a write lock; never wait
}

bool AnyoneHolds(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A handle is an opaque pointer-sized value; here it carries the descriptor.
HANDLE ToHandle(int fd) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}
int ToFd(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

} // namespace

std::string MutexFolder() {
    if (const std::string runtime = RuntimeDir(); !runtime.empty()) {
        return runtime + "/vcaredit";
    }
    const std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/vcaredit";
}

// A holder keeps a shared lock on the name's lock file. A name exists exactly
// while some process holds such a lock, which the kernel drops with the
// process; the file itself may stay behind and means nothing.
HANDLE OpenMutexA(std::uint32_t desiredAccess, bool inheritHandle, const std::string& name) {
    if (desiredAccess != MUTEX_ALL_ACCESS || name.empty() || name.find('\0') != std::string::npos) {
        return nullptr;
    }
    const std::string folder = MutexFolder();
    // The folder must be the user's own, or anyone could make or hold the name first.
    if (!FolderIsPrivate(folder)) {
        return nullptr;
    }
    const std::string path = folder + "/" + LockFileName(name);
    const int flags = O_RDWR | O_NOFOLLOW | (inheritHandle ? 0 : O_CLOEXEC);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return nullptr; // no such name, or not ours to open with full access
    }
    if (!AnyoneHolds(fd) || !HoldShared(fd)) {
        ::close(fd);
        return nullptr;
    }
    return ToHandle(fd);
}

HANDLE CreateMutexA(const void* securityAttributes, bool initialOwner, const std::string& name) {
    if (securityAttributes != nullptr || initialOwner || name.empty() ||
        name.find('\0') != std::string::npos) {
        return nullptr;
    }
    const std::string folder = MutexFolder();
    if (!MakeUserFolders(folder) || !FolderIsPrivate(folder)) {
        return nullptr;
    }
    const std::string path = folder + "/" + LockFileName(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    if (!HoldShared(fd)) {
        ::close(fd);
        return nullptr;
    }
    return ToHandle(fd);
}

bool CloseHandle(HANDLE handle) {
    if (handle == nullptr) {
        return false;
    }
    return ::close(ToFd(handle)) == 0;
}

} // namespace platform
