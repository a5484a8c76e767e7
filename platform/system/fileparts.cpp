#include "fileparts.h"

#include "savefile.h"
#include "sysutils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

FileParts::FileParts(const std::string& path) {
    const auto cannotOpen = [&path](int error) {
        return EFOpenError(FormatText(texts::kFOpenError, path), error);
    };
    if (HasNul(path)) {
        throw cannotOpen(0);
    }
    // Non-blocking, so that opening a FIFO without a writer cannot hang.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        throw cannotOpen(errno);
    }
    struct stat info {};
    int error = 0;
    if (::fstat(fd_, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        // A folder has a reason of its own; other kinds of file have none.
        error = S_ISDIR(info.st_mode) ? EISDIR : 0;
    } else {
        size_ = static_cast<std::int64_t>(info.st_size);
        return;
    }
    static_cast<void>(::close(fd_)); // opened for reading only: nothing to lose
    throw cannotOpen(error);
}

FileParts::~FileParts() {
    // Nothing was written through the descriptor: a failed close loses nothing.
    static_cast<void>(::close(fd_));
}

void FileParts::ReadAt(std::int64_t offset, void* data, std::size_t size) const {
    auto* into = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd_, into + done, size - done,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A file that ended early has no system error.
            throw EReadError(std::string(texts::kReadError), got < 0 ? errno : 0);
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace platform::files
