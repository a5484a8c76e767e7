#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a local socket between two copies of the program needs from the
// system: a place only this user can reach, and who is at the other end.
namespace platform {

// The path of the socket called name in the mutex folder (MutexFolder()).
// Empty unless that folder is a directory (not a link) of this user that
// nobody else may enter or change (no group or other bits), so that nobody
// else can put a socket there or connect to one; empty also for a name that
// is empty or holds a "/" or a NUL byte.
[[nodiscard]] std::string PrivateSocketPath(const std::string& name);

// Whether the process at the other end of a connected local socket runs as
// this user (the kernel's peer credentials).
[[nodiscard]] bool PeerIsThisUser(std::intptr_t socketDescriptor);

// path, made absolute against the working folder when it is relative; the
// bytes are kept as they are (no "." or ".." is taken out). None when the
// path is empty or the working folder cannot be found.
[[nodiscard]] std::optional<std::string> AbsoluteFileName(const std::string& path);

} // namespace platform
