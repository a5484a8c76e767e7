#include "savewriter.h"

#include "backuphistory.h"
#include "filelock.h"
#include "filenames.h"
#include "fileops.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "openholders.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savefile.h"
#include "savelock.h"
#include "sysutils.h"
#include "wholefile.h"

#include <cstring>

namespace app {

namespace {

using platform::files::ReplaceStatus;
using platform::files::ShownName;

} // namespace

std::string ChangedOnDiskQuestion(const std::string& fileName) {
    return "ファイル " + ShownName(fileName) +
           " は読み込んだ後にほかのプログラムによって変更されています。上書きしますか？";
}

std::string VanishedQuestion(const std::string& fileName) {
    return "ファイル " + ShownName(fileName) + " は読み込んだ後に削除されています。作成しますか？";
}

std::string HeldOpenMessage(const std::string& fileName, const std::vector<std::string>& programs) {
    std::string names;
    for (const std::string& program : programs) {
        names += (names.empty() ? "" : "、") + program;
    }
    return "ファイル " + ShownName(fileName) + " はほかのプログラム（" + names +
           "）が書き込み用に開いています。ゲームを終了してから書き込んでください。";
}

std::string InPlaceFailedMessage(const std::string& fileName) {
    return "ﾌｧｲﾙ " + ShownName(fileName) +
           " の書き込みに失敗しました。書き換える前のデータはバックアップから戻せます。";
}

std::string AmountsOnlyQuestion(const std::string& fileName) {
    return "ファイル " + ShownName(fileName) +
           " は読み込んだ後にほかのプログラムによって変更されています。\n"
           "変更した所持金だけを今のファイルに書き込みますか？";
}

unsigned QuestionFlags() noexcept {
    return platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2;
}

SaveWriter::SaveWriter(components::TQmxFileDump& dump, components::TQmxBackUpFile& backUp,
                       BackupHistory& history)
    : dump_(dump), backUp_(backUp), history_(history) {}

std::uint64_t SaveWriter::ImageHash() const noexcept {
    return ContentHash(dump_.ImageBytes(), static_cast<std::size_t>(dump_.GetImageSize()));
}

void SaveWriter::Remember(std::uint64_t imageHash, const std::optional<FileState>& state) {
    loaded_ = true;
    imageHash_ = imageHash;
    imageSize_ = dump_.GetImageSize();
    comparedVersion_ = dump_.ImageVersion();
    changedAtComparison_ = false;
    remembered_ = state;
    amounts_ = AmountsIn(dump_.ImageBytes(), static_cast<std::size_t>(imageSize_));
}

bool SaveWriter::TakeFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t hash,
                          const std::optional<FileState>& state) {
    // Without memory for it the image stays as it was, and the file is
    // still another than the one loaded: the next write asks again.
    if (!dump_.ReplaceImage(bytes, size)) {
        return false;
    }
    Remember(hash, state);
    return true;
}

ChangedFileAnswer SaveWriter::AskChanged(const MessageBoxFn& ask, const std::string& target) const {
    const std::string caption(kOverwriteCaption);
    if (changedFileQuestion_) {
        return changedFileQuestion_(AmountsOnlyQuestion(target), caption);
    }
    return ask(ChangedOnDiskQuestion(target), caption, QuestionFlags()) == platform::IDYES
               ? ChangedFileAnswer::WriteLoaded
               : ChangedFileAnswer::Cancel;
}

void SaveWriter::Loaded() {
    const std::uint64_t hash = ImageHash();
    Remember(hash, StateWithHash(dump_.FileName(), hash));
}

void SaveWriter::Loaded(const FileState& state) {
    Remember(state.hash, state);
}

void SaveWriter::Forget() noexcept {
    loaded_ = false;
    remembered_.reset();
}

