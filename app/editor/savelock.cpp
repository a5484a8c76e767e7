/*
 * Gives a save its writer lock and passes that lock from owner to owner. Take resolves the save's
 * real path, hashes it into a lock file name and tries to lock that file; a SaveLock comes back
 * whatever happens, so callers must check its status. One object at a time owns the descriptor in
 * fd_: moves hand it over and the destructor releases it.
 */
#include "savelock.h"

#include "filelock.h"
#include "filenames.h"
#include "fileops.h"
#include "filestate.h"

#include <cerrno>
#include <cstdio>

namespace app {

namespace {

// The save's real path, by which every writer names its lock; as given when
// not even its folder can be resolved.
std::string RealPathOf(const std::string& save,
                       const std::optional<std::pair<std::string, std::string>>& location) {
    return location ? location->first + "/" + location->second : save;
}

} // namespace

std::string BusyMessage(const std::string& fileName) {
    return "ファイル " + platform::files::ShownName(fileName) +
           " はほかの vcaredit が書き込み中です";
}

SaveLock SaveLock::Take(const std::string& save, std::chrono::milliseconds wait) {
    SaveLock lock;
    lock.location_ = platform::RealLocation(save);
    lock.realPath_ = RealPathOf(save, lock.location_);
    char name[32];
    // Sixteen zero-padded hex digits, ".lock" and the terminator take 22 bytes, so name has room;
    // a hash of 0x1f gives 000000000000001f.lock.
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
      realPath_(std::move(other.realPath_)), location_(std::move(other.location_)) {
    // Without this reset both objects would release the same descriptor, and the source would
    // still claim to hold the lock.
    other.fd_ = -1;
    other.status_ = Status::Failed;
}

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far must go before fd_ is overwritten, or its descriptor would be lost.
        platform::Unlock(fd_);
        status_ = other.status_;
        error_ = other.error_;
        fd_ = other.fd_;
        realPath_ = std::move(other.realPath_);
        location_ = std::move(other.location_);
        other.fd_ = -1;
        other.status_ = Status::Failed;
    }
    return *this;
}

SaveLock::~SaveLock() {
    platform::Unlock(fd_);
}

} // namespace app
