#pragma once

#include "filestate.h"
#include "messagebox.h"
#include "moneyslots.h"
#include "savelock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace components {
class TQmxBackUpFile;
class TQmxFileDump;
} // namespace components

namespace app {

class BackupHistory;

// The questions a write may ask before it goes ahead (answered IDYES or IDNO).
inline constexpr std::string_view kOverwriteCaption = "上書き確認";
inline constexpr std::string_view kNoBackUpQuestion =
    "バックアップを作成できませんでした。バックアップなしで書き込みますか？";
// The text asked when the file changed on disk since it was loaded.
[[nodiscard]] std::string ChangedOnDiskQuestion(const std::string& fileName);
// MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2: いいえ is the default.
[[nodiscard]] unsigned QuestionFlags() noexcept;

// The question of a file changed on disk where three answers can be given:
// only the amounts changed, into the file as it is now; the image as loaded;
// nothing.
[[nodiscard]] std::string AmountsOnlyQuestion(const std::string& fileName);
enum class ChangedFileAnswer {
    WriteAmounts, // the amounts changed since the load go into the file as it is now
    WriteLoaded,  // the image as loaded, with its edits, replaces the file
    Cancel,       // nothing written
};
// Asks that question (text, caption) and gives the answer.
using ChangedFileFn =
    std::function<ChangedFileAnswer(const std::string& text, const std::string& caption)>;

inline constexpr std::string_view kWrittenMessage = "データを書き換えました。";
// Shown when the file holds the image already.
inline constexpr std::string_view kUnchangedMessage = "変更はありません。";
// The second line of the written text when one of the two copies is missing.
inline constexpr std::string_view kNoBackUpFileNote =
    ".BAK ファイルは作成できませんでした。書き換える前のデータはバックアップ履歴にあります。";
inline constexpr std::string_view kNoHistoryNote =
    "バックアップ履歴に保存できませんでした。書き換える前のデータは .BAK ファイルにあります。";
// Asked when the save was deleted after it was loaded.
[[nodiscard]] std::string VanishedQuestion(const std::string& fileName);
// Shown when other programs hold the save open for writing: they would go on
// writing into the file replaced, and all they save afterwards be lost.
[[nodiscard]] std::string HeldOpenMessage(const std::string& fileName,
                                          const std::vector<std::string>& programs);
// Shown when an in-place write failed after it had begun.
[[nodiscard]] std::string InPlaceFailedMessage(const std::string& fileName);

enum class WriteOutcome {
    Written,   // the file holds the image now
    Declined,  // a question was answered いいえ: nothing written
    Failed,    // the write failed; message tells whether the file is as it was
    Busy,      // another vcaredit writes this save: nothing written
    HeldOpen,  // another program holds the save open for writing: the save not written
    Unchanged, // the file holds the image already: nothing copied, nothing written
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Failed;
    // What the window shows: the written text (with note on a line of its own
    // when there is one), the failure's or the busy text; empty when declined.
    std::string message;
    // Which copy is missing, when only one of the two was made; else empty.
    std::string note;
    bool backUpMade = false; // the .BAK beside the save
    bool historyKept = false;
    // The system's error that stopped a failed write; 0 when there is none.
    int error = 0;
    // The image holds the file as it was found, with the amounts changed since
    // the load put into it: what was written, or found to need no write.
    bool imageReplaced = false;
};

// The write road of one loaded save: what the file was when loaded or last
// written, the changed-file guard, the .BAK and the backup history, the
// questions, then the write of the image to dump's FileName.
class SaveWriter {
public:
    SaveWriter(components::TQmxFileDump& dump, components::TQmxBackUpFile& backUp,
               BackupHistory& history);

    // The image was just loaded from dump's FileName: remember that file.
    void Loaded();
    // The same for an image loaded from bytes read whole from that file, whose
    // state (their hash included) was taken with them: nothing is hashed or
    // looked at again.
    void Loaded(const FileState& state);
    // Nothing loaded any more.
    void Forget() noexcept;
    // Whether the image differs from the file last loaded or written.
    [[nodiscard]] bool ImageChanged() const;
    [[nodiscard]] const std::optional<FileState>& Remembered() const noexcept {
        return remembered_;
    }

    // Writes the image. storeEdit runs once the save is read, before the
    // image is compared with it (a failure it raises copies and writes
    // nothing, and goes to the caller). An image the file holds already is
    // neither copied nor written (Unchanged).
    // The save's writer lock is taken for the write unless held is that lock
    // already.
    [[nodiscard]] WriteResult Write(const MessageBoxFn& ask,
                                    const std::function<void()>& storeEdit = {},
                                    const SaveLock* held = nullptr);
    // The same write under held, the save's writer lock, with readUnderLock
    // the save as read whole under that lock for the load: its first round
    // takes the guard's look and the copies from those bytes instead of
    // reading the save again. A round that starts over reads it afresh; a
    // lock no longer held is taken anew, and the save read then.
    [[nodiscard]] WriteResult Write(const MessageBoxFn& ask, const std::function<void()>& storeEdit,
                                    const SaveLock& held, FileContent readUnderLock);

    // How long a write waits for another writer of the same save.
    void SetLockWait(std::chrono::milliseconds wait) noexcept { lockWait_ = wait; }
    // Where set, a save changed on disk since it was loaded is asked about
    // through ask, with three answers, instead of ask's はい or いいえ of Write.
    void SetChangedFileQuestion(ChangedFileFn ask) { changedFileQuestion_ = std::move(ask); }

private:
    [[nodiscard]] WriteResult WriteRoad(const MessageBoxFn& ask,
                                        const std::function<void()>& storeEdit,
                                        const SaveLock* held, std::optional<FileContent> first);
    [[nodiscard]] std::uint64_t ImageHash() const noexcept;
    // The image, whose hash is imageHash, is what dump's FileName holds now.
    void Remember(std::uint64_t imageHash, const std::optional<FileState>& state);
    // The question of a save changed on disk, asked through the three-way
    // question where there is one, else through ask.
    [[nodiscard]] ChangedFileAnswer AskChanged(const MessageBoxFn& ask,
                                               const std::string& target) const;
    // The save the file now holds, whose hash is hash, and its state: the
    // image becomes those bytes unless there is no memory for them.
    [[nodiscard]] bool TakeFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t hash,
                                const std::optional<FileState>& state);
    [[nodiscard]] WriteResult Fail(WriteResult result, std::string message, int error);
    // Keeps in the history another program's version of the save that the
    // write took away at the last moment (other, open; none: nothing to keep).
    void KeepOtherVersion(const SaveLock& lock, platform::files::FileDescriptor other);
    // The save is left to the programs that hold it open for writing.
    [[nodiscard]] static WriteResult HeldOpen(WriteResult result, const std::string& target,
                                              const std::vector<std::string>& programs);

    components::TQmxFileDump& dump_;
    components::TQmxBackUpFile& backUp_;
    BackupHistory& history_;
    std::optional<FileState> remembered_;
    bool loaded_ = false;
    // The image as loaded or last written.
    std::uint64_t imageHash_ = 0;
    std::int32_t imageSize_ = 0;
    // The four amounts as loaded or last written: a slot whose value differs
    // from them is one the player changed.
    SlotAmounts amounts_{};
    // The image version last compared with the file, and what that found: the
    // image is hashed again only once it has changed since.
    mutable std::uint64_t comparedVersion_ = 0;
    mutable bool changedAtComparison_ = false;
    std::chrono::milliseconds lockWait_ = kSaveLockWait;
    ChangedFileFn changedFileQuestion_;
};

} // namespace app