bool SaveWriter::ImageChanged() const {
    if (!loaded_) {
        return false;
    }
    if (dump_.ImageVersion() != comparedVersion_) {
        comparedVersion_ = dump_.ImageVersion();
        changedAtComparison_ = dump_.GetImageSize() != imageSize_ || ImageHash() != imageHash_;
    }
    return changedAtComparison_;
}

WriteResult SaveWriter::Fail(WriteResult result, std::string message, int error) {
    result.outcome = WriteOutcome::Failed;
    result.message = std::move(message);
    result.error = error;
    dump_.SetErrMsg(result.message);
    return result;
}

void SaveWriter::KeepOtherVersion(const SaveLock& lock, platform::files::FileDescriptor other) {
    if (!other.IsOpen()) {
        return;
    }
    const FileContent theirs = ReadOpenFileContent(std::move(other), kLargestSaveSize);
    if (theirs.status == FileContent::Status::Read) {
        // The question that follows tells of the change; a failure here only
        // leaves their version at the save's name alone.
        static_cast<void>(history_.Keep(lock.Location(), theirs.state, theirs.bytes.get(),
                                        theirs.size, theirs.fd));
    }
}

WriteResult SaveWriter::HeldOpen(WriteResult result, const std::string& target,
                                 const std::vector<std::string>& programs) {
    result.outcome = WriteOutcome::HeldOpen;
    result.message = HeldOpenMessage(target, programs);
    return result;
}

WriteResult SaveWriter::Write(const MessageBoxFn& ask, const std::function<void()>& storeEdit,
                              const SaveLock* held) {
    return WriteRoad(ask, storeEdit, held, std::nullopt);
}

WriteResult SaveWriter::Write(const MessageBoxFn& ask, const std::function<void()>& storeEdit,
                              const SaveLock& held, FileContent readUnderLock) {
    // Bytes read under a lock that is no longer held may be stale by now.
    std::optional<FileContent> first;
    if (held.Held()) {
        first.emplace(std::move(readUnderLock));
    }
    return WriteRoad(ask, storeEdit, &held, std::move(first));
}

