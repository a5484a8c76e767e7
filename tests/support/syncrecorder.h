#pragma once

// Counts the syncs (fsync and fdatasync) and renames (rename, renameat,
// renameat2) this process makes while a recorder lives, and can make the
// syncs, the exchanges and the looks at a file fail. It replaces those C
// library functions, and open, openat and fstatat, in the test program that
// links it, and passes every call on to them.
#include <functional>
#include <string>

namespace testsupport {

class SyncRecorder {
public:
    SyncRecorder();
    ~SyncRecorder();
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    // Syncs of files, and of folders, since the recorder was made.
    [[nodiscard]] int FileSyncs() const noexcept;
    [[nodiscard]] int FolderSyncs() const noexcept;
    // Calls of rename, renameat and renameat2 since the recorder was made.
    [[nodiscard]] int Renames() const noexcept;
    // From now on every sync of a file fails with EIO, without syncing.
    void FailFileSyncs() noexcept;
    // From now on every sync of a folder fails with EIO, without syncing.
    void FailFolderSyncs() noexcept;
    // Runs action once, at the next sync of a file, before that sync: another
    // program's doing in the middle of a write.
    void BeforeNextFileSync(std::function<void()> action);
    // The same at the next sync of a folder.
    void BeforeNextFolderSync(std::function<void()> action);
    // From now on every open of exactly path fails with error.
    void FailOpensOf(const std::string& path, int error);
    // From now on every renameat2 with RENAME_EXCHANGE fails with EINVAL,
    // without renaming, as on a file system that has no atomic exchange.
    void FailExchanges() noexcept;
    // Runs action once, before the next rename (of any of the three) whose
    // destination's file name is name: another program's doing between a
    // writer's last look at its target and its rename.
    void BeforeNextRenameOnto(const std::string& name, std::function<void()> action);
    // Runs action once, right after the next exchange (renameat2 with
    // RENAME_EXCHANGE) that succeeds: another process's doing while the
    // swapped-out file lies under the writer's temporary name.
    void AfterNextExchange(std::function<void()> action);
    // From now on every fstatat and openat of a path whose file name is name
    // fails with error: a look at the file that meets an I/O error, say.
    void FailLooksAt(const std::string& name, int error);
};

} // namespace testsupport
