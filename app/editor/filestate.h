#pragma once

#include "savefile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What a file on disk was at one moment, to tell later whether another
// program has written it since.
namespace app {

// The file's identity (any write or replacement changes it) and its
// content's hash.
struct FileState : platform::files::FileIdentity {
    // XXH3 (64 bits) of the whole content.
    std::uint64_t hash = 0;

    friend bool operator==(const FileState&, const FileState&) = default;
};

// Whether now holds the content then did, in the same file: the hash decides,
// so a change of the mode or the owner alone (which moves the status change
// time) is none.
[[nodiscard]] bool SameContent(const FileState& then, const FileState& now) noexcept;

// The hash FileState keeps, of size bytes at data.
[[nodiscard]] std::uint64_t ContentHash(const void* data, std::size_t size) noexcept;

// The hash of the whole content of the open regular file fd, read from its
// start; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> HashOfOpenFile(int fd);

// The state of the regular file at path (through links), its content read
// and hashed; none when there is no such file or it cannot be read whole.
[[nodiscard]] std::optional<FileState> ReadFileState(const std::string& path);

// The state of the file at path as it is now, with the hash of its content
// given instead of read: for a file just loaded or written from that content.
[[nodiscard]] std::optional<FileState> StateWithHash(const std::string& path, std::uint64_t hash);

// A file as read through one open descriptor: its state (taken from the
// descriptor, the hash from exactly these bytes) and its bytes. The
// descriptor stays open, to give copies of it the file's mode and attributes.
struct FileContent {
    enum class Status {
        Read,       // state and bytes are the file's
        Missing,    // there is no such file (or no such folder)
        Unreadable, // it could not be opened, looked at or read; error tells why
    };
    Status status = Status::Unreadable;
    int error = 0;
    FileState state;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    unsigned owner = 0; // the file's user id
    int fd = -1;

    // Closes the descriptor once nothing more is taken from it.
    void CloseFile() noexcept;

    FileContent() = default;
    FileContent(FileContent&& other) noexcept;
    FileContent& operator=(FileContent&& other) noexcept;
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;
    ~FileContent();
};

// Reads the regular file at path (through links) once, whole. A file that
// another program writes meanwhile is read again, a few times at most, so
// that state and bytes belong together.
[[nodiscard]] FileContent ReadFileContent(const std::string& path);

} // namespace app
