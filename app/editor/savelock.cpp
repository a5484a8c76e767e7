#include "savelock.h"

#include "filelock.h"
#include "filestate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace app {

namespace {

std::optional<std::string> Real(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

// The save's real path; a save that does not exist (yet) by its real folder
// and its own name; as given when not even its folder can be resolved.
std::string RealPathOf(const std::string& save) {
    if (save.find('\0') != std::string::npos) {
        return save;
    }
    if (auto real = Real(save)) {
        return *real;
    }
    const std::size_t slash = save.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : save.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? save : save.substr(slash + 1);
    const auto realFolder = Real(folder);
    if (!realFolder) {
        return save;
    }
    return (*realFolder == "/" ? std::string() : *realFolder) + "/" + name;
}

} // namespace

std::string BusyMessage(const std::string& fileName) {
    return "ファイル " + fileName + " はほかの vcaredit が書き込み中です";
}

SaveLock SaveLock::Take(const std::string& save, std::chrono::milliseconds wait) {
    SaveLock lock;
    lock.realPath_ = RealPathOf(save);
    char name[32];
    std::snprintf(
        name, sizeof name, "%016llx.lock",
        static_cast<unsigned long long>(ContentHash(lock.realPath_.data(), lock.realPath_.size())));
    const platform::FileLock taken = platform::LockExclusive(platform::LockFolder(), name, wait);
    if (taken.fd >= 0) {
        lock.status_ = Status::Held;
        lock.fd_ = taken.fd;
    } else if (taken.busy) {
        lock.status_ = Status::Busy;
    } else {
        lock.status_ = Status::Failed;
        lock.error_ = taken.error;
    }
    return lock;
}

SaveLock::SaveLock(SaveLock&& other) noexcept
    : status_(other.status_), error_(other.error_), fd_(other.fd_),
      realPath_(std::move(other.realPath_)) {
    other.fd_ = -1;
    other.status_ = Status::Failed;
}

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
    if (this != &other) {
        platform::Unlock(fd_);
        status_ = other.status_;
        error_ = other.error_;
        fd_ = other.fd_;
        realPath_ = std::move(other.realPath_);
        other.fd_ = -1;
        other.status_ = Status::Failed;
    }
    return *this;
}

SaveLock::~SaveLock() {
    platform::Unlock(fd_);
}

} // namespace app
