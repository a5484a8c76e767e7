#pragma once

#include "savefile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Whole files looked at and read by path: their identity, their content and
// its hash (XXH3, 64 bits).
namespace platform::files {

// The hash of size bytes at data.
[[nodiscard]] std::uint64_t ContentHash(const void* data, std::size_t size) noexcept;

// The hash of the whole content of the open regular file fd, read from its
// start; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> HashOfOpenFile(int fd);

// The identity of the regular file at path (through links); none when there
// is no such file or it is no regular file.
[[nodiscard]] std::optional<FileIdentity> RegularFileAt(const std::string& path);

// The identity of the regular file at path (through links) and, where
// wanted says so of that identity, the hash of its content, read through one
// descriptor; none when there is no such file or it cannot be read. A file
// larger than largest bytes is never read, nor one whose hash is not wanted
// (an empty wanted wants every hash), nor one whose read finds no memory.
struct HashedFile {
    FileIdentity identity;
    std::optional<std::uint64_t> hash; // none when the content was not read
};
[[nodiscard]] std::optional<HashedFile>
HashFileAt(const std::string& path, std::int64_t largest,
           const std::function<bool(const FileIdentity&)>& wanted = {});

// A regular file as read through one open descriptor: its identity (taken
// from the descriptor) and its bytes. The descriptor stays open, to give
// copies of it the file's mode and attributes.
struct WholeFile {
    enum class Status {
        Read,       // identity and bytes are the file's
        Missing,    // there is no such file (or no such folder)
        Unreadable, // it could not be opened, looked at or read; error tells why
        TooLarge,   // not read: above the caller's bound (EFBIG) or no memory for it (ENOMEM)
    };
    Status status = Status::Unreadable;
    int error = 0;
    FileIdentity identity;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    unsigned owner = 0; // the file's user id
    unsigned links = 1; // the file's names (hard links)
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

// Reads the open file fd whole from its start, as ReadWholeFile reads a file;
// fd stays the caller's (the result holds none). A file that is no regular
// file is Unreadable (EISDIR for a folder, else EINVAL).
[[nodiscard]] WholeFile ReadOpenFile(int fd, int attempts, std::int64_t largest);

// Looks at the regular file at path (through links) as ReadWholeFile does,
// but hashes its content chunk by chunk instead of holding it: bytes stays
// empty, size is the file's size and hash the ContentHash of what was read
// (the identity taken before it). A file larger than largest bytes is not
// read: TooLarge.
[[nodiscard]] WholeFile HashWholeFile(const std::string& path, std::int64_t largest,
                                      std::uint64_t& hash);

// Reads the regular file at path (through links) once, whole, through one
// descriptor. A file that another program writes meanwhile is read again,
// attempts times at most; the last attempt's bytes stand, with the identity
// taken before them. A file larger than largest bytes is looked at only,
// never read: TooLarge, as is one whose bytes find no memory.
[[nodiscard]] WholeFile ReadWholeFile(const std::string& path, int attempts, std::int64_t largest);

// Reads the regular file open as fd once, whole, from its start, as
// ReadWholeFile reads each attempt; one of more than largest bytes is not read
// (TooLarge). The result holds the descriptor from then on.
[[nodiscard]] WholeFile ReadOpenFile(FileDescriptor fd, std::int64_t largest);

} // namespace platform::files
