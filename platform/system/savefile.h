#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

// Pieces shared by the units that read and replace whole files.
namespace platform::files {

// Closes the descriptor it holds when it goes; a move hands it on. None (-1)
// when the call that made it failed.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool IsOpen() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A path with a NUL byte names some shorter path at the system's interface.
[[nodiscard]] bool HasNul(std::string_view path) noexcept;

// How a replacement went.
enum class ReplaceStatus {
    Done,             // the new content lies at the target's name
    NotCreated,       // no file can be made at that name; nothing was changed
    NotWritten,       // writing, syncing or keeping the metadata failed; nothing was changed
    TargetChanged,    // the target is no longer the file expected; nothing was changed
    NoTemporary,      // the folder forbids making the new file beside the target; nothing changed
    TargetUnreadable, // the target could not be looked at (an I/O error, no permission);
                      // nothing was changed
};

// What a file was at one look: any write to it, even one that sets the
// modification time back, or a replacement by another file changes it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file info describes.
[[nodiscard]] FileIdentity IdentityOf(const struct stat& info) noexcept;

// Whether now is still the file then was, with no write since (its size and
// modification time). The status change time is left out: a rename or a
// change of mode or owner moves it without touching the content.
[[nodiscard]] bool SameFileUnwritten(const FileIdentity& then, const FileIdentity& now) noexcept;

// What the target of a replacement must still be right before the rename:
// that file, or no file at all.
struct ExpectedTarget {
    std::optional<FileIdentity> file; // none: there must be no file
    // The ContentHash of the file's content, where the caller has read it: the
    // file the rename takes away must still hold exactly that content.
    std::optional<std::uint64_t> hash;
};

// Whether name has the form of the unfinished files a replacement makes
// beside its target (which one killed before its rename leaves behind).
[[nodiscard]] bool IsTemporaryName(std::string_view name) noexcept;

// The name in the target's folder under which a commit on a file system
// without an atomic exchange keeps the target for a moment: one per target
// name, hidden, and never of the unfinished files' form.
[[nodiscard]] std::string AsideName(std::string_view name);

// Brings back a target that a replacement killed between its two renames
// left under its AsideName: where nothing lies at target (at the end of its
// links) and a regular file lies at the aside name, that file is renamed back.
// True when it was; the readers of a save call it when they find none.
[[nodiscard]] bool BringBackMovedAside(const std::string& target) noexcept;

// Removes the unfinished files of this form that writers killed before their
// rename left beside the file target names (at the end of its links): only
// regular files, and never one that a live writer still holds (a replacement
// holds its unfinished file locked for as long as it has it open).
void RemoveLeftoversBeside(const std::string& target);

// Removes the leftovers beside target as RemoveLeftoversBeside does when it
// goes, whichever way the writer that made it leaves.
class LeftoversSweep {
public:
    explicit LeftoversSweep(std::string target) noexcept : target_(std::move(target)) {}
    ~LeftoversSweep();
    LeftoversSweep(const LeftoversSweep&) = delete;
    LeftoversSweep& operator=(const LeftoversSweep&) = delete;

private:
    std::string target_;
};

// Writes the whole new content into the open descriptor of the unfinished
// file (open for reading too, so that a writer may check what it wrote).
using ContentWriter = std::function<bool(int fd)>;

// Replaces the file at target by the content write gives, durably: the new
// file is made beside the target under a short name of its own, given the
// replaced file's mode, owner and extended attributes, written and synced,
// and only then renamed over the target; then the folder entry is synced as
// far as the system allows. A failure before the rename removes the
// unfinished file and leaves the target as it was; once renamed the
// replacement is Done, whatever the folder sync says.
//
// The owner is kept when the process may give the file away (root); others
// keep the group where they belong to it. A mode or owner the file system
// cannot keep (it refuses to set them, as FAT and exFAT through FUSE do) stays
// as the file system makes it. POSIX ACLs and user.* attributes
// must come along or the replacement is abandoned; other namespaces are
// copied where the system permits. A target reached through symbolic links is
// replaced at the end of the links (a dangling link at its target; a loop
// fails). Only a regular file or no file at all is replaced. A new file takes
// the mode and attributes of the open regular file metadataSource when one is
// given (its owner too when run as root), and the process's defaults (0666
// less the umask) otherwise. Paths are bytes, passed to the system as they are.
//
// With expected, the target is looked at once more right before the rename
// (no link followed past the resolved path) and the rename swaps the two
// files atomically where the file system can, so that a target written or
// replaced by another program up to that moment is never lost: it stays at
// its name and the result is TargetChanged. The file that comes out of the
// swap is compared with what was expected, its content too where the hash is
// given. Where the file system has no atomic exchange (FAT, exFAT and NTFS
// through FUSE, network file systems) the target is renamed to its AsideName
// first and the new file then to the target's name, so that what was taken
// away is exactly what is compared; another program's file found there is
// renamed back over the new one (TargetChanged). A look at the target that
// fails (other than finding none) is TargetUnreadable. error, when given,
// receives the system's error of a failure.
//
// folderSynced, when given, tells whether the new entry is known to be durable:
// true only when the result is Done and the folder's sync succeeded (or, for a
// folder that cannot be listed, the file system's). A Done whose folder sync
// failed leaves the new content in place with it false.
[[nodiscard]] ReplaceStatus ReplaceFile(const std::string& target, const ContentWriter& write,
                                        int metadataSource = -1,
                                        const ExpectedTarget* expected = nullptr,
                                        int* error = nullptr, bool* folderSynced = nullptr);

// A durable replacement (as ReplaceFile makes it) in its phases, so that a
// caller making several at once lets their syncs find the work done: Prepare
// makes the new file beside the target with the metadata, writes it and
// starts its writeback; Sync waits until its content is on disk; Commit takes
// the last look at the target (with expected) and renames the new file into
// place, syncing it first where Sync has not; SyncFolder makes the rename
// durable. ReplaceFile is these phases in a row. A phase after a failure does
// nothing. A replacement that goes uncommitted removes its new file; one that
// goes committed has its folder synced first, where SyncFolder has not. The
// new file is held locked from its making until it is closed, so that
// RemoveLeftoversBeside leaves it alone.
class PreparedReplacement {
public:
    // Nothing prepared: NotCreated, with no error.
    PreparedReplacement() noexcept = default;
    PreparedReplacement(PreparedReplacement&& other) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
    PreparedReplacement(const PreparedReplacement&) = delete;
    PreparedReplacement& operator=(const PreparedReplacement&) = delete;
    ~PreparedReplacement();

