#pragma once

#include "savefile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a local socket between two copies of the program needs from the
// system: a place only this user can reach, who is at the other end, and
// plain POSIX stream sockets (AF_UNIX) to listen, connect and send framed
// messages on.
namespace platform {

// A local stream socket's descriptor, closed with the object; none when the
// call that made it failed.
class LocalSocket {
public:
    LocalSocket() = default;
    explicit LocalSocket(int descriptor) noexcept : descriptor_(descriptor) {}

    [[nodiscard]] int Descriptor() const noexcept { return descriptor_.get(); }
    [[nodiscard]] bool Valid() const noexcept { return descriptor_.IsOpen(); }

private:
    files::FileDescriptor descriptor_;
};

using LocalDeadline = std::chrono::steady_clock::time_point;

// A write to a socket whose other end has gone fails with EPIPE from now on
// instead of ending the process: the X server's connection, say, when the
// server hangs up. (Qt Network did this for every program that loaded it.)
void IgnoreBrokenPipes() noexcept;

// Listens on path, in place of whatever lies there (a socket a dead copy
// left); the socket file is this user's alone (0600). The socket and the
// ones it accepts do not block, for a notifier. None when the path is too
// long or the socket cannot be made.
[[nodiscard]] LocalSocket ListenLocal(const std::string& path);
// The next connection waiting on listener; none when no connection waits.
[[nodiscard]] LocalSocket AcceptLocal(const LocalSocket& listener);
// A connection to the socket at path, which does not block; none when
// nothing listens there (no socket, a dead one, a full queue).
[[nodiscard]] LocalSocket ConnectLocal(const std::string& path);

// A frame: the body's length in 4 bytes, most significant first, and then
// the body's bytes.
inline constexpr std::size_t kFrameHeaderSize = 4;
[[nodiscard]] std::string Framed(std::string_view body);

// Sends all of bytes before deadline; false when the peer is gone or the
// time is up.
[[nodiscard]] bool SendAll(const LocalSocket& socket, std::string_view bytes,
                           LocalDeadline deadline);
// The next byte the peer sends before deadline; none when it closes first or
// the time is up.
[[nodiscard]] std::optional<char> ReceiveByte(const LocalSocket& socket, LocalDeadline deadline);
// Sends one byte without waiting; false when it cannot go now.
[[nodiscard]] bool SendByte(const LocalSocket& socket, char byte);

enum class FrameRead {
    Waiting,  // more of the frame is still to come
    Complete, // buffer holds the whole frame, header and body
    Refused,  // the header names an empty body or one longer than longest
    Closed,   // the peer closed (or failed) before the frame was whole
};
// Reads what has come of one frame on a socket that does not block into
// buffer, never beyond the frame's end, so buffer holds at most
// kFrameHeaderSize + longest bytes.
[[nodiscard]] FrameRead ReadFrame(const LocalSocket& socket, std::string& buffer,
                                  std::size_t longest);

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
