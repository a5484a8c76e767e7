#pragma once

#include "savefile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// Copies the regular file existingFile to newFile, byte for byte. An existing
// newFile fails when failIfExists is set and is replaced otherwise; it keeps
// its mode, owner and extended attributes, and a new one takes the source's
// (files::ReplaceFile tells the rules). The target is written beside itself
// and replaced only when complete, so a copy that fails leaves it exactly as
// it was. A copy of a file onto itself (also through a link)
// fails. Paths are bytes, passed to the system as they stand. Returns
// non-zero on success.
[[nodiscard]] int CopyFileA(const std::string& existingFile, const std::string& newFile,
                            bool failIfExists);

// The same copy with the source's content already read (the size bytes at
// data, read from the open regular file source, which gives a new file its
// mode and attributes and which newFile may not name), in the phases of a
// durable replacement, for a caller that makes several copies at once:
// prepared here, synced, committed and its folder synced by the caller. One
// that may not be made is NotCreated. With expected, newFile is replaced only
// while it is still the file expected (files::ReplaceFile tells how).
[[nodiscard]] files::PreparedReplacement
PrepareImageCopy(const void* data, std::size_t size, int source, const std::string& newFile,
                 const files::ExpectedTarget* expected = nullptr);

// Where the file path names really lies: its folder without links ("" for
// the root) and its name at the end of its own links. A file that does not
// exist (yet) keeps its name in its real folder. None when not even the
// folder can be resolved, or the name is none a file can have.
[[nodiscard]] std::optional<std::pair<std::string, std::string>>
RealLocation(const std::string& path);

// Whether the process may open the existing file at path for writing, by its
// effective user (root may where root can); error receives the reason when not.
[[nodiscard]] bool MayOpenForWriting(const std::string& path, int* error = nullptr);

// Whether a file of the given owner can be replaced by a new file that keeps
// that owner: the process's own files, and every file for root.
[[nodiscard]] bool MayKeepOwner(unsigned owner) noexcept;

// Removes the file, or the link, named file. Returns non-zero on success.
[[nodiscard]] int DeleteFileA(const std::string& file);

// The size of the regular file at path (through links); none when there is no
// such file or it is no regular file.
[[nodiscard]] std::optional<std::int64_t> RegularFileSize(const std::string& path);

} // namespace platform
