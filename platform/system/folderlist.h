#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a folder holds, by the bytes of its names, for the open dialog.
namespace platform::files {

struct FolderEntry {
    std::string name; // the bytes the folder holds it by
    bool folder = false;
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0; // since the epoch
};

// The entries of folder but "." and "..", a link taken as what it leads to
// (a dangling one as a file). None when the folder cannot be read; error,
// when given, receives the system's reason.
[[nodiscard]] std::optional<std::vector<FolderEntry>> ListFolder(const std::string& folder,
                                                                 int* error = nullptr);

// Whether name matches the wildcard pattern ("*", "?", "[...]"), letters in
// any case; a name's bytes are matched as they stand.
[[nodiscard]] bool MatchesPattern(std::string_view name, std::string_view pattern);

// Whether path names a folder (a link to one included).
[[nodiscard]] bool IsFolder(const std::string& path);

// The working folder's bytes; "/" when it cannot be told.
[[nodiscard]] std::string WorkingFolder();

// The description of the type of a file of this (shown) name, from the MIME
// database in the program's locale; by the name only, the file is not read.
[[nodiscard]] std::string TypeDescription(std::string_view shownName);

} // namespace platform::files
