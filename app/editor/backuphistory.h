#pragma once

#include "filestate.h"
#include "privatefolders.h"
#include "savefile.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Copies of a save as it lay on disk before each write, kept per save in a
// folder of their own: <root>/<the save's folder, as folders>/<save name>/,
// one file per copy named by the time of the copy (UTC), a fingerprint of its
// content and the save's extension, e.g.
// ~/.local/state/vcaredit/backups/home/ann/Velcaro/SAVE1.RSM/
//     2024-05-01T12-30-05.123456Z-9f3a1c0b7d2e4a55.RSM
// Per save the oldest copy (the first version ever seen) and the newest
// kNewestKept are kept, and through a write also the copy that holds what
// the .BAK it replaces held. Folders are private to the user (0700).
namespace app {

struct HistoryCopy {
    std::string id; // the copy's file name; unique among the copies of one save
    std::chrono::system_clock::time_point time;
    std::int64_t size = 0;
    std::string path;
};

enum class RestoreResult {
    Restored,       // the save holds the copy's bytes now
    NoSuchCopy,     // id names no copy of this save
    DamagedCopy,    // the copy's bytes no longer match its fingerprint; nothing changed
    CurrentNotKept, // the save as it is could not be kept first; nothing changed
    NotWritten,     // the save could not be replaced; it is as it was
    NoSave,         // there is no such save to restore onto; nothing changed
    Unreadable,     // the save or the copy could not be looked at or read; nothing changed
    Busy,           // another vcaredit writes this save; nothing changed
    TooLarge,       // the save or the copy is larger than any save (EFBIG), or found no
                    // memory (ENOMEM); not read, nothing changed
    HeldOpen,       // another program holds the save open for writing; nothing changed
};

class BackupHistory;

// Bytes to keep in the history: size bytes at data, read through the open
// descriptor metadataSource (which gives a new copy its mode and attributes)
// of a file whose state, hash included, is state. Without data only the
// fingerprint is known: a copy with it holds them, and where none does they
// are read from metadataSource, and kept only if they still have that hash.
struct KeptContent {
    FileState state;
    const void* data = nullptr;
    std::size_t size = 0;
    int metadataSource = -1;
};

// A copy on its way into the history (BackupHistory::PrepareKeep), in the
// phases of a durable replacement so that a writer making other copies
// alongside lets their syncs overlap: Sync, then Commit, which tells whether
// the history holds the bytes, then Finish, which syncs the folder and only
// then removes the copies past the number kept. One that goes uncommitted
// leaves nothing behind; one that goes committed is finished first. It must
// not outlive its history.
//
// It may also carry the content of a file the writer is about to replace
// (the .BAK), kept first as a copy of its own: that one's folder is synced
// with the other's, once, and the file may be replaced only once
// ReplacedKept says so.
class PendingCopy {
public:
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    ~PendingCopy();

    void Sync() noexcept;
    // Sets the history's LastKept, or its LastError when it fails.
    [[nodiscard]] bool Commit();
    void Finish() noexcept;

    // Whether the replaced file's content goes in as a new copy: then it is
    // durable only once committed and finished, before that file changes.
    [[nodiscard]] bool KeepsReplacedFirst() const noexcept {
        return replaced_.step == Step::Prepared;
    }
    // Whether what the replaced file held is in the history, durably (or no
    // such file was given): only then may it be replaced.
    [[nodiscard]] bool ReplacedKept() const noexcept;

private:
    friend class BackupHistory;
    enum class Step {
        None,      // nothing to keep
        Failed,    // nothing kept; the history's LastError tells why
        Held,      // a copy holds the bytes already: nothing to write
        Prepared,  // the new copy is written beside its name
        Committed, // renamed into place, the folder not yet synced
        Finished,
    };
    struct Copy {
        Step step = Step::None;
        std::string name;
        platform::files::PreparedReplacement file;
    };
    explicit PendingCopy(BackupHistory& history) noexcept : history_(&history) {}
    [[nodiscard]] bool CommitCopy(Copy& copy);

    BackupHistory* history_;
    Copy replaced_;
    Copy save_{Step::Failed, {}, {}};
    // The save's bytes are those of the replaced file's new copy, which holds them.
    bool heldByReplaced_ = false;
    platform::files::OpenFolder folder_;
    // The copies there were, oldest first, and the one of them that holds
    // the replaced file's bytes, which stays: those past the number kept go
    // once the new ones are in place.
    std::vector<std::string> older_;
    std::string holder_;
};

class BackupHistory {
public:
    static constexpr std::size_t kNewestKept = 20;

