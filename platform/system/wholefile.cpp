#include "wholefile.h"

// The hash compiled in, so that neither program loads a library for it at
// start.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::files {

namespace {

struct StateDeleter {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

// Non-blocking, so that a FIFO cannot hang the look; only a regular file counts.
int OpenToRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace

std::uint64_t ContentHash(const void* data, std::size_t size) noexcept {
    return XXH3_64bits(data, size);
}

bool WriteAllHashed(int fd, const void* data, std::size_t size, std::uint64_t& hash) {
    constexpr std::size_t kChunk = std::size_t{256} * 1024;
    const std::unique_ptr<XXH3_state_t, StateDeleter> hashing(XXH3_createState());
    bool hashed = hashing && XXH3_64bits_reset(hashing.get()) == XXH_OK;
    const auto* at = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const std::size_t length = std::min(kChunk, size - done);
        if (!WriteAll(fd, at + done, length)) {
            return false;
        }
        hashed = hashed && XXH3_64bits_update(hashing.get(), at + done, length) == XXH_OK;
        done += length;
    }
    // Where no state could hash them on the way, the bytes are hashed whole.
    hash = hashed ? XXH3_64bits_digest(hashing.get()) : ContentHash(data, size);
    return true;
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
    if (path.empty() || HasNul(path) || ::stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return IdentityOf(info);
}

std::optional<HashedFile> HashFileAt(const std::string& path) {
    if (path.empty() || HasNul(path)) {
        return std::nullopt;
    }
    const FileDescriptor fd(OpenToRead(path));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto hash = HashOfOpenFile(fd.get());
    if (!hash) {
        return std::nullopt;
    }
    return HashedFile{IdentityOf(info), *hash};
}

void KeepFreedMemoryForTheNextFile() noexcept {
    // Blocks of a save's size come from the heap, and the heap's top is given
    // back only past far more than two saves; a failure only costs time.
    static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 32 << 20));
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 64 << 20));
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : status(other.status), error(other.error), identity(other.identity),
      bytes(std::move(other.bytes)), size(other.size), owner(other.owner), fd(other.fd) {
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

WholeFile ReadWholeFile(const std::string& path, int attempts, std::int64_t largest) {
    WholeFile file;
    const auto failed = [&file](int error) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        file.status = missing ? WholeFile::Status::Missing : WholeFile::Status::Unreadable;
        file.error = error;
        return std::move(file);
    };
    if (path.empty()) {
        return failed(ENOENT);
    }
    if (HasNul(path)) {
        return failed(EINVAL);
    }
    file.fd = OpenToRead(path);
    if (file.fd < 0) {
        return failed(errno);
    }
    struct stat info {};
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (::fstat(file.fd, &info) != 0) {
            return failed(errno);
        }
        if (!S_ISREG(info.st_mode)) {
            return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        }
        if (info.st_size > largest) {
            return failed(EFBIG);
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(file.fd, file.bytes.get() + done, size - done, static_cast<off_t>(done));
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
        if (::fstat(file.fd, &after) != 0) {
            return failed(errno);
        }
        file.size = done;
        file.owner = static_cast<unsigned>(info.st_uid);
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

} // namespace platform::files
