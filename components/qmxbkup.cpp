#include "qmxbkup.h"

#include "fileops.h"
#include "sysutils.h"
#include "wholefile.h"

#include <limits>
#include <string_view>

namespace components {

namespace {

constexpr std::string_view kNoOriginal = "バックアップ対象のファイル名が指定されていません。";
constexpr std::string_view kBackUpFailed = "バックアップ処理でエラーが発生しました。";
constexpr std::string_view kNoRestoreTarget = "復元先のファイル名が指定されていません。";
constexpr std::string_view kNoRestoreSource = "復元もとのファイル名が指定されていません。";
constexpr std::string_view kNoBackUpToDelete = "削除するファイル名が指定されていません。";
constexpr std::string_view kWildcards = "ファイル名にワイルドカードが含まれています。";

constexpr std::string_view kBackUpExtension = ".BAK";
constexpr std::string_view kNamelessBackUp = "~QMXBKUP";

} // namespace

TQmxBackUpFile::TQmxBackUpFile(platform::TComponent* owner, platform::TLeadBytes leadBytes)
    : platform::TComponent(owner), leadBytes_(leadBytes) {}

TQmxBackUpFile::~TQmxBackUpFile() = default;

std::string TQmxBackUpFile::BackUpTarget() {
    const std::string original = platform::Trim(orgFileName_);
    if (original.empty()) {
        errMsg_ = kNoOriginal;
        return "";
    }
    if (platform::Trim(backUpFileName_).empty()) {
        backUpFileName_ = MakeBackUpName(original);
    }
    return platform::Trim(backUpFileName_); // "" when MakeBackUpName has said why
}

bool TQmxBackUpFile::BackUp() {
    const std::string backUp = BackUpTarget();
    if (backUp.empty()) {
        return false;
    }
    const std::string original = platform::Trim(orgFileName_);
    if (!oldBackUpKeeper_) {
        // A save file whose name already ends in ".BAK" is its own backup name;
        // the copy refuses to copy a file onto itself, so it stays untouched.
        if (platform::CopyFileA(original, backUp, false) == 0) {
            errMsg_ = kBackUpFailed;
            return false;
        }
        return true;
    }
    // The file read first, then the older backup kept: it is replaced only
    // while it is still the file kept.
    constexpr int kAttempts = 5;
    // No larger than an image the file image component can hold.
    const platform::files::WholeFile source = platform::files::ReadWholeFile(
        original, kAttempts, std::numeric_limits<std::int32_t>::max());
    platform::files::ExpectedTarget expected;
    if (source.status != platform::files::WholeFile::Status::Read ||
        !oldBackUpKeeper_(original, backUp, expected)) {
        errMsg_ = kBackUpFailed;
        return false;
    }
    auto prepared = PrepareBackUpImage(source.bytes.get(), source.size, source.fd, &expected);
    return prepared && CommitBackUp(*prepared); // its folder is synced as it goes
}

std::optional<platform::files::PreparedReplacement>
TQmxBackUpFile::PrepareBackUpImage(const void* data, std::size_t size, int source,
                                   const platform::files::ExpectedTarget* expected) {
    const std::string backUp = BackUpTarget();
    if (backUp.empty()) {
        return std::nullopt;
    }
    return platform::PrepareImageCopy(data, size, source, backUp, expected);
}

bool TQmxBackUpFile::CommitBackUp(platform::files::PreparedReplacement& backUp) {
    if (backUp.Commit() != platform::files::ReplaceStatus::Done) {
        errMsg_ = kBackUpFailed;
        return false;
    }
    return true;
}

bool TQmxBackUpFile::Restore() {
    const std::string original = platform::Trim(orgFileName_);
    if (original.empty()) {
        errMsg_ = kNoRestoreTarget;
        return false;
    }
    const std::string backUp = platform::Trim(backUpFileName_);
    if (backUp.empty()) {
        errMsg_ = kNoRestoreSource;
        return false;
    }
    if (platform::CopyFileA(backUp, original, false) == 0) {
        errMsg_ = kRestoreFailed;
        return false;
    }
    return true;
}

bool TQmxBackUpFile::DeleteBackUp() {
    const std::string backUp = platform::Trim(backUpFileName_);
    if (backUp.empty()) {
        errMsg_ = kNoBackUpToDelete;
        return false;
    }
    // A backup that is missing or cannot be deleted is not reported.
    static_cast<void>(platform::DeleteFileA(backUp));
    return true;
}

std::string TQmxBackUpFile::MakeBackUpName(const std::string& path) {
    const platform::TPathParts parts = platform::SplitPath(path, leadBytes_);
    if (parts.wildcards) {
        errMsg_ = kWildcards;
        return "";
    }
    // A path cut at the splitter's limits would give the name of some other
    // file, which the backup would then replace.
    if (parts.drive + parts.directory + parts.name + parts.extension != path) {
        errMsg_ = kBackUpFailed;
        return "";
    }
    std::string name = parts.drive + parts.directory + parts.name;
    if (name.empty()) {
        name = kNamelessBackUp;
    }
    name += kBackUpExtension;
    return name;
}

} // namespace components