    // The first phases of ReplaceFile and ReplaceFileAt, with the same
    // arguments; the open folder given to PrepareAt need not outlive this.
    [[nodiscard]] static PreparedReplacement Prepare(const std::string& target,
                                                     const ContentWriter& write,
                                                     int metadataSource = -1,
                                                     const ExpectedTarget* expected = nullptr);
    [[nodiscard]] static PreparedReplacement PrepareAt(int folder, const std::string& name,
                                                       const ContentWriter& write,
                                                       int metadataSource = -1,
                                                       const ExpectedTarget* expected = nullptr);

    // The failure that stopped the replacement, as ReplaceFile reports it;
    // Done while none has (the new content lies at the target's name only
    // once committed).
    [[nodiscard]] ReplaceStatus Status() const noexcept { return status_; }
    // The system's error of the failure; 0 when there is none.
    [[nodiscard]] int Error() const noexcept { return error_; }
    [[nodiscard]] bool Committed() const noexcept {
        return phase_ == Phase::Committed || phase_ == Phase::FolderSynced;
    }

    void Sync() noexcept;
    [[nodiscard]] ReplaceStatus Commit() noexcept;
    // The new file is in place either way; FolderSynced tells afterwards
    // whether its entry is known to be durable, as ReplaceFile's folderSynced.
    void SyncFolder() noexcept;
    [[nodiscard]] bool FolderSynced() const noexcept { return folderSynced_; }
    // Another program's version of the target that a commit without an
    // atomic exchange took away at the last moment and put back (or left
    // under the AsideName where yet another file had come meanwhile): open
    // for reading, for the caller to keep a copy of. None otherwise; once.
    [[nodiscard]] FileDescriptor TakeOtherVersion() noexcept { return std::move(other_); }

    // For one committed after other in the same folder, whose SyncFolder came
    // after both commits: that sync made this one's entry durable too.
    void FolderSyncedWith(const PreparedReplacement& other) noexcept;

private:
    enum class Phase { None, Written, Synced, Committed, FolderSynced };

    PreparedReplacement(int folder, std::string name, const ExpectedTarget* expected) noexcept;
    void Write(const ContentWriter& write, int metadataSource);
    // Records the failure, removes the new file (unless it is no longer at
    // its temporary name) and closes what is open.
    void Fail(ReplaceStatus status, int error, bool removeNewFile = true) noexcept;
    // What the destructor and a move over this one do.
    void Release() noexcept;
    void Close() noexcept;

    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    std::string temporary_;
    std::optional<ExpectedTarget> expected_;
    Phase phase_ = Phase::None;
    ReplaceStatus status_ = ReplaceStatus::NotCreated;
    int error_ = 0;
    bool folderSynced_ = false;
    FileDescriptor other_;
};

// Writes size bytes at data over the regular file at target in place, where
// no new file can take its place: opened for writing without truncation (no
// link followed past the resolved path), checked to be still the file
// expected (else TargetChanged and nothing written), written from its start,
// cut to size and synced. A look at it that fails (other than finding none)
// is TargetUnreadable. On a failure begun tells whether the file may have
// been changed already.
[[nodiscard]] ReplaceStatus OverwriteInPlace(const std::string& target, const void* data,
                                             std::size_t size, const FileIdentity& expected,
                                             bool& begun, int* error = nullptr);

// The same as ReplaceFile for the entry name (no links followed, no folders)
// in the open folder: the caller has found the folder itself.
[[nodiscard]] ReplaceStatus ReplaceFileAt(int folder, const std::string& name,
                                          const ContentWriter& write, int metadataSource = -1,
                                          const ExpectedTarget* expected = nullptr,
                                          int* error = nullptr, bool* folderSynced = nullptr);

// The same as ReplaceFile with the bytes given.
[[nodiscard]] ReplaceStatus ReplaceFileWith(const std::string& target, const void* data,
                                            std::size_t size);

// Writes size bytes at data to fd; false on any failure.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);

// Makes the regular file to share the whole content of from without copying
// it (a reflink, where the file system has them); false where it cannot.
// Later writes to either file do not reach the other.
[[nodiscard]] bool CloneContents(int from, int to) noexcept;

// Reads the whole content of from (from its start, whatever its position) in
// chunks and hands each to take, in order; false on a read error or when take
// returns false.
[[nodiscard]] bool ReadChunks(int from, const std::function<bool(const void*, std::size_t)>& take);

// Copies the whole content of from (from its start, whatever its position) to
// to; seen, when given, sees every byte on the way, in order.
[[nodiscard]] bool CopyContents(int from, int to,
                                const std::function<void(const void*, std::size_t)>& seen = {});

} // namespace platform::files
