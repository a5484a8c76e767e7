#include "commands.h"
#include "report.h"
#include "sysutils.h"

namespace cli {

namespace {

// One file's amounts, printed through text, a buffer every file reuses.
int ShowOne(Report& report, const std::string& file, std::string& text) {
    const app::SlotsRead read = app::ReadSaveSlots(file);
    if (!read.amounts) {
        return report.FileFailed(file, platform::WithSystemReason(read.message, read.error),
                                 kFileFailed);
    }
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
    return kDone;
}

} // namespace

int Show(Report& report, std::span<const std::string> files) {
    int result = kDone;
    std::string text; // one buffer for every file's result
    for (const std::string& file : files) {
        result = Worst(result, OneFile(report, file, [&] { return ShowOne(report, file, text); }));
    }
    return result;
}

} // namespace cli
