#pragma once

#include "filelock.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

// One writer per save at a time: every write and restore of a save, by the
// window or the command-line tool, holds the save's lock for its whole road.
// The lock is an flock on a file in the user's lock folder (found from the
// user's id, never from the environment: see platform::LockFolder), named by
// the identity of the save's real folder and the save's name, so that every
// path to the save meets the same lock and no other program's files are
// touched. The kernel drops it with its holder; its last holder removes the file.
namespace app {

inline constexpr std::chrono::milliseconds kSaveLockWait{10000};

// Shown (caption "上書き確認") when another vcaredit holds the lock too long.
[[nodiscard]] std::string BusyMessage(const std::string& fileName);

class SaveLock {
public:
    enum class Status {
        Held,   // the lock is ours
        Busy,   // another holder kept it for the whole wait
        Failed, // no lock file could be made or locked; error tells why
    };

    // Takes the lock of save, named by its real folder (links resolved) and
    // its name at the end of its links (a save that does not exist yet by its
    // real folder and the name given), waiting up to wait for another holder
    // to let go.
    [[nodiscard]] static SaveLock Take(const std::string& save,
                                       std::chrono::milliseconds wait = kSaveLockWait);
    // The same with its lock file in lockFolder instead of the user's: for
    // tests that write as a user without a lock folder of its own.
    [[nodiscard]] static SaveLock Take(const std::string& save, std::chrono::milliseconds wait,
                                       const std::string& lockFolder);

    SaveLock(SaveLock&& other) noexcept;
    SaveLock& operator=(SaveLock&& other) noexcept;
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    ~SaveLock();

    [[nodiscard]] Status GetStatus() const noexcept { return status_; }
    [[nodiscard]] bool Held() const noexcept { return status_ == Status::Held; }
    // The system's error when Failed.
    [[nodiscard]] int Error() const noexcept { return error_; }
    // The save's real path: its real folder and its name.
    [[nodiscard]] const std::string& RealPath() const noexcept { return realPath_; }
    // The lock file while the lock is held, else empty.
    [[nodiscard]] const std::string& LockFile() const noexcept { return held_.path; }
    // The save's real folder and name, resolved once when the lock was
    // taken; none when not even its folder could be resolved.
    [[nodiscard]] const std::optional<std::pair<std::string, std::string>>&
    Location() const noexcept {
        return location_;
    }

private:
    SaveLock() = default;

    Status status_ = Status::Failed;
    int error_ = 0;
    platform::FileLock held_;
    std::string realPath_;
    std::optional<std::pair<std::string, std::string>> location_;
};

} // namespace app
