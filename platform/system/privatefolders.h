#pragma once

#include "savefile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Folders of the user's own below a folder of the user's setting, reached
// without following links, and the files in them.
namespace platform::files {

// An open folder, closed when it goes; handed from step to step.
using OpenFolder = FileDescriptor;

// Opens the folder at the end of steps below base. base is the user's
// setting: reached through links, and made as a user folder when missing and
// make is set. Each step is opened without following a link, made (0700)
// when missing and make is set, its parent's entry synced then; only a folder
// of the user's own is taken, narrowed to the user alone when found wider.
// Not open, with error set, otherwise: ELOOP or ENOTDIR for a link or anything
// else in the way, EPERM for another's folder, EINVAL for a step "." or "..".
[[nodiscard]] OpenFolder OpenPrivateFolder(const std::string& base,
                                           const std::vector<std::string>& steps, bool make,
                                           int& error);

// A regular file in a folder.
struct FolderFile {
    std::string name;
    std::int64_t size = 0;
};

// The regular files in the open folder whose names keep accepts, looked at
// without following links, in the folder's order; one gone meanwhile is left
// out. None, with error set, when the folder cannot be listed.
[[nodiscard]] std::optional<std::vector<FolderFile>>
RegularFilesIn(int folder, const std::function<bool(const std::string&)>& keep, int& error);

// Opens the entry name of the open folder for reading, without following a
// link and without blocking on a FIFO: the descriptor, or -1 with errno set.
[[nodiscard]] int OpenEntryToRead(int folder, const std::string& name);

// Whether the open file fd is a regular file; none, with errno set, when it
// cannot be looked at.
[[nodiscard]] std::optional<bool> IsRegularFile(int fd);

// Removes the file name from the open folder; false when it cannot.
[[nodiscard]] bool RemoveEntry(int folder, const std::string& name);

} // namespace platform::files
