/*
 * Walks to a folder one step at a time, opening each folder relative to the descriptor of the one
 * before it, so renaming or replacing a parent midway cannot divert the walk. The descriptor that
 * comes out is what the listing, opening and removing functions take, together with an entry name.
 * The walk and the listing report failure through error, while the single-entry calls leave it in
 * errno.
 */
#include "privatefolders.h"

#include "userfolders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::files {

namespace {

struct FolderCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Opens the folder name in parent; see OpenPrivateFolder.
OpenFolder OpenStep(int parent, const std::string& name, bool make, int& error) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    OpenFolder folder(::openat(parent, name.c_str(), kFlags));
    if (!folder.IsOpen() && errno == ENOENT && make) {
        if (::mkdirat(parent, name.c_str(), 0700) == 0) {
            // The new entry is durable only once its parent is synced. EINVAL means this kind of
            // file cannot be synced, so it is tolerated.
            if (::fsync(parent) != 0 && errno != EINVAL) {
                error = errno;
                return {};
            }
        } else if (errno != EEXIST) {
            error = errno;
            return {};
        }
        folder = OpenFolder(::openat(parent, name.c_str(), kFlags));
    }
    if (!folder.IsOpen()) {
        error = errno;
        return {};
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
        return {};
    }
    // Checked before the mode is touched, so a folder of another user is refused unchanged even
    // when this process could alter it.
    if (info.st_uid != ::geteuid()) {
        error = EPERM;
        return {};
    }
    // Mode 0755 leaves 055 under the mask and becomes 0700; 0700 leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        error = errno;
        return {};
    }
    return folder;
}

} // namespace

OpenFolder OpenPrivateFolder(const std::string& base, const std::vector<std::string>& steps,
                             bool make, int& error) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    OpenFolder folder(::open(base.c_str(), kFlags));
    if (!folder.IsOpen() && errno == ENOENT && make && MakeUserFolders(base)) {
        folder = OpenFolder(::open(base.c_str(), kFlags));
    }
    if (!folder.IsOpen()) {
        error = errno;
        return {};
    }
    for (const std::string& step : steps) {
        // O_NOFOLLOW does not stop "..", which would climb out of base.
        if (step == "." || step == "..") {
            error = EINVAL;
            return {};
        }
        // The parent stays open until OpenStep returns, since its descriptor is in use there.
        folder = OpenStep(folder.get(), step, make, error);
        if (!folder.IsOpen()) {
            return {};
        }
    }
    return folder;
}

std::optional<std::vector<FolderFile>>
RegularFilesIn(int folder, const std::function<bool(const std::string&)>& keep, int& error) {
    // A descriptor of its own, so the listing moves no shared position.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) {
        error = errno;
        return std::nullopt;
    }
    // On success the stream owns listed, and closedir closes it; on failure it is still ours to
    // close.
    const std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(listed));
    if (!dir) {
        error = errno;
        ::close(listed);
        return std::nullopt;
    }
    std::vector<FolderFile> files;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error = errno;
                return std::nullopt;
            }
            break;
        }
        std::string name = entry->d_name;
        if (!keep(name)) {
            continue;
        }
        // Only regular files: a link or anything else is left out.
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue; // gone meanwhile
            }
            error = errno;
            return std::nullopt;
        }
        if (S_ISREG(info.st_mode)) {
            files.push_back({std::move(name), static_cast<std::int64_t>(info.st_size)});
        }
    }
    return files;
}

int OpenEntryToRead(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

std::optional<bool> IsRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return S_ISREG(info.st_mode);
}

// With flags 0 a folder is refused, and a link is removed itself, not its target.
bool RemoveEntry(int folder, const std::string& name) {
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

} // namespace platform::files
