#include "commands.h"
#include "report.h"
#include "sysutils.h"

namespace cli {

int Show(Report& report, const std::vector<std::string>& files) {
    int result = kDone;
    for (const std::string& file : files) {
        const app::SlotsRead read = app::ReadSaveSlots(file);
        if (!read.amounts) {
            result =
                Worst(result,
                      report.FileFailed(file, platform::WithSystemReason(read.message, read.error),
                                        kFileFailed));
            continue;
        }
        if (report.Json()) {
            JsonObject object;
            AddFile(object, file);
            AddAmounts(object, *read.amounts);
            report.Result(object);
        } else {
            report.Result(AmountsText(file, *read.amounts));
        }
    }
    return result;
}

} // namespace cli
