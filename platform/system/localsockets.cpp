#include "localsockets.h"

#include "namedmutex.h"
#include "userfolders.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string PrivateSocketPath(const std::string& name) {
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
    if (absolute.back() != '/') {
        absolute += '/';
    }
    return absolute + path;
}

} // namespace platform
