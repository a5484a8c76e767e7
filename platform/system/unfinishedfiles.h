#pragma once

#include <functional>
#include <string_view>

// The unfinished files a writer makes beside a file it replaces, and what a
// writer killed before its rename leaves of them. A writer holds its
// unfinished file locked (flock) for as long as it has it open; a clean-up
// removes only what it can lock, so a live writer's file, in this process or
// another, always stays.
namespace platform::files {

// How a writer's hold on its unfinished file went.
enum class Hold {
    Held,   // locked, and still in its folder
    Taken,  // a clean-up took it for a leftover before the lock and removed it
    Failed, // the file system gives no lock: a clean-up cannot lock it either
};

// Locks the unfinished file open at fd for as long as it stays open.
[[nodiscard]] Hold HoldAsLive(int fd) noexcept;

// Removes from the folder open at folder (a descriptor opened as a path only
// will do) the regular files whose names isLeftover accepts and that no live
// writer holds. Links, folders and other kinds of file are left, and opened
// not at all; a folder that cannot be listed is left as it is.
void RemoveLeftoversAt(int folder, const std::function<bool(std::string_view)>& isLeftover);

} // namespace platform::files
