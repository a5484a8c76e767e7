/*
 * Finds, lists and puts back the copies kept of one save: the .BAK beside it and those a
 * BackupHistory holds. ListCopies gives the ids that RestoreCopy accepts, and
 * RestoreFailureMessage turns the result, error and writers of a restore into the text to show.
 * PutBackCopy does the work under the save's lock, and for the .BAK it checks both files, keeps
 * the current save in the history and only then replaces it.
 */
#include "savecopies.h"

#include "filenames.h"
#include "fileops.h"
#include "loaddecision.h"
#include "moneyslots.h"
#include "openholders.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savefile.h"
#include "savewriter.h"
#include "sysutils.h"
#include "wholefile.h"

#include <cerrno>
#include <new>
#include <optional>

namespace app {

std::string BackUpFileOf(const std::string& save) {
    // The backup component trims the name it is given; a name that trimming
    // changes would have its .BAK made of another file, so it gets none.
    if (save.empty() || platform::Trim(save) != save) {
        return "";
    }
    // The name comes from the backup component itself, so it follows the component's own rule
    // rather than a second one kept here.
    components::TQmxBackUpFile backUp(nullptr);
    return backUp.MakeBackUpName(save);
}

FileContent ReadOldBackUp(const std::string& bak) {
    return ReadFileContent(bak, kLargestSaveSize);
}

FileContent LookAtOldBackUp(const std::string& bak) {
    return HashFileContent(bak, kLargestSaveSize);
}

components::TQmxBackUpFile::OldBackUpKeeper KeepOldBackUpsIn(BackupHistory& history) {
    // The keeper holds history by reference, so the history must outlive it.
    return [&history](const std::string& original, const std::string& bak,
                      platform::files::ExpectedTarget& expected) {
        const FileContent old = ReadOldBackUp(bak);
        // Cleared first so that nothing the caller left there survives the early returns; only a
        // .BAK read whole sets it.
        expected.file.reset();
        if (old.status == FileContent::Status::Missing) {
            return true;
        }
        // TooLarge ends here as well as Unreadable: a .BAK whose bytes were not obtained cannot be
        // kept.
        if (old.status != FileContent::Status::Read) {
            return false;
        }
        expected.file = old.identity;
        return history.KeepReplaced(original,
                                    KeptContent{old.state, old.bytes.get(), old.size, old.fd});
    };
}

std::vector<SaveCopy> ListCopies(const BackupHistory& history, const std::string& save) {
    std::vector<SaveCopy> copies;
    const std::string bak = BackUpFileOf(save);
    const auto found = bak.empty() ? std::nullopt : platform::files::RegularFileAt(bak);
    if (found) {
        SaveCopy copy;
        copy.id = kBackUpFileId;
        // Seconds and nanoseconds add up to nanoseconds, 10 s and 500000000 ns giving 10.5 s; the
        // cast is needed because the system clock may tick more coarsely, and it drops what is
        // finer than a tick.
        copy.time = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(found->mtimeSeconds) +
                std::chrono::nanoseconds(found->mtimeNanoseconds)));
        copy.size = found->size;
        copy.path = bak;
        copies.push_back(std::move(copy));
    }
    for (const HistoryCopy& kept : history.List(save)) {
        copies.push_back(SaveCopy{kept.id, kept.time, kept.size, kept.path});
    }
    return copies;
}

