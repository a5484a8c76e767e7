#include "fileops.h"

#include "filenames.h"
#include "savefile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

using files::FileDescriptor;
using files::HasNul;

// Streams everything that is left to read from source into target.
bool CopyContents(int source, QSaveFile& target) {
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (target.write(buffer.data(), got) != got) {
            return false;
        }
    }
}

} // namespace

int CopyFileA(const std::string& existingFile, const std::string& newFile, bool failIfExists) {
    const std::optional<QString> target = files::ToQtName(newFile);
    if (HasNul(existingFile) || !target) {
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

    // Through links: only a regular file is replaced, never the source itself
    // (replacing it would not lose its bytes, but a copy onto itself is no
    // backup). A dangling link is written at its target; a link loop fails.
    bool replacing = false;
    struct stat entry {};
    if (::lstat(newFile.c_str(), &entry) == 0) {
        if (failIfExists) {
            return 0;
        }
        struct stat to {};
        if (::stat(newFile.c_str(), &to) == 0) {
            if (!S_ISREG(to.st_mode) || (to.st_dev == from.st_dev && to.st_ino == from.st_ino)) {
                return 0;
            }
            replacing = true;
        } else if (errno != ENOENT) {
            return 0;
        }
    }

    QSaveFile file(*target);
    if (!files::OpenReplacement(file)) {
        return 0;
    }
    // QSaveFile gives a replacement the old file's permission bits; a new file
    // takes the source's.
    const bool written = (replacing || ::fchmod(file.handle(), from.st_mode & 0777) == 0) &&
                         CopyContents(source.get(), file);
    if (!written) {
        file.cancelWriting(); // the unfinished copy is removed, the target untouched
        return 0;
    }
    return files::CommitReplacement(file) ? 1 : 0;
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
