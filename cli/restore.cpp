#include "backuphistory.h"
#include "commands.h"
#include "report.h"
#include "savecopies.h"
#include "savelock.h"
#include "sysutils.h"

#include <string>
#include <vector>

namespace cli {

int Restore(Report& report, const std::string& save, const std::string& id) {
    // RestoreCopy refuses a save that does not exist or cannot be looked at.
    app::BackupHistory history = app::BackupHistory::ForUser();
    int error = 0;
    std::vector<std::string> writers;
    const app::RestoreResult result =
        app::RestoreCopy(history, save, id, app::kSaveLockWait, &error, &writers);
    if (result != app::RestoreResult::Restored) {
        return report.FileFailed(save, app::RestoreFailureMessage(result, save, id, error, writers),
                                 kFileFailed);
    }
    report.Wrote();
    if (report.Json()) {
        JsonObject object;
        AddFile(object, save);
        object.String("restored", id).String("kept", history.LastKept());
        report.Result(object);
        return kDone;
    }
    // The save is back; reading it again shows what it holds now.
    const app::SlotsRead read = app::ReadSaveSlots(save);
    if (!read.amounts) {
        return report.FileFailed(save, platform::WithSystemReason(read.message, read.error),
                                 kNotReported);
    }
    report.Result(AmountsText(save, *read.amounts));
    return kDone;
}

} // namespace cli
