#pragma once

#include "backuphistory.h"
#include "filestate.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "savelock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The copies kept of one save: the .BAK beside it, which every write
// replaces, and the copies of the backup history.
namespace app {

// The ID the .BAK goes by among the copies of its save.
inline constexpr std::string_view kBackUpFileId = "BAK";

struct SaveCopy {
    std::string id;
    std::chrono::system_clock::time_point time; // of the .BAK, its modification
    std::int64_t size = 0;
    std::string path;
};

// The .BAK a write makes of save, named as the window names it; "" when no
// name can be derived.
[[nodiscard]] std::string BackUpFileOf(const std::string& save);

// The .BAK at bak as it lies before a write replaces it, read whole once
// (through links) when it is a regular file of at most kLargestSaveSize
// bytes: Missing when there is none; Unreadable, and then to be left as it
// is, when it is larger, no regular file, or cannot be read.
[[nodiscard]] FileContent ReadOldBackUp(const std::string& bak);

// The same .BAK looked at, its content hashed and not held: the write road
// needs its bytes only where no copy in the history holds them.
[[nodiscard]] FileContent LookAtOldBackUp(const std::string& bak);

// For the backup component's BackUp: the older .BAK kept in the history of
// its save (unless a copy there holds its bytes already) before the backup
// replaces it; one that ReadOldBackUp cannot read stays as it is.
[[nodiscard]] components::TQmxBackUpFile::OldBackUpKeeper KeepOldBackUpsIn(BackupHistory& history);

// The .BAK when there is one, then the history's copies, oldest first.
[[nodiscard]] std::vector<SaveCopy> ListCopies(const BackupHistory& history,
                                               const std::string& save);

// Puts the copy id back over save, durably, after keeping save as it is in
// the history so that the restore can be undone; kBackUpFileId is the .BAK,
// which must hold a whole save. Holds the save's writer lock throughout
// (waiting up to wait for another writer); a save that does not exist is not
// created, nor one another program holds open for writing replaced. A save
// or .BAK larger than any save is refused by its size before it is read
// (TooLarge, EFBIG), as is any step that finds no memory (ENOMEM). error, when
// given, receives the system's error of a failure; writers those programs,
// when the restore is refused as HeldOpen.
[[nodiscard]] RestoreResult RestoreCopy(BackupHistory& history, const std::string& save,
                                        const std::string& id,
                                        std::chrono::milliseconds wait = kSaveLockWait,
                                        int* error = nullptr,
                                        std::vector<std::string>* writers = nullptr);

// The four amounts the copy at path holds, read as a save is loaded; none
// when it holds no whole save or cannot be read, or is larger than any save
// (looked at by its size only).
[[nodiscard]] std::optional<SlotAmounts> CopyAmounts(const std::string& path);

// What a restore of the copy id over save that ended in result says: why
// nothing (or what) changed, with the system's reason error when it is not 0
// and the programs writers that held the save open; "" for a restore that
// was done.
[[nodiscard]] std::string RestoreFailureMessage(RestoreResult result, const std::string& save,
                                                const std::string& id, int error,
                                                const std::vector<std::string>& writers = {});

} // namespace app
