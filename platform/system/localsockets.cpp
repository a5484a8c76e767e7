/*
 * Makes Unix stream sockets and moves length-prefixed frames and single bytes over them. A
 * listening process goes from PrivateSocketPath through ListenLocal to AcceptLocal, a connecting
 * one to ConnectLocal, and PeerIsThisUser tells whether the other end runs as the same user. The
 * sockets made here are non-blocking: SendAll and ReceiveByte wait in poll up to a deadline, while
 * ReadFrame returns at once and keeps a partial frame in the caller's buffer for the next call.
 */
#include "localsockets.h"

#include "namedmutex.h"
#include "userfolders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// How many connections may wait to be accepted, as Qt's local server allows.
constexpr int kBacklog = 50;

std::optional<sockaddr_un> Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that would fill sun_path to its last byte is refused too, so the zeroed rest always
    // ends the name with a NUL. A NUL inside would cut the name short, and a leading one would
    // mean Linux's abstract namespace.
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    path.copy(static_cast<char*>(address.sun_path), path.size());
    return address;
}

const sockaddr* Generic(const sockaddr_un& address) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
    return reinterpret_cast<const sockaddr*>(&address);
}

// A new socket for path, with path's address in address; an invalid socket
// when path cannot be a socket's address or no socket can be made.
LocalSocket NewSocket(const std::string& path, sockaddr_un& address) {
    const std::optional<sockaddr_un> made = Address(path);
    if (!made) {
        return {};
    }
    address = *made;
    return LocalSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Milliseconds left until deadline, for poll: never less than 0.
int Left(LocalDeadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as endless, so a deadline already past has to become 0, which
    // looks once without waiting.
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// Whether socket becomes ready for events before deadline.
bool Await(const LocalSocket& socket, short events, LocalDeadline deadline) {
    for (;;) {
        pollfd watched{socket.Descriptor(), events, 0};
        // The time left is worked out anew on each turn, so a wait interrupted by signals still
        // ends at the same deadline.
        const int ready = ::poll(&watched, 1, Left(deadline));
        if (ready > 0) {
            return true; // errors and hang-ups too: the next call tells them
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

} // namespace

void IgnoreBrokenPipes() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // This holds for the whole process: a write to a closed connection then fails with EPIPE, also
    // where MSG_NOSIGNAL is not passed.
    static_cast<void>(::sigaction(SIGPIPE, &ignore, nullptr));
}

LocalSocket ListenLocal(const std::string& path) {
    sockaddr_un address{};
    LocalSocket socket = NewSocket(path, address);
    if (!socket.Valid()) {
        return {};
    }
    // Only the copy that runs listens, so whatever lies there is left over.
    static_cast<void>(::unlink(path.c_str()));
    // bind creates the socket file and fails when the name is already taken, hence the unlink
    // before it.
    if (::bind(socket.Descriptor(), Generic(address), sizeof address) != 0) {
        return {};
    }
    // Connecting needs write permission on the socket file. The mode is narrowed to the owner
    // before listen, and until listen has run a connect is refused, so nobody gets in under the
    // wider mode.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 ||
        ::listen(socket.Descriptor(), kBacklog) != 0) {
        static_cast<void>(::unlink(path.c_str()));
        return {};
    }
    return socket;
}

LocalSocket AcceptLocal(const LocalSocket& listener) {
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's flags, so both are asked for
        // again.
        LocalSocket accepted(
            ::accept4(listener.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (accepted.Valid() || errno != EINTR) {
            return accepted;
        }
    }
}

LocalSocket ConnectLocal(const std::string& path) {
    sockaddr_un address{};
    LocalSocket socket = NewSocket(path, address);
    if (!socket.Valid()) {
        return {};
    }
    // A local connect either is made at once or fails (EAGAIN: the queue is full).
    int made = -1;
    do {
        made = ::connect(socket.Descriptor(), Generic(address), sizeof address);
    } while (made != 0 && errno == EINTR);
    return made == 0 ? std::move(socket) : LocalSocket();
}

std::string Framed(std::string_view body) {
    std::string frame;
    frame.reserve(kFrameHeaderSize + body.size());
    const auto size = static_cast<std::uint32_t>(body.size());
    // The length goes out highest byte first, the order ReadFrame puts together again: a body of
    // 300 bytes (0x12C) gets the header 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((size >> shift) & 0xFFu));
    }
    frame.append(body);
    return frame;
}

bool SendAll(const LocalSocket& socket, std::string_view bytes, LocalDeadline deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket.Descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // send may take only part of the bytes; the view shrinks by that part and the loop
            // goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Await(socket, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

std::optional<char> ReceiveByte(const LocalSocket& socket, LocalDeadline deadline) {
    for (;;) {
        char byte = 0;
        const ssize_t got = ::recv(socket.Descriptor(), &byte, 1, 0);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The deadline counts only when nothing is there to read, so a byte that has already
        // arrived is returned even after it. The end of the stream gives none at once.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            Await(socket, POLLIN, deadline)) {
            continue;
        }
        return std::nullopt;
    }
}

bool SendByte(const LocalSocket& socket, char byte) {
    ssize_t sent = -1;
    do {
        // One attempt without waiting: a full send buffer gives false.
        sent = ::send(socket.Descriptor(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

FrameRead ReadFrame(const LocalSocket& socket, std::string& buffer, std::size_t longest) {
    for (;;) {
        // At first only the header is asked for, then the header and its body, so bytes of a
        // following frame stay in the socket.
        std::size_t wanted = kFrameHeaderSize;
        if (buffer.size() >= kFrameHeaderSize) {
            std::size_t size = 0;
            for (std::size_t at = 0; at < kFrameHeaderSize; ++at) {
                size = (size << 8u) | static_cast<unsigned char>(buffer[at]);
            }
            // Checked before the buffer grows, so a header cannot make it larger than longest
            // allows. A frame made from an empty body is refused here as well.
            if (size == 0 || size > longest) {
                return FrameRead::Refused;
            }
            wanted += size;
        }
        // The complete frame stays in buffer, header included; unless the caller takes it out, the
        // next call reports the same frame again.
        if (buffer.size() >= wanted) {
            return FrameRead::Complete;
        }
        const std::size_t had = buffer.size();
        buffer.resize(wanted);
        const ssize_t got = ::recv(socket.Descriptor(), buffer.data() + had, wanted - had, 0);
        // Saved before the resize, which may change errno.
        const int error = errno;
        // Keeps just what arrived: with 10 bytes held and 100 received, the buffer ends at 110,
        // and after a failed read it is back at 10.
        buffer.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0) {
            return FrameRead::Closed;
        }
        if (got < 0 && error != EINTR) {
            return error == EAGAIN || error == EWOULDBLOCK ? FrameRead::Waiting : FrameRead::Closed;
        }
    }
}

std::string PrivateSocketPath(const std::string& name) {
    // The length 2 keeps the NUL in the set; from the bare literal the string would hold only the
    // slash.
    if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return {};
    }
    const std::string folder = MutexFolder();
    return FolderIsPrivate(folder, true) ? folder + "/" + name : std::string();
}

bool PeerIsThisUser(std::intptr_t socketDescriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return socketDescriptor >= 0 &&
           ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

std::optional<std::string> AbsoluteFileName(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (path.front() == '/') {
        return path;
    }
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::nullopt; // the working folder is gone or unreadable
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string absolute(buffer.data());
    if (absolute.empty() || absolute.front() != '/') {
        return std::nullopt; // an unreachable working folder ("(unreachable)/...")
    }
    // The root already ends in a slash: "/" and "a" give "/a", "/home" and "a" give "/home/a".
    // Links and ".." in path are left as they stand.
    if (absolute.back() != '/') {
        absolute += '/';
    }
    return absolute + path;
}

} // namespace platform
