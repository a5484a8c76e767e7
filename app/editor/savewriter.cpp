#include "savewriter.h"

#include "backuphistory.h"
#include "messageflags.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "sysutils.h"

#include <sys/stat.h>

namespace app {

namespace {

// Whether trimming the name keeps naming the same file, so that the .BAK,
// whose component trims the name, is made of the file that is written.
bool TrimNamesTheSameFile(const std::string& name, const std::string& trimmed) {
    if (name == trimmed) {
        return true;
    }
    struct stat a {};
    struct stat b {};
    return ::stat(name.c_str(), &a) == 0 && ::stat(trimmed.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string ChangedOnDiskQuestion(const std::string& fileName) {
    return "ファイル " + fileName +
           " は読み込んだ後にほかのプログラムによって変更されています。上書きしますか？";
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

void SaveWriter::Loaded() {
    loaded_ = true;
    imageHash_ = ImageHash();
    imageSize_ = dump_.GetImageSize();
    remembered_ = StateWithHash(dump_.FileName(), imageHash_);
}

void SaveWriter::Forget() noexcept {
    loaded_ = false;
    remembered_.reset();
}

bool SaveWriter::ImageChanged() const {
    return loaded_ && (dump_.GetImageSize() != imageSize_ || ImageHash() != imageHash_);
}

WriteResult SaveWriter::Write(const AskFn& ask, const std::function<void()>& storeEdit,
                              const SaveLock* /*held*/) {
    WriteResult result;
    const std::string target = dump_.FileName();
    const std::string caption(kOverwriteCaption);

    // Another program may have written the file since it was loaded; the
    // hash tells even a same-size change within one tick of the clock.
    const std::optional<FileState> now = ReadFileState(target);
    if (loaded_ && (!now || !remembered_ || *now != *remembered_)) {
        if (ask(ChangedOnDiskQuestion(target), caption, QuestionFlags()) != platform::IDYES) {
            result.outcome = WriteOutcome::Declined;
            return result;
        }
    }

    // The file as it lies now, into the .BAK and the history; one byte-exact
    // copy is enough. A file that does not exist yet needs none.
    if (Exists(target)) {
        const std::string trimmed = platform::Trim(target);
        if (TrimNamesTheSameFile(target, trimmed)) {
            backUp_.SetOrgFileName(trimmed);
            backUp_.SetBackUpFileName("");
            result.backUpMade = backUp_.BackUp();
        }
        result.historyKept = now && history_.Keep(target, *now);
        if (!result.backUpMade && !result.historyKept &&
            ask(std::string(kNoBackUpQuestion), caption, QuestionFlags()) != platform::IDYES) {
            result.outcome = WriteOutcome::Declined;
            return result;
        }
    }

    if (storeEdit) {
        storeEdit();
    }
    if (!dump_.SaveFile()) {
        result.outcome = WriteOutcome::Failed;
        result.message = dump_.ErrMsg();
        return result;
    }
    Loaded(); // the file written is the one to compare with from now on
    result.outcome = WriteOutcome::Written;
    result.message = kWrittenMessage;
    return result;
}

} // namespace app
