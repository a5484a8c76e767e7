#include "filestate.h"

#include "savefile.h"

#include <xxhash.h>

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
    state.device = static_cast<std::uint64_t>(info.st_dev);
    state.inode = static_cast<std::uint64_t>(info.st_ino);
    state.size = static_cast<std::int64_t>(info.st_size);
    state.mtimeSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    state.mtimeNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    state.ctimeSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    state.ctimeNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return state;
}

} // namespace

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

std::optional<FileState> StateWithContent(const std::string& path, const void* data,
                                          std::size_t size) {
    return StateWithHash(path, ContentHash(data, size));
}

} // namespace app