    // Copies kept under root; an empty root keeps nothing. Root's folder is
    // reached as it is, links and all; from root down no link is followed.
    explicit BackupHistory(std::string root);
    // Copies kept under stateFolder/below: the state folder is reached as it
    // is (and made when missing); below it, one folder at a time, no link is
    // followed and only folders of the user's own count.
    BackupHistory(std::string stateFolder, const std::string& below);
    // $XDG_STATE_HOME/vcaredit/backups (default ~/.local/state/vcaredit/backups).
    [[nodiscard]] static BackupHistory ForUser();

    [[nodiscard]] const std::string& Root() const noexcept { return root_; }

    // The folder that holds (or would hold) the copies of save; none when the
    // save's real location cannot be told or there is no root.
    [[nodiscard]] std::optional<std::string> FolderOf(const std::string& save) const;

    // Keeps a copy of the size bytes at data, which the caller has just read
    // from save through one open descriptor, metadataSource, and whose state
    // is state: the copy is written from these bytes (never read again from
    // the save), a new one taking metadataSource's mode and attributes. True
    // when afterwards the history holds a byte-exact copy of them: a new one,
    // or the newest kept one when it is the same (then nothing is stored
    // again). False when the history cannot be reached without following a
    // link or passing something else than the user's own folders.
    [[nodiscard]] bool Keep(const std::string& save, const FileState& state, const void* data,
                            std::size_t size, int metadataSource);
    // The same with the save's real folder and name already resolved (as
    // platform::RealLocation gives them), so that a write resolves them once.
    [[nodiscard]] bool Keep(const std::optional<std::pair<std::string, std::string>>& location,
                            const FileState& state, const void* data, std::size_t size,
                            int metadataSource);
    // The same Keep in phases (see PendingCopy): the copy prepared from the
    // bytes, not yet in place.
    // With replaced, the content of a file the caller is about to replace
    // (the save's .BAK) is kept first, unless a copy anywhere in the history
    // holds its bytes already: as a copy of its own, named before the save's,
    // so that the save's copy is the newest.
    [[nodiscard]] PendingCopy
    PrepareKeep(const std::optional<std::pair<std::string, std::string>>& location,
                const FileState& state, const void* data, std::size_t size, int metadataSource,
                const KeptContent* replaced = nullptr);
    // The same, reading the save itself, once; a save larger than any save
    // is not read (LastError EFBIG).
    [[nodiscard]] bool Keep(const std::string& save);
    // Keeps content, of a file about to be replaced (the .BAK of save), in
    // save's history unless a copy anywhere there holds its bytes already;
    // true when the history holds them afterwards, durably.
    [[nodiscard]] bool KeepReplaced(const std::string& save, const KeptContent& content);

    // The system's error of the last operation that failed (errno), 0 when
    // none is known.
    [[nodiscard]] int LastError() const noexcept { return lastError_; }
    // The programs that held the save open for writing when the last
    // Restore was refused as HeldOpen; else empty.
    [[nodiscard]] const std::vector<std::string>& LastWriters() const noexcept {
        return lastWriters_;
    }
    // The ID of the copy that holds the bytes the last Keep was given (a new
    // copy, or the newest one when it held them already); "" after a Keep
    // that failed.
    [[nodiscard]] const std::string& LastKept() const noexcept { return lastKept_; }

    // The copies of save, oldest first.
    [[nodiscard]] std::vector<HistoryCopy> List(const std::string& save) const;

    // Puts the copy id back over save, durably and keeping the save's
    // metadata, after keeping the save as it is in the history. A save that
    // does not exist is not made: NoSave; one another program holds open
    // for writing is not replaced: HeldOpen. A save or copy larger than any
    // save is refused by its size before it is read: TooLarge.
    [[nodiscard]] RestoreResult Restore(const std::string& save, const std::string& id);

private:
    friend class PendingCopy;
    struct Location;
    [[nodiscard]] std::optional<Location> Locate(const std::string& save) const;
    [[nodiscard]] std::optional<Location>
    LocateAt(const std::optional<std::pair<std::string, std::string>>& location) const;
    // PrepareKeep's and KeepReplaced's copies, and Restore, whose failed
    // allocations Prepare and Restore end as failures.
    [[nodiscard]] PendingCopy
    Prepare(const std::optional<std::pair<std::string, std::string>>& location,
            const KeptContent* replaced, const KeptContent* save);
    [[nodiscard]] PendingCopy
    PrepareCopy(const std::optional<std::pair<std::string, std::string>>& location,
                const KeptContent* replaced, const KeptContent* save);
    [[nodiscard]] RestoreResult PutBack(const std::string& save, const std::string& id);

    std::string root_;
    std::string stateFolder_;
    // The folders from the state folder to root, one name each.
    std::vector<std::string> below_;
    int lastError_ = 0;
    std::string lastKept_;
    std::vector<std::string> lastWriters_;
};

} // namespace app
