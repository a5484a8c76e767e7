#include "fileops.h"

#include "savefile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

using files::FileDescriptor;
using files::HasNul;

namespace {

// Through links: only a regular file is replaced, never the source itself
// (replacing it would not lose its bytes, but a copy onto itself is no
// backup). A dangling link is written at its target; a link loop fails.
bool MayBeCopyTarget(const struct stat& from, const std::string& newFile, bool failIfExists) {
    struct stat entry {};
    if (::lstat(newFile.c_str(), &entry) == 0) {
        if (failIfExists) {
            return false;
        }
        struct stat to {};
        if (::stat(newFile.c_str(), &to) == 0) {
            if (!S_ISREG(to.st_mode) || (to.st_dev == from.st_dev && to.st_ino == from.st_ino)) {
                return false;
            }
        } else if (errno != ENOENT) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

} // namespace

std::optional<std::pair<std::string, std::string>> RealLocation(const std::string& path) {
    if (path.empty() || HasNul(path)) {
        return std::nullopt;
    }
    if (const auto real = RealPath(path)) {
        const std::size_t slash = real->rfind('/');
        return std::pair{real->substr(0, slash), real->substr(slash + 1)};
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto realFolder = RealPath(folder);
    if (!realFolder || name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return std::pair{*realFolder == "/" ? std::string() : *realFolder, name};
}

int CopyFileA(const std::string& existingFile, const std::string& newFile, bool failIfExists) {
    if (HasNul(existingFile) || HasNul(newFile) || newFile.empty()) {
        return 0;
    }

    // Non-blocking, so that opening a FIFO without a writer cannot hang; only
    // a regular file is copied.
    const FileDescriptor source(
        ::open(existingFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat from {};
    if (source.get() < 0 || ::fstat(source.get(), &from) != 0 || !S_ISREG(from.st_mode)) {
        return 0;
    }

    if (!MayBeCopyTarget(from, newFile, failIfExists)) {
        return 0;
    }

    // A replaced file keeps its own mode and attributes; a new one takes the
    // source's. The bytes are shared where the file system can (a reflink,
    // which later writes to either file do not reach), else copied.
    const auto copy = [&](int target) {
        return files::CloneContents(source.get(), target) ||
               files::CopyContents(source.get(), target);
    };
    return files::ReplaceFile(newFile, copy, source.get()) == files::ReplaceStatus::Done ? 1 : 0;
}

files::PreparedReplacement PrepareImageCopy(const void* data, std::size_t size, int source,
                                            const std::string& newFile,
                                            const files::ExpectedTarget* expected) {
    struct stat from {};
    if (HasNul(newFile) || newFile.empty() || ::fstat(source, &from) != 0 ||
        !S_ISREG(from.st_mode) || !MayBeCopyTarget(from, newFile, false)) {
        return {};
    }
    const auto copy = [&](int target) { return files::WriteAll(target, data, size); };
    return files::PreparedReplacement::Prepare(newFile, copy, source, expected);
}

bool MayOpenForWriting(const std::string& path, int* error) {
    if (HasNul(path) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        if (error != nullptr) {
            *error = HasNul(path) ? EINVAL : errno;
        }
        return false;
    }
    return true;
}

bool MayKeepOwner(unsigned owner) noexcept {
    const uid_t self = ::geteuid();
    return self == 0 || static_cast<unsigned>(self) == owner;
}

int DeleteFileA(const std::string& file) {
    if (file.empty() || HasNul(file)) {
        return 0;
    }
    return ::unlink(file.c_str()) == 0 ? 1 : 0;
}

std::optional<std::int64_t> RegularFileSize(const std::string& path) {
    struct stat info {};
    if (HasNul(path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace platform
