#pragma once

#include "savefile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Whole files looked at and read by path: their identity, their content and
// its hash (XXH3, 64 bits).
namespace platform::files {

// The hash of size bytes at data.
[[nodiscard]] std::uint64_t ContentHash(const void* data, std::size_t size) noexcept;

// Writes size bytes at data to fd as WriteAll does, and gives their
// ContentHash in hash, taken chunk by chunk while the write has each in the
// cache; false on any failure of the write.
[[nodiscard]] bool WriteAllHashed(int fd, const void* data, std::size_t size, std::uint64_t& hash);

// The hash of the whole content of the open regular file fd, read from its
// start; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> HashOfOpenFile(int fd);

// The identity of the regular file at path (through links); none when there
// is no such file or it is no regular file.
[[nodiscard]] std::optional<FileIdentity> RegularFileAt(const std::string& path);

// The identity of the regular file at path (through links) and the hash of
// its content, read through one descriptor; none when there is no such file
// or it cannot be read whole.
struct HashedFile {
    FileIdentity identity;
    std::uint64_t hash = 0;
};
[[nodiscard]] std::optional<HashedFile> HashFileAt(const std::string& path);

// A regular file as read through one open descriptor: its identity (taken
// from the descriptor) and its bytes. The descriptor stays open, to give
// copies of it the file's mode and attributes.
struct WholeFile {
    enum class Status {
        Read,       // identity and bytes are the file's
        Missing,    // there is no such file (or no such folder)
        Unreadable, // it could not be opened, looked at or read; error tells why
    };
    Status status = Status::Unreadable;
    int error = 0;
    FileIdentity identity;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    unsigned owner = 0; // the file's user id
    int fd = -1;

    // Closes the descriptor once nothing more is taken from it.
    void CloseFile() noexcept;

    WholeFile() = default;
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();
};

// For a run that reads and writes many whole files one after the other: the
// memory each frees is kept for the next rather than handed back to the
// system, whose fresh pages would each be zeroed again on first touch.
void KeepFreedMemoryForTheNextFile() noexcept;

// Reads the regular file at path (through links) once, whole, through one
// descriptor. A file that another program writes meanwhile is read again,
// attempts times at most; the last attempt's bytes stand, with the identity
// taken before them. A file of more than largest bytes is not read:
// Unreadable, with EFBIG.
[[nodiscard]] WholeFile ReadWholeFile(const std::string& path, int attempts,
                                      std::int64_t largest = INT64_MAX);

} // namespace platform::files
