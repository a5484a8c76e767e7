#pragma once

#include <chrono>
#include <string>

// Exclusive locks between processes of the same user, on lock files in a
// folder private to the user. The kernel drops a lock with its holder,
// kill -9 included; the files stay behind and mean nothing by themselves.
namespace platform {

// $XDG_RUNTIME_DIR/vcaredit/locks (beside the single-instance lock); empty
// when no such folder can be named.
[[nodiscard]] std::string LockFolder();

struct FileLock {
    int fd = -1;       // the open lock file holding the lock, or -1
    bool busy = false; // another holder kept it for the whole wait
    int error = 0;     // why no lock could be made, when neither held nor busy
};

// Takes an exclusive flock on folder/name (the folder created private to the
// user when missing; the file 0600, no link followed), waiting up to wait
// while another holds it.
[[nodiscard]] FileLock LockExclusive(const std::string& folder, const std::string& name,
                                     std::chrono::milliseconds wait);

// Lets go of a lock LockExclusive gave.
void Unlock(int fd) noexcept;

} // namespace platform
