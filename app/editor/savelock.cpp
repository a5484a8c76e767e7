#include "savelock.h"

#include "filelock.h"
#include "filenames.h"
#include "fileops.h"
#include "filestate.h"

#include <cerrno>
#include <cstdio>

namespace app {

namespace {

// The save's real path; as given when not even its folder can be resolved.
std::string RealPathOf(const std::string& save,
                       const std::optional<std::pair<std::string, std::string>>& location) {
    return location ? location->first + "/" + location->second : save;
}

// The lock's file name: the identity of the save's real folder and the save's
// name, which every path to the save shares; where not even the folder can be
// looked at, a hash of the path as given (no save there can be written).
std::string LockName(const std::string& save,
                     const std::optional<std::pair<std::string, std::string>>& location) {
    if (location) {
        const std::string folder = location->first.empty() ? "/" : location->first;
        if (auto named = platform::LockNameOf(folder, location->second)) {
            return *std::move(named);
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "p%016llx.lock",
                  static_cast<unsigned long long>(ContentHash(save.data(), save.size())));
    return name;
}

} // namespace

std::string BusyMessage(const std::string& fileName) {
    return "ファイル " + platform::files::ShownName(fileName) +
           " はほかの vcaredit が書き込み中です";
}

SaveLock SaveLock::Take(const std::string& save, std::chrono::milliseconds wait) {
    return Take(save, wait, platform::LockFolder());
}

SaveLock SaveLock::Take(const std::string& save, std::chrono::milliseconds wait,
                        const std::string& lockFolder) {
    SaveLock lock;
    lock.location_ = platform::RealLocation(save);
    lock.realPath_ = RealPathOf(save, lock.location_);
    const std::string name = LockName(save, lock.location_);
    lock.held_ = platform::LockExclusive(lockFolder, name, wait);
    if (lock.held_.fd >= 0) {
        lock.status_ = Status::Held;
    } else if (lock.held_.busy) {
        lock.status_ = Status::Busy;
    } else {
        lock.status_ = Status::Failed;
        lock.error_ = lock.held_.error;
    }
    return lock;
}

SaveLock::SaveLock(SaveLock&& other) noexcept
    : status_(other.status_), error_(other.error_), held_(std::move(other.held_)),
      realPath_(std::move(other.realPath_)), location_(std::move(other.location_)) {
    other.held_.fd = -1;
    other.status_ = Status::Failed;
}

SaveLock& SaveLock::operator=(SaveLock&& other) noexcept {
    if (this != &other) {
        platform::Unlock(held_);
        status_ = other.status_;
        error_ = other.error_;
        held_ = std::move(other.held_);
        realPath_ = std::move(other.realPath_);
        location_ = std::move(other.location_);
        other.held_.fd = -1;
        other.status_ = Status::Failed;
    }
    return *this;
}

SaveLock::~SaveLock() {
    platform::Unlock(held_);
}

} // namespace app
