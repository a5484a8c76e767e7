#pragma once

#include "moneyslots.h"
#include "savefile.h"
#include "wholefile.h"

#include <cstddef>
#include <cstdint>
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
using platform::files::ContentHash;

// The state of the regular file at path (through links), its content read
// and hashed; none when there is no such file, it cannot be read whole or it
// is larger than any save (kLargestSaveSize), which is not read.
[[nodiscard]] std::optional<FileState> ReadFileState(const std::string& path);

// The state of the file at path as it is now, with the hash of its content
// given instead of read: for a file just loaded or written from that content.
[[nodiscard]] std::optional<FileState> StateWithHash(const std::string& path, std::uint64_t hash);

// A file as read through one open descriptor: its state (taken from the
// descriptor, the hash from exactly these bytes) and its bytes. The
// descriptor stays open, to give copies of it the file's mode and attributes.
struct FileContent : platform::files::WholeFile {
    FileState state;
};

// Reads the regular file at path (through links) once, whole. A file that
// another program writes meanwhile is read again, a few times at most, so
// that state and bytes belong together. A file larger than any save
// (kLargestSaveSize) is not read: TooLarge (EFBIG), as is one whose bytes
// find no memory (ENOMEM); its state is the identity seen, with no hash. A
// smaller bound, largest, is the caller's to give.
[[nodiscard]] FileContent ReadFileContent(const std::string& path,
                                          std::int64_t largest = kLargestSaveSize);

// The same, its content hashed chunk by chunk and not held (bytes empty):
// for a file whose bytes are only needed where no copy of them is known.
[[nodiscard]] FileContent HashFileContent(const std::string& path, std::int64_t largest);

// The same for the regular file open as fd, read once from its start; one of
// more than largest bytes is not read.
[[nodiscard]] FileContent ReadOpenFileContent(platform::files::FileDescriptor fd,
                                              std::int64_t largest);

} // namespace app