// The order of one round, so that each sync finds its work done or under way
// (every write starts its writeback at once): the .BAK and the history copy
// written beside their names, both synced, both renamed; the save's new file
// written; the folders of the copies synced; the save's new file synced, the
// last look and the exchange; the save's folder synced.
// A .BAK not yet in the history goes into it first, as a copy of its own
// made alongside the save's: then both history copies are renamed and their
// folder synced before the .BAK is renamed.
// What holds throughout:
// - nothing at the save's name changes before every copy that was made is
//   renamed into place and its folder synced, nor anything at the .BAK's
//   before what it held is durably in the history;
// - every new file is synced before its rename, and every folder after it,
//   once each, as a replacement on its own does;
// - storeEdit runs once the save is read, in the first round, before it is
//   compared with the image: a failure it raises leaves the save untouched,
//   with no copy made and nothing beside it;
// - a file that holds the image already is neither copied nor written; nor
//   is one that holds every amount the player changed, when only those are
//   to go into it;
// - where only the changed amounts go into the file as it is now, the
//   copies are of that file, and the image becomes it once it is written;
// - a copy that fails leaves the other as it is, and the note or the
//   question says which is missing;
// - a save another program holds open for writing is never written: found
//   at the first look, nothing is copied either; found at the look right
//   before the save changes, the copies made stay;
// - a save written in place is written only after the copies are durable;
// - a round that finds the save changed starts over, copies included.
WriteResult SaveWriter::WriteRoad(const MessageBoxFn& ask, const std::function<void()>& storeEdit,
                                  const SaveLock* held, std::optional<FileContent> first) {
    WriteResult result;
    const std::string target = dump_.FileName();
    const std::string caption(kOverwriteCaption);
    const auto declined = [&result] {
        result.outcome = WriteOutcome::Declined;
        result.message.clear();
        return result;
    };
    const auto unchanged = [&result](bool imageReplaced) {
        result.outcome = WriteOutcome::Unchanged;
        result.message = kUnchangedMessage;
        result.imageReplaced = imageReplaced;
        return result;
    };

    // One writer of this save at a time, from the first look at the file to
    // the last sync.
    std::optional<SaveLock> own;
    if (held == nullptr || !held->Held()) {
        own.emplace(SaveLock::Take(target, lockWait_));
        if (own->GetStatus() == SaveLock::Status::Busy) {
            result.outcome = WriteOutcome::Busy;
            result.message = BusyMessage(target);
            return result;
        }
        if (!own->Held()) {
            return Fail(result,
                        platform::FormatText(platform::texts::kFCreateError,
                                             ShownName(platform::LockFolder())),
                        own->Error());
        }
    }
    // Under the lock, once the write is done or failed: what killed writes left.
    const platform::files::LeftoversSweep sweep(target);

    // The save's real location as the lock resolved it: once per write.
    const SaveLock& lock = own ? *own : *held;
    // The image with the edit stored, the same in every round: hashed once,
    // to compare with the file and to remember once written.
    std::optional<std::uint64_t> imageHash;
    std::size_t imageSize = 0;
    // What the player has just answered about the file as it lies now.
    std::optional<ChangedFileAnswer> agreed;
    for (;;) {
        // The file is read once: the guard's state and hash, the .BAK and the
        // history copy all come from these very bytes.
        FileContent now = first ? std::move(*first) : ReadFileContent(target);
        first.reset();
        if (now.status == FileContent::Status::Unreadable) {
            return Fail(result,
                        platform::FormatText(platform::texts::kFOpenError, ShownName(target)),
                        now.error);
        }
        // Larger than any save, or too large for the memory: refused as the load refuses it.
        if (now.status == FileContent::Status::TooLarge) {
            return Fail(result, std::string(platform::texts::kMemoryStreamError), now.error);
        }
        const bool exists = now.status == FileContent::Status::Read;
        // Stored once the save is read: the image to compare with it is known
        // before anything is copied, and a failure goes to the caller with
        // nothing copied or written.
        if (!imageHash) {
            if (storeEdit) {
                storeEdit();
            }
            imageHash = ImageHash();
            imageSize = static_cast<std::size_t>(dump_.GetImageSize());
        }
        // The file holds the image already: nothing to copy, nothing to write.
        if (exists && now.size == imageSize && now.state.hash == *imageHash &&
            (imageSize == 0 || std::memcmp(now.bytes.get(), dump_.ImageBytes(), imageSize) == 0)) {
            Remember(*imageHash, now.state);
            return unchanged(false);
        }
        // A save another program holds open for writing is left to it: it
        // would go on writing into the file replaced. Nothing is copied.
        if (exists) {
            const auto writers = platform::files::WritersOf(now.fd);
            if (writers.Held()) {
                return HeldOpen(result, target, writers.names);
            }
        }
        // Another program may have written or deleted the file since it was
        // loaded; the hash tells even a same-size change within one tick.
        // Where only the changed amounts are to go into the file as it is
        // now, these are the slots.
        std::vector<std::size_t> changedSlots;
        bool amountsOnly = false;
        if (loaded_) {
            if (!exists) {
                if (agreed != ChangedFileAnswer::WriteLoaded &&
                    ask(VanishedQuestion(target), caption, QuestionFlags()) != platform::IDYES) {
                    return declined();
                }
            } else if (agreed) {
                amountsOnly = *agreed == ChangedFileAnswer::WriteAmounts;
            } else if (!remembered_ || !SameContent(*remembered_, now.state)) {
                const ChangedFileAnswer answer = AskChanged(ask, target);
                if (answer == ChangedFileAnswer::Cancel) {
                    return declined();
                }
                amountsOnly = answer == ChangedFileAnswer::WriteAmounts;
            }
        }
        if (amountsOnly) {
            // Only a file the load would take is a save to put amounts into;
            // one larger than any save was refused as it was read.
            if (now.size < static_cast<std::size_t>(kMinimumSaveSize)) {
                return Fail(result, TooShortMessage(target), 0);
            }
            bool differs = false;
            for (std::size_t slot = 0; slot < amounts_.size(); ++slot) {
                const std::int32_t edited = AmountIn(dump_.ImageBytes(), imageSize, slot);
                if (edited != amounts_[slot]) {
                    changedSlots.push_back(slot);
                    differs = differs || AmountIn(now.bytes.get(), now.size, slot) != edited;
                }
            }
            // The file holds every amount changed already: it is what the
            // write would make, and the image becomes it.
            if (!differs) {
                return unchanged(TakeFile(now.bytes.get(), now.size, now.state.hash, now.state));
            }
        }

        result.backUpMade = false;
        result.historyKept = false;
        result.note.clear();
        // A copy put in place is made durable when it goes, whatever ends the
        // round (a failure storeEdit raises too).
        std::optional<platform::files::PreparedReplacement> backUpFile;
        std::optional<PendingCopy> historyCopy;
        if (exists) {
            // A save the user may not write is never replaced.
            int error = 0;
            if (!platform::MayOpenForWriting(target, &error)) {
                return Fail(result,
                            platform::FormatText(platform::texts::kFCreateError, ShownName(target)),
                            error);
            }
            // The .BAK as it lies now: kept in the history before it is
            // replaced, and replaced only while it is still that file. One
            // that cannot be read whole stays as it is.
            FileContent oldBackUp;
            std::optional<KeptContent> replaced;
            // The backup component trims the name; a name that trimming
            // changes gets no .BAK rather than one of another file.
            if (platform::Trim(target) == target) {
                backUp_.SetOrgFileName(target);
                backUp_.SetBackUpFileName("");
                const std::string bak = backUp_.BackUpTarget();
                oldBackUp = bak.empty() ? FileContent{} : LookAtOldBackUp(bak);
                if (oldBackUp.status != FileContent::Status::Unreadable) {
                    platform::files::ExpectedTarget expected;
                    if (oldBackUp.status == FileContent::Status::Read) {
                        expected.file = oldBackUp.identity;
                    }
                    backUpFile =
                        backUp_.PrepareBackUpImage(now.bytes.get(), now.size, now.fd, &expected);
                }
                if (backUpFile && backUpFile->Status() == ReplaceStatus::Done &&
                    oldBackUp.status == FileContent::Status::Read) {
                    replaced = KeptContent{oldBackUp.state, oldBackUp.bytes.get(), oldBackUp.size,
                                           oldBackUp.fd};
                }
            }
            historyCopy.emplace(history_.PrepareKeep(lock.Location(), now.state, now.bytes.get(),
                                                     now.size, now.fd,
                                                     replaced ? &*replaced : nullptr));
            // All synced before any is renamed: each sync finds the journal
            // commit of the one before it done.
            if (backUpFile) {
                backUpFile->Sync();
            }
            historyCopy->Sync();
            // What the .BAK held and the history did not goes in first,
            // durably, before the .BAK changes.
            const bool keptFirst = historyCopy->KeepsReplacedFirst();
            if (keptFirst) {
                result.historyKept = historyCopy->Commit();
                historyCopy->Finish();
            }
            result.backUpMade =
                backUpFile && historyCopy->ReplacedKept() && backUp_.CommitBackUp(*backUpFile);
            if (!keptFirst) {
                result.historyKept = historyCopy->Commit();
            }
            if (!result.backUpMade && !result.historyKept &&
                ask(std::string(kNoBackUpQuestion), caption, QuestionFlags()) != platform::IDYES) {
                return declined();
            }
            if (result.backUpMade != result.historyKept) {
                result.note = result.backUpMade ? kNoHistoryNote : kNoBackUpFileNote;
            }
        }

        // Its copies are made; the replaced save is not held open over the rename.
        now.CloseFile();

        // The copies hold the file as found; the changed amounts go into its
        // bytes, which are then the ones written.
        for (const std::size_t slot : changedSlots) {
            PutAmount(now.bytes.get(), slot, AmountIn(dump_.ImageBytes(), imageSize, slot));
        }
        const std::uint8_t* image = amountsOnly ? now.bytes.get() : dump_.ImageBytes();
        const std::size_t size = amountsOnly ? now.size : imageSize;
        // The hash of the bytes written.
        const std::uint64_t written = amountsOnly ? ContentHash(image, size) : *imageHash;
        platform::files::ExpectedTarget expected;
        if (exists) {
            expected.file = now.state;
            expected.hash = now.state.hash;
        }
        // A rename would make another user's save the writer's, and would
        // leave the other names of a save with several the old content;
        // written in place instead, as also where the folder forbids a new file.
        bool inPlace = exists && (!platform::MayKeepOwner(now.owner) || now.links > 1);
        platform::files::PreparedReplacement save;
        if (!inPlace) {
            save = platform::files::PreparedReplacement::Prepare(
                target, [&](int fd) { return platform::files::WriteAll(fd, image, size); }, -1,
                &expected);
            inPlace = exists && save.Status() == ReplaceStatus::NoTemporary;
        }
        // The copies durable before anything at the save's name changes.
        if (backUpFile) {
            backUpFile->SyncFolder();
        }
        if (historyCopy) {
            historyCopy->Finish();
        }
        int error = 0;
        bool begun = false;
        ReplaceStatus status = ReplaceStatus::NotCreated;
        // Looked at once more right before the save changes: a program that
        // opened it since keeps it, and the new file goes unused.
        const auto heldNow = [&] {
            return exists ? platform::files::WritersOf(target) : platform::files::OpenWriters{};
        };
        if (inPlace) {
            if (const auto writers = heldNow(); writers.Held()) {
                return HeldOpen(result, target, writers.names);
            }
            status = platform::files::OverwriteInPlace(target, image, size, *expected.file, begun,
                                                       &error);
        } else {
            save.Sync();
            if (const auto writers = heldNow(); writers.Held()) {
                return HeldOpen(result, target, writers.names);
            }
            status = save.Commit();
            error = save.Error();
        }
        switch (status) {
        case ReplaceStatus::Done:
            save.SyncFolder();
            // The file written is the one to compare with from now on; where
            // the amounts went into the file as found, the image becomes it.
            if (amountsOnly) {
                result.imageReplaced =
                    TakeFile(image, size, written, StateWithHash(target, written));
            } else {
                Remember(written, StateWithHash(target, written));
            }
            result.outcome = WriteOutcome::Written;
            result.message = kWrittenMessage;
            if (!result.note.empty()) {
                result.message += "\n" + result.note;
            }
            return result;
        case ReplaceStatus::TargetChanged:
            // Written or replaced by another program during the road: its
            // file stays; asked again, and a write starts over, copies included.
            KeepOtherVersion(lock, save.TakeOtherVersion());
            agreed = AskChanged(ask, target);
            if (*agreed == ChangedFileAnswer::Cancel) {
                return declined();
            }
            continue;
        case ReplaceStatus::NotCreated:
        case ReplaceStatus::NoTemporary:
            return Fail(result,
                        platform::FormatText(platform::texts::kFCreateError, ShownName(target)),
                        error);
        case ReplaceStatus::TargetUnreadable:
            // The last look failed: no changed file, no missing one.
            return Fail(result,
                        platform::FormatText(platform::texts::kFOpenError, ShownName(target)),
                        error);
        case ReplaceStatus::NotWritten:
            break;
        }
        return Fail(result,
                    begun ? InPlaceFailedMessage(target)
                          : std::string(platform::texts::kWriteError),
                    error);
    }
}

} // namespace app
