#include "loaddecision.h"

#include "filenames.h"
#include "fileops.h"
#include "moneyslots.h"
#include "qmxfileio.h"

namespace app {

std::string TooShortMessage(const std::string& fileName) {
    return "ファイル " + platform::files::ShownName(fileName) +
           " はセーブデータではありません（サイズが足りません）。";
}

LoadDecision LoadChosenFile(components::TQmxFileDump& dump, const std::string& chosen,
                            bool loadedBefore, const FileSizeQuery& sizeOf) {
    // A cancel asks for nothing: nothing is shown and nothing changes.
    if (chosen.empty()) {
        LoadDecision decision;
        decision.outcome = LoadOutcome::Cancelled;
        decision.loaded = loadedBefore;
        return decision;
    }
    const std::string previous = dump.FileName();
    const auto failed = [&](LoadOutcome outcome, std::string message, bool imageLost, int error) {
        LoadDecision decision;
        decision.outcome = outcome;
        decision.loaded = loadedBefore && !imageLost;
        decision.message = std::move(message);
        decision.error = error;
        if (loadedBefore) {
            dump.SetFileName(previous);
        } else {
            decision.statusText = chosen;
        }
        return decision;
    };

    if (const auto size = sizeOf(chosen); size && *size < kMinimumSaveSize) {
        dump.SetFileName(chosen);
        return failed(LoadOutcome::Refused, TooShortMessage(chosen), false, 0);
    }
    const std::int32_t sizeBefore = dump.GetImageSize();
    dump.SetFileName(chosen);
    const bool ok = dump.LoadFile();
    if (ok && dump.GetImageSize() >= kMinimumSaveSize) {
        LoadDecision decision;
        decision.outcome = LoadOutcome::Loaded;
        decision.loaded = true;
        decision.statusText = chosen;
        return decision;
    }
    // The image no longer holds the loaded file (the read failed after the old
    // one was dropped, or the file shrank since it was looked at): nothing may
    // be written back.
    const bool imageLost = ok || dump.GetImageSize() != sizeBefore;
    return failed(imageLost ? LoadOutcome::ImageLost : LoadOutcome::Refused,
                  ok ? TooShortMessage(chosen) : dump.ErrMsg(), imageLost,
                  ok ? 0 : dump.LastError());
}

LoadDecision LoadChosenFile(components::TQmxFileDump& dump, const std::string& chosen,
                            bool loadedBefore) {
    return LoadChosenFile(dump, chosen, loadedBefore, platform::RegularFileSize);
}

} // namespace app
