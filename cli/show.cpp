/*
 * Prints the amounts of the given saves in order, each as one JSON line or a block of text, as the
 * report's mode asks. A save that cannot be read is reported and skipped, and Worst folds its code
 * into the exit code while the rest go on.
 */
#include "commands.h"
#include "report.h"
#include "sysutils.h"

namespace cli {

int Show(Report& report, std::span<const std::string> files) {
    int result = kDone;
    std::string text; // one buffer for every file's result
    for (const std::string& file : files) {
        const app::SlotsRead read = app::ReadSaveSlots(file);
        if (!read.amounts) {
            result =
                Worst(result,
                      report.FileFailed(file, platform::WithSystemReason(read.message, read.error),
                                        kFileFailed));
            continue;
        }
        // The buffer is shared, so without this a result would repeat those before it.
        text.clear();
        if (report.Json()) {
            JsonObject object;
            AddFile(object, file);
            AddAmounts(object, *read.amounts);
            object.AppendLine(text);
        } else {
            AppendAmountsText(text, file, *read.amounts);
        }
        report.Result(text);
    }
    return result;
}

} // namespace cli
