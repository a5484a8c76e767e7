#pragma once

#include "classes.h"
#include "pathsplit.h"
#include "savefile.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace components {

// The text Restore leaves in ErrMsg when the copy back fails.
inline constexpr std::string_view kRestoreFailed = "復元処理でエラーが発生しました。";

// Makes a backup copy of a file before it is overwritten, copies the backup
// back, deletes it, and derives a backup name by giving the file's own path
// the extension ".BAK". Operations return false on failure and leave the
// failure's text in ErrMsg. They work on the names with blanks and control
// characters trimmed from both ends; the stored names stay as set.
class TQmxBackUpFile : public platform::TComponent {
public:
    // leadBytes tells how paths are read into characters when a name is derived.
    explicit TQmxBackUpFile(platform::TComponent* owner,
                            platform::TLeadBytes leadBytes = platform::TLeadBytes::SingleByte());
    ~TQmxBackUpFile() override;

    [[nodiscard]] const std::string& OrgFileName() const noexcept { return orgFileName_; }
    void SetOrgFileName(std::string value) { orgFileName_ = std::move(value); }
    [[nodiscard]] const std::string& BackUpFileName() const noexcept { return backUpFileName_; }
    void SetBackUpFileName(std::string value) { backUpFileName_ = std::move(value); }
    [[nodiscard]] const std::string& ErrMsg() const noexcept { return errMsg_; }
    void SetErrMsg(std::string value) { errMsg_ = std::move(value); }

    // Asked before BackUp replaces the backup backUp of original: true when
    // what lies there may go (it is kept elsewhere now, or there is nothing),
    // with expected set to the file found there (none when there was none);
    // false keeps it as it is, and the backup fails.
    using OldBackUpKeeper =
        std::function<bool(const std::string& original, const std::string& backUp,
                           platform::files::ExpectedTarget& expected)>;
    void SetOldBackUpKeeper(OldBackUpKeeper keeper) { oldBackUpKeeper_ = std::move(keeper); }

    // Copies OrgFileName to BackUpFileName, replacing an older backup. An
    // empty BackUpFileName is first set to the name derived from OrgFileName.
    // With an OldBackUpKeeper the older backup is handed to it first, and
    // replaced only while it is still the file it kept.
    [[nodiscard]] bool BackUp();
    // The same backup made from the file's content already read (the size
    // bytes at data, read through the open descriptor source of OrgFileName),
    // in the phases of a durable replacement, for a caller that makes other
    // copies alongside and lets their syncs overlap: the backup prepared, or
    // none with ErrMsg set when there is no backup name. The
    // caller may sync it, commits it with CommitBackUp and syncs its folder
    // (or lets it go, which syncs the folder of a committed one). With
    // expected, the backup replaced must still be that file at the commit.
    [[nodiscard]] std::optional<platform::files::PreparedReplacement>
    PrepareBackUpImage(const void* data, std::size_t size, int source,
                       const platform::files::ExpectedTarget* expected = nullptr);
    // Puts the prepared backup in place; false, with ErrMsg set, when it
    // failed in any phase.
    [[nodiscard]] bool CommitBackUp(platform::files::PreparedReplacement& backUp);
    // Copies BackUpFileName over OrgFileName.
    [[nodiscard]] bool Restore();
    // Deletes BackUpFileName; true whenever a name is given, deleted or not.
    [[nodiscard]] bool DeleteBackUp();
    // The path with its extension replaced by ".BAK" ("~QMXBKUP.BAK" when no
    // drive, folder or name is left). "" with ErrMsg set when the final
    // component holds a wildcard, or when the path is too long to be split
    // whole (the name would then lead somewhere else than beside the file).
    [[nodiscard]] std::string MakeBackUpName(const std::string& path);
    // The trimmed backup name the operations use, derived when empty; "" with
    // ErrMsg set when there is none.
    [[nodiscard]] std::string BackUpTarget();

private:
    std::string orgFileName_;
    std::string backUpFileName_;
    std::string errMsg_;
    platform::TLeadBytes leadBytes_;
    OldBackUpKeeper oldBackUpKeeper_;
};

} // namespace components
