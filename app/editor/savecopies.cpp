#include "savecopies.h"

#include "fileops.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "sysutils.h"

#include <sys/stat.h>

namespace app {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::string BackUpFileOf(const std::string& save) {
    // The backup component trims the name it is given; a name that trimming
    // changes would have its .BAK made of another file, so it gets none.
    if (save.empty() || platform::Trim(save) != save) {
        return "";
    }
    components::TQmxBackUpFile backUp(nullptr);
    return backUp.MakeBackUpName(save);
}

std::vector<SaveCopy> ListCopies(const BackupHistory& history, const std::string& save) {
    std::vector<SaveCopy> copies;
    const std::string bak = BackUpFileOf(save);
    struct stat info {};
    if (!bak.empty() && ::stat(bak.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        SaveCopy copy;
        copy.id = kBackUpFileId;
        copy.time = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        copy.size = static_cast<std::int64_t>(info.st_size);
        copy.path = bak;
        copies.push_back(std::move(copy));
    }
    for (const HistoryCopy& kept : history.List(save)) {
        copies.push_back(SaveCopy{kept.id, kept.time, kept.size, kept.path});
    }
    return copies;
}

RestoreResult RestoreCopy(BackupHistory& history, const std::string& save, const std::string& id) {
    if (id != kBackUpFileId) {
        return history.Restore(save, id);
    }
    const std::string bak = BackUpFileOf(save);
    const auto size = bak.empty() ? std::nullopt : platform::RegularFileSize(bak);
    if (!size) {
        return RestoreResult::NoSuchCopy;
    }
    if (*size < kMinimumSaveSize) {
        return RestoreResult::DamagedCopy; // no save ever written leaves so short a copy
    }
    if (Exists(save) && !history.Keep(save)) {
        return RestoreResult::CurrentNotKept;
    }
    components::TQmxBackUpFile backUp(nullptr);
    backUp.SetOrgFileName(save);
    backUp.SetBackUpFileName(bak);
    return backUp.Restore() ? RestoreResult::Restored : RestoreResult::NotWritten;
}

} // namespace app
