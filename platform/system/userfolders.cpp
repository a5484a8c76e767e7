/*
 * Looks up per-user folders from the environment, with the password database behind the home
 * folder, and creates or checks folders. The lookups keep no state: each call reads the
 * environment afresh, and an empty string means no absolute folder was found. MakeUserFolders
 * accepts links to folders, while FolderIsPrivate rejects one, so passing the first does not imply
 * the second.
 */
#include "userfolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool IsAbsolute(const char* value) {
    return value != nullptr && value[0] == '/';
}

// An absolute setting as it stands, else the folder below the home folder.
std::string Setting(const char* variable, const char* belowHome) {
    if (const char* value = std::getenv(variable); IsAbsolute(value)) {
        return value;
    }
    const std::string home = HomeFolder();
    // Without this test an unknown home would yield "/.config", a folder at the root.
    return home.empty() ? std::string() : home + belowHome;
}

} // namespace

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
        return home;
    }
    return AccountHome();
}

std::string AccountHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the buffer is too small: from 1024 bytes it doubles up to a last try with 1
    // MiB.
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr || !IsAbsolute(entry.pw_dir)) {
        return {};
    }
    // pw_dir points into buffer, so it is copied out here.
    return entry.pw_dir;
}

std::string ConfigHome() {
    return Setting("XDG_CONFIG_HOME", "/.config");
}

std::string StateHome() {
    return Setting("XDG_STATE_HOME", "/.local/state");
}

std::string RuntimeDir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return IsAbsolute(value) ? value : std::string();
}

bool MakeUserFolders(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    struct stat info {};
    // Parents come first: "/a/b" gives "/a" at 2, then "/a/b" at 4.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, at);
        // EEXIST is tolerated because another process may create the folder between the two calls.
        if (::stat(prefix.c_str(), &info) != 0 && ::mkdir(prefix.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            return false;
        }
    }
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FolderIsPrivate(const std::string& folder, bool closed) {
    struct stat info {};
    // Mode 0755 passes by default but fails with closed.
    const mode_t others = closed ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    return !folder.empty() && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & others) == 0;
}

} // namespace platform
