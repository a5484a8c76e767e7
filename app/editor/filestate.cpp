#include "filestate.h"

#include "savefile.h"

#include <xxhash.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

struct StateDeleter {
    void operator()(XXH3_state_t* state) const noexcept { XXH3_freeState(state); }
};

FileState StatePart(const struct stat& info) {
    FileState state;
    static_cast<platform::files::FileIdentity&>(state) = platform::files::IdentityOf(info);
    return state;
}

} // namespace

bool SameContent(const FileState& then, const FileState& now) noexcept {
    return platform::files::SameFileUnwritten(then, now) && then.hash == now.hash;
}

std::uint64_t ContentHash(const void* data, std::size_t size) noexcept {
    return XXH3_64bits(data, size);
}

std::optional<std::uint64_t> HashOfOpenFile(int fd) {
    const std::unique_ptr<XXH3_state_t, StateDeleter> hashing(XXH3_createState());
    if (!hashing || XXH3_64bits_reset(hashing.get()) != XXH_OK) {
        return std::nullopt;
    }
    const bool read = platform::files::ReadChunks(fd, [&](const void* data, std::size_t size) {
        return XXH3_64bits_update(hashing.get(), data, size) == XXH_OK;
    });
    if (!read) {
        return std::nullopt;
    }
    return XXH3_64bits_digest(hashing.get());
}

std::optional<FileState> ReadFileState(const std::string& path) {
    if (path.empty() || platform::files::HasNul(path)) {
        return std::nullopt;
    }
    // Non-blocking, so that a FIFO cannot hang the look; only a regular file counts.
    const platform::files::FileDescriptor fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto hash = HashOfOpenFile(fd.get());
    if (!hash) {
        return std::nullopt;
    }
    FileState state = StatePart(info);
    state.hash = *hash;
    return state;
}

FileContent::FileContent(FileContent&& other) noexcept
    : status(other.status), error(other.error), state(other.state), bytes(std::move(other.bytes)),
      size(other.size), owner(other.owner), fd(other.fd) {
    other.fd = -1;
}

FileContent& FileContent::operator=(FileContent&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        status = other.status;
        error = other.error;
        state = other.state;
        bytes = std::move(other.bytes);
        size = other.size;
        owner = other.owner;
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

FileContent::~FileContent() {
    CloseFile();
}

void FileContent::CloseFile() noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

FileContent ReadFileContent(const std::string& path) {
    constexpr int kAttempts = 5;
    FileContent content;
    const auto failed = [&content](int error) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        content.status = missing ? FileContent::Status::Missing : FileContent::Status::Unreadable;
        content.error = error;
        return std::move(content);
    };
    if (path.empty()) {
        return failed(ENOENT);
    }
    if (platform::files::HasNul(path)) {
        return failed(EINVAL);
    }
    // Non-blocking, so that a FIFO cannot hang the read; only a regular file counts.
    content.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (content.fd < 0) {
        return failed(errno);
    }
    struct stat info {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::fstat(content.fd, &info) != 0) {
            return failed(errno);
        }
        if (!S_ISREG(info.st_mode)) {
            return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        }
        const auto size = static_cast<std::size_t>(info.st_size);
        content.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(content.fd, content.bytes.get() + done, size - done,
                                        static_cast<off_t>(done));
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
        if (::fstat(content.fd, &after) != 0) {
            return failed(errno);
        }
        content.size = done;
        content.owner = static_cast<unsigned>(info.st_uid);
        content.state = StatePart(info);
        if (done == size && StatePart(after) == content.state) {
            break;
        }
        // Written meanwhile: the last attempt's bytes stand, and the state
        // taken before them tells the write that they may be torn.
    }
    content.state.hash = ContentHash(content.bytes.get(), content.size);
    content.status = FileContent::Status::Read;
    return content;
}

std::optional<FileState> StateWithHash(const std::string& path, std::uint64_t hash) {
    struct stat info {};
    if (path.empty() || platform::files::HasNul(path) || ::stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileState state = StatePart(info);
    state.hash = hash;
    return state;
}

} // namespace app