namespace {

// A read whole that found the file larger than any save, or no memory for it.
bool TooLarge(const FileContent& content) noexcept {
    return content.status == FileContent::Status::TooLarge;
}

RestoreResult PutBackCopy(BackupHistory& history, const std::string& save, const std::string& id,
                          std::chrono::milliseconds wait, int* error,
                          std::vector<std::string>* writers) {
    // On the .BAK road, results returned without this helper (Busy, NoSuchCopy, DamagedCopy,
    // HeldOpen) leave *error as the caller set it.
    const auto failed = [error](RestoreResult result, int reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return result;
    };
    // A save another program holds open for writing is left to it.
    const auto heldOpen = [writers](platform::files::OpenWriters found) {
        if (found.Held() && writers != nullptr) {
            *writers = std::move(found.names);
        }
        return found.Held();
    };
    // Taken before the id is looked at, so that both the history's restore and the .BAK's run
    // under it until the function returns.
    const SaveLock lock = SaveLock::Take(save, wait);
    if (lock.GetStatus() == SaveLock::Status::Busy) {
        return RestoreResult::Busy;
    }
    if (!lock.Held()) {
        return failed(RestoreResult::NotWritten, lock.Error());
    }
    // A copy of the history is restored wholly by the history, which also supplies the error and
    // the writers; the steps further down serve the .BAK alone.
    if (id != kBackUpFileId) {
        const RestoreResult result = history.Restore(save, id);
        if (result == RestoreResult::HeldOpen && writers != nullptr) {
            *writers = history.LastWriters();
        }
        return result == RestoreResult::Restored ? result : failed(result, history.LastError());
    }
    // What writes killed in the middle left beside the save goes when this one is done.
    const platform::files::LeftoversSweep sweep(save);

    // The save as it lies now, read once: its copy in the history comes from
    // these bytes, and the replacement checks that it is still this file.
    FileContent current = ReadFileContent(save);
    if (TooLarge(current)) {
        return failed(RestoreResult::TooLarge, current.error);
    }
    if (current.status != FileContent::Status::Read) {
        return failed(current.status == FileContent::Status::Missing ? RestoreResult::NoSave
                                                                     : RestoreResult::Unreadable,
                      current.error);
    }
    const std::string bak = BackUpFileOf(save);
    if (bak.empty()) {
        return RestoreResult::NoSuchCopy;
    }
    const FileContent copy = ReadFileContent(bak);
    if (copy.status == FileContent::Status::Missing) {
        return RestoreResult::NoSuchCopy;
    }
    if (TooLarge(copy)) {
        return failed(RestoreResult::TooLarge, copy.error);
    }
    if (copy.status != FileContent::Status::Read) {
        return failed(RestoreResult::Unreadable, copy.error);
    }
    // The last slot begins at 2448612 and takes 4 bytes, so a .BAK of 2448615 bytes is refused and
    // one of 2448616 passes.
    if (copy.size < static_cast<std::size_t>(kMinimumSaveSize)) {
        return RestoreResult::DamagedCopy; // no save ever written leaves so short a copy
    }
    // Device and inode together identify a file whatever its path, so a .BAK that is a link to the
    // save is recognised here.
    if (copy.state.device == current.state.device && copy.state.inode == current.state.inode) {
        return RestoreResult::NoSuchCopy; // the .BAK is the save itself
    }
    // Asked before Keep, so that a restore refused here adds no copy to the history.
    if (heldOpen(platform::files::WritersOf(current.fd))) {
        return RestoreResult::HeldOpen;
    }
    // Must succeed before the replacement, otherwise the present content of the save would be lost
    // with no way to undo the restore.
    if (!history.Keep(save, current.state, current.bytes.get(), current.size, current.fd)) {
        return failed(RestoreResult::CurrentNotKept, history.LastError());
    }
    platform::files::ExpectedTarget expected;
    expected.file = current.state;
    int reason = 0;
    // Writes from the bytes already in memory, so what lands in the save is exactly the content
    // checked above, even if the .BAK has changed since.
    const auto write = [&](int fd) {
        return platform::files::WriteAll(fd, copy.bytes.get(), copy.size);
    };
    // Asked again, now by path, because a program may have opened the save while Keep ran; a
    // refusal at this point can leave the new history copy behind.
    if (heldOpen(platform::files::WritersOf(save))) {
        return RestoreResult::HeldOpen;
    }
    return platform::files::ReplaceFile(save, write, -1, &expected, &reason) ==
                   platform::files::ReplaceStatus::Done
               ? RestoreResult::Restored
               : failed(RestoreResult::NotWritten, reason);
}

} // namespace

RestoreResult RestoreCopy(BackupHistory& history, const std::string& save, const std::string& id,
                          std::chrono::milliseconds wait, int* error,
                          std::vector<std::string>* writers) {
    // Only a lack of memory becomes a result; other exceptions pass through to the caller.
    try {
        return PutBackCopy(history, save, id, wait, error, writers);
    } catch (const std::bad_alloc&) {
        // Nothing is replaced before the last step: the save is as it was.
        if (error != nullptr) {
            *error = ENOMEM;
        }
        return RestoreResult::TooLarge;
    }
}

std::optional<SlotAmounts> CopyAmounts(const std::string& path) {
    // One larger than any save is no save: looked at by its size, unread.
    if (const auto size = platform::RegularFileSize(path); size && *size > kLargestSaveSize) {
        return std::nullopt;
    }
    components::TQmxFileDump dump(nullptr);
    // ReadSlots gives 0 for a slot past the image's end, so without this check a file that failed
    // to load could pass for one with no money.
    if (LoadChosenFile(dump, path, false).outcome != LoadOutcome::Loaded) {
        return std::nullopt;
    }
    return ReadSlots(dump);
}

std::string RestoreFailureMessage(RestoreResult result, const std::string& save,
                                  const std::string& id, int error,
                                  const std::vector<std::string>& writers) {
    const std::string shown = platform::files::ShownName(save);
    switch (result) {
    case RestoreResult::Restored:
        return "";
    case RestoreResult::NoSuchCopy:
        return id == kBackUpFileId
                   ? "ファイル " + shown + " の .BAK はありません。"
                   : "ファイル " + shown + " のバックアップ " + id + " はありません。";
    case RestoreResult::DamagedCopy:
        return "バックアップ " + id + " は壊れています。何も変更していません。";
    case RestoreResult::CurrentNotKept:
        return platform::WithSystemReason(
            "ファイル " + shown + " をバックアップの履歴に残せないため、何も変更していません。",
            error);
    case RestoreResult::NoSave:
        // With no error recorded, ENOENT stands in, so that the text still gives a reason for the
        // absent save.
        return platform::CannotOpenText(save, error != 0 ? error : ENOENT);
    case RestoreResult::Unreadable:
        return platform::CannotOpenText(save, error);
    case RestoreResult::Busy:
        return BusyMessage(save);
    case RestoreResult::HeldOpen:
        return HeldOpenMessage(save, writers);
    case RestoreResult::NotWritten:
        return platform::WithSystemReason(std::string(components::kRestoreFailed), error);
    // Serves both a file over the size limit and a lack of memory; the system's reason tells them
    // apart.
    case RestoreResult::TooLarge:
        return platform::WithSystemReason(std::string(platform::texts::kMemoryStreamError), error);
    }
    // A result that matches no case gets the same text as NotWritten.
    return platform::WithSystemReason(std::string(components::kRestoreFailed), error);
}

} // namespace app
