#include "wholefile.h"

// The hash compiled in, so that neither program loads a library for it at
// start.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::files {

namespace {

// XXH3 allocates its state with an alignment of its own, so it has to go back through
// XXH3_freeState and not through delete.
struct StateDeleter {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

// Non-blocking, so that a FIFO cannot hang the look; only a regular file counts.
int OpenToRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace

// The one-shot form gives the same value as a streaming state reset without seed or secret, so
// hashes from all functions here can be compared with each other.
std::uint64_t ContentHash(const void* data, std::size_t size) noexcept {
    return XXH3_64bits(data, size);
}

std::optional<std::uint64_t> HashOfOpenFile(int fd) {
    const std::unique_ptr<XXH3_state_t, StateDeleter> hashing(XXH3_createState());
    if (!hashing || XXH3_64bits_reset(hashing.get()) != XXH_OK) {
        return std::nullopt;
    }
    const bool read = ReadChunks(fd, [&](const void* data, std::size_t size) {
        return XXH3_64bits_update(hashing.get(), data, size) == XXH_OK;
    });
    if (!read) {
        return std::nullopt;
    }
    return XXH3_64bits_digest(hashing.get());
}

std::optional<FileIdentity> RegularFileAt(const std::string& path) {
    struct stat info {};
    // A NUL inside the path would end c_str() early, and stat would look at a different, shorter
    // path.
    if (path.empty() || HasNul(path) || ::stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return IdentityOf(info);
}

std::optional<HashedFile> HashFileAt(const std::string& path, std::int64_t largest,
                                     const std::function<bool(const FileIdentity&)>& wanted) {
    if (path.empty() || HasNul(path)) {
        return std::nullopt;
    }
    const FileDescriptor fd(OpenToRead(path));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    HashedFile file{IdentityOf(info), std::nullopt};
    if (file.identity.size > largest || (wanted && !wanted(file.identity))) {
        return file;
    }
    try {
        file.hash = HashOfOpenFile(fd.get());
    } catch (const std::bad_alloc&) {
        return file; // no memory for the read's buffer: not read
    }
    if (!file.hash) {
        return std::nullopt;
    }
    return file;
}

// Changes the allocator for the whole process: requests below 32 MiB are served from the heap, and
// up to 64 MiB of free memory at its top is kept.
void KeepFreedMemoryForTheNextFile() noexcept {
    // Blocks of a save's size come from the heap, and the heap's top is given
    // back only past far more than two saves; a failure only costs time.
    static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 32 << 20));
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 64 << 20));
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : status(other.status), error(other.error), identity(other.identity),
      bytes(std::move(other.bytes)), size(other.size), owner(other.owner), links(other.links),
      fd(other.fd) {
    other.fd = -1;
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
    if (this != &other) {
        CloseFile();
        status = other.status;
        error = other.error;
        identity = other.identity;
        bytes = std::move(other.bytes);
        size = other.size;
        owner = other.owner;
        links = other.links;
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

WholeFile::~WholeFile() {
    CloseFile();
}

void WholeFile::CloseFile() noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

WholeFile ReadOpenFile(int fd, int attempts, std::int64_t largest) {
    WholeFile file;
    const auto failed = [&file](int error) {
        file.bytes.reset();
        file.size = 0;
        file.status = WholeFile::Status::Unreadable;
        file.error = error;
        return std::move(file);
    };
    // Not read at all: looked at only, the identity of what was seen kept.
    const auto tooLarge = [&file](int error, const struct stat& seen) {
        file.bytes.reset();
        file.size = 0;
        file.identity = IdentityOf(seen);
        file.owner = static_cast<unsigned>(seen.st_uid);
        file.status = WholeFile::Status::TooLarge;
        file.error = error;
        return std::move(file);
    };
    struct stat info {};
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (::fstat(fd, &info) != 0) {
            return failed(errno);
        }
        if (!S_ISREG(info.st_mode)) {
            return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        }
        // Looked at by its size before any of it is read.
        if (static_cast<std::int64_t>(info.st_size) > largest) {
            return tooLarge(EFBIG, info);
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        file.bytes.reset(); // an earlier attempt's bytes go first
        try {
            file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        } catch (const std::bad_alloc&) {
            return tooLarge(ENOMEM, info);
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(fd, file.bytes.get() + done, size - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return failed(errno);
            }
            if (got == 0) {
                break; // cut short meanwhile: read again
            }
            done += static_cast<std::size_t>(got);
        }
        struct stat after {};
        if (::fstat(fd, &after) != 0) {
            return failed(errno);
        }
        file.size = done;
        file.owner = static_cast<unsigned>(info.st_uid);
        file.links = static_cast<unsigned>(info.st_nlink);
        file.identity = IdentityOf(info);
        if (done == size && IdentityOf(after) == file.identity) {
            break;
        }
        // Written meanwhile: the last attempt's bytes stand, and the identity
        // taken before them tells the caller that they may be torn.
    }
    file.status = WholeFile::Status::Read;
    return file;
}

namespace {

// The file at path opened to be read whole, as every whole-file read opens
// it; -1 where it cannot be, with failed's status (Missing or Unreadable)
// and error set. With bringBack, a file that a write killed between its two
// renames left under its aside name is brought back first.
int OpenWholeFile(const std::string& path, bool bringBack, WholeFile& failed) {
    int fd = -1;
    int error = ENOENT;
    if (!path.empty() && HasNul(path)) {
        error = EINVAL;
    } else if (!path.empty()) {
        fd = OpenToRead(path);
        if (fd < 0 && errno == ENOENT && bringBack && BringBackMovedAside(path)) {
            fd = OpenToRead(path);
        }
        error = errno;
    }
    if (fd < 0) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        failed.status = missing ? WholeFile::Status::Missing : WholeFile::Status::Unreadable;
        failed.error = error;
    }
    return fd;
}

} // namespace

WholeFile ReadWholeFile(const std::string& path, int attempts, std::int64_t largest) {
    WholeFile failed;
    const int fd = OpenWholeFile(path, true, failed);
    if (fd < 0) {
        return failed;
    }
    WholeFile file = ReadOpenFile(fd, attempts, largest);
    file.fd = fd; // kept open, to give copies the file's mode and attributes
    return file;
}

WholeFile HashWholeFile(const std::string& path, std::int64_t largest, std::uint64_t& hash) {
    WholeFile file;
    const auto failed = [&file](WholeFile::Status status, int error) {
        file.status = status;
        file.error = error;
        return std::move(file);
    };
    file.fd = OpenWholeFile(path, false, file);
    if (file.fd < 0) {
        return file;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return failed(WholeFile::Status::Unreadable, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(WholeFile::Status::Unreadable, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    file.identity = IdentityOf(info);
    file.owner = static_cast<unsigned>(info.st_uid);
    file.links = static_cast<unsigned>(info.st_nlink);
    if (static_cast<std::int64_t>(info.st_size) > largest) {
        return failed(WholeFile::Status::TooLarge, EFBIG);
    }
    std::optional<std::uint64_t> hashed;
    try {
        hashed = HashOfOpenFile(file.fd);
    } catch (const std::bad_alloc&) {
        return failed(WholeFile::Status::TooLarge, ENOMEM);
    }
    if (!hashed) {
        return failed(WholeFile::Status::Unreadable, errno);
    }
    hash = *hashed;
    file.size = static_cast<std::size_t>(info.st_size);
    file.status = WholeFile::Status::Read;
    return file;
}

WholeFile ReadOpenFile(FileDescriptor fd, std::int64_t largest) {
    const int own = fd.Release();
    WholeFile file = ReadOpenFile(own, 1, largest);
    file.fd = own; // the result holds the descriptor from now on
    return file;
}

} // namespace platform::files
