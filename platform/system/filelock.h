#pragma once

#include <chrono>
#include <optional>
#include <string>

// Exclusive locks between processes of the same user, on lock files in a
// folder private to the user. The kernel drops a lock with its holder,
// kill -9 included; a holder that lets go removes its lock file first, so the
// folder holds only the files of locks held (and of holders killed).
namespace platform {

// The folder of the user's lock files, found from the effective user's id
// alone so that every process of the user finds the same one, whatever its
// environment: /run/user/UID/vcaredit/locks when /run/user/UID is the user's
// own private folder (not a link, closed to others), else the home folder of
// the password database's entry and .local/state/vcaredit/locks below it.
// Empty when neither can be named.
[[nodiscard]] std::string LockFolder();
// The same rule with runUsers in place of /run/user, for tests.
[[nodiscard]] std::string LockFolder(const std::string& runUsers);

// The name of the lock of the file called name in folder: a hash of the
// folder's device and inode and of name's bytes, so that every path to the
// folder (links, bind mounts, other spellings) gives the same name. None when
// the folder cannot be looked at.
[[nodiscard]] std::optional<std::string> LockNameOf(const std::string& folder,
                                                    const std::string& name);

struct FileLock {
    int fd = -1;       // the open lock file holding the lock, or -1
    bool busy = false; // another holder kept it for the whole wait
    int error = 0;     // why no lock could be made, when neither held nor busy
    std::string path;  // the lock file, removed when the lock is let go
};

// Takes an exclusive flock on folder/name (the folder created private to the
// user when missing; the file 0600, no link followed), waiting up to wait
// while another holds it. A file that its holder removed or that was replaced
// while this one waited for it is left for the one now at the name.
[[nodiscard]] FileLock LockExclusive(const std::string& folder, const std::string& name,
                                     std::chrono::milliseconds wait);

// Lets go of a lock LockExclusive gave: its file is removed while the lock
// is still held, then closed. Nothing for a lock not held.
void Unlock(FileLock& lock) noexcept;

} // namespace platform
