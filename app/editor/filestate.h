#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What a file on disk was at one moment, to tell later whether another
// program has written it since.
namespace app {

struct FileState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    // The status change time: any write, even one that sets the modification
    // time back, moves it.
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;
    // XXH3 (64 bits) of the whole content.
    std::uint64_t hash = 0;

    friend bool operator==(const FileState&, const FileState&) = default;
};

// The hash FileState keeps, of size bytes at data.
[[nodiscard]] std::uint64_t ContentHash(const void* data, std::size_t size) noexcept;

// The hash of the whole content of the open regular file fd, read from its
// start; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> HashOfOpenFile(int fd);

// The state of the regular file at path (through links), its content read
// and hashed; none when there is no such file or it cannot be read whole.
[[nodiscard]] std::optional<FileState> ReadFileState(const std::string& path);

// The state of the file at path as it is now, with the hash of content given
// instead of read: for a file just loaded or written from that content.
[[nodiscard]] std::optional<FileState> StateWithContent(const std::string& path, const void* data,
                                                        std::size_t size);
// The same with the content's hash already known.
[[nodiscard]] std::optional<FileState> StateWithHash(const std::string& path, std::uint64_t hash);

} // namespace app
