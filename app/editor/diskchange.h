#pragma once

#include "filestate.h"

#include <optional>
#include <string>

namespace app {

// What one look at the loaded save on disk found.
enum class DiskFinding {
    Unchanged,    // the file is the one loaded or last written
    Changed,      // another program wrote, replaced or deleted it: not asked about yet
    AskedAlready, // changed, and still as it was when the player was asked
};

// Tells, one look at a time, whether the loaded save changed on disk since it
// was loaded or last written, by the write's guard comparison. It remembers
// the change the player was asked about, so that however many times the file
// is looked at, each change is asked about once.
class DiskChange {
public:
    // Compares the file at path as it is now with remembered. A missing or
    // unreadable file, or nothing remembered, counts as changed.
    [[nodiscard]] DiskFinding Look(const std::optional<FileState>& remembered,
                                   const std::string& path);
    // Whether the last look found no readable file.
    [[nodiscard]] bool Missing() const noexcept { return !seen_; }
    // The player was asked about what the last look found.
    void Asked();
    // A file was loaded or written: nothing has been asked about it.
    void Forget() noexcept;

private:
    std::optional<FileState> seen_;
    // What the last look found when the player was asked; the outer none
    // when nothing was asked, the inner none for a missing file.
    std::optional<std::optional<FileState>> asked_;
};

} // namespace app
