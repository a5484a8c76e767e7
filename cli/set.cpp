#include "backuphistory.h"
#include "commands.h"
#include "filenames.h"
#include "fileops.h"
#include "filestate.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "report.h"
#include "savelock.h"
#include "savewriter.h"
#include "sysutils.h"
#include "text.h"
#include "wholefile.h"

#include <cerrno>
#include <limits>
#include <optional>

namespace cli {

namespace {

// How much of a refused text a message repeats.
constexpr std::size_t kEchoedCharacters = 20;

bool AllDigits(std::string_view digits, bool hexadecimal) {
    if (digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!decimal && !(hexadecimal && hex)) {
            return false;
        }
    }
    return true;
}

// Whether a trimmed text has one of the forms the money field converts
// (decimal with a sign, or hexadecimal after "$", "x" or "0x"), whatever its size.
bool NumberForm(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return AllDigits(text.substr(2), true);
    }
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        return AllDigits(text.substr(1), true);
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        text.remove_prefix(1);
    }
    return AllDigits(text, false);
}

// Loads a save as the window does; the refusal's message with the system's
// reason, or "" once loaded.
std::string Load(components::TQmxFileDump& dump, const std::string& path) {
    const app::LoadDecision decision = app::LoadChosenFile(dump, path, false);
    if (decision.outcome == app::LoadOutcome::Loaded) {
        return "";
    }
    // An empty name is the open dialog's cancel, which the window passes over
    // in silence; here it is a file that cannot be opened, as the system says
    // of an empty path.
    return decision.message.empty() ? platform::CannotOpenText(path, ENOENT)
                                    : platform::WithSystemReason(decision.message, decision.error);
}

// The save read whole, when it holds one that a load takes; none for anything
// else, which the load then refuses with its own reason.
std::optional<app::FileContent> ReadWholeSave(const std::string& path) {
    const auto size = platform::RegularFileSize(path);
    if (!size || *size < app::kMinimumSaveSize ||
        *size > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    app::FileContent read = app::ReadFileContent(path);
    if (read.status != app::FileContent::Status::Read ||
        read.size < static_cast<std::size_t>(app::kMinimumSaveSize)) {
        return std::nullopt;
    }
    return read;
}

// The old and the new amount of each company.
std::string AmountsTable(const std::string& file, const app::SlotAmounts& before,
                         const app::SlotAmounts& after) {
    std::string text = platform::files::ShownName(file) + "\n";
    for (std::size_t i = 0; i < before.size(); ++i) {
        text.append(app::kCompanies[i].caption).append("\t").append(std::to_string(before[i]));
        text.append("\t").append(std::to_string(after[i])).append("\n");
    }
    return text;
}

struct Written {
    bool written = false;
    bool bak = false;
    bool history = false;
};

void PrintOutcome(Report& report, const std::string& file, const app::SlotAmounts& before,
                  const app::SlotAmounts& after, const Written& written, bool dryRun) {
    if (report.Json()) {
        JsonObject object;
        AddFile(object, file);
        object.Object("old", AmountsObject(before)).Object("new", AmountsObject(after));
        object.Bool("written", written.written).Bool("bak", written.bak);
        object.Bool("history", written.history);
        report.Result(object);
        return;
    }
    const std::string table = AmountsTable(file, before, after);
    report.Result(dryRun ? table + "（書き込みなし）\n" : table);
}

using Values = std::array<std::optional<std::int32_t>, app::kCompanies.size()>;

int SetOne(Report& report, const std::string& save, const Values& values, bool dryRun) {
    // A file larger than any save is refused by its size, as show refuses it,
    // before anything reads it; one past the load's own bound the load refuses.
    if (const auto size = platform::RegularFileSize(save);
        size && *size > app::kLargestSaveSize &&
        *size <= std::numeric_limits<std::int32_t>::max()) {
        return report.FileFailed(
            save,
            platform::WithSystemReason(std::string(platform::texts::kMemoryStreamError), EFBIG),
            kFileFailed);
    }
    // The lock is held from before the read until after the write, so that
    // runs on one save go one after the other and each reads what the one
    // before wrote. A dry run writes nothing and waits for nobody.
    std::optional<app::SaveLock> lock;
    if (!dryRun) {
        lock.emplace(app::SaveLock::Take(save));
        switch (lock->GetStatus()) {
        case app::SaveLock::Status::Held:
            break;
        case app::SaveLock::Status::Busy:
            return report.FileFailed(save, app::BusyMessage(save), kFileFailed);
        case app::SaveLock::Status::Failed:
            return report.FileFailed(save, platform::CannotOpenText(save, lock->Error()),
                                     kFileFailed);
        }
    }

    components::TQmxFileDump dump(nullptr);
    components::TQmxBackUpFile backUp(nullptr);
    app::BackupHistory history = app::BackupHistory::ForUser();
    app::SaveWriter writer(dump, backUp, history);
    // Under the lock the save is read once: the image is loaded from these
    // bytes, and the write's guard and copies take them too.
    std::optional<app::FileContent> read;
    if (lock) {
        read = ReadWholeSave(save);
        if (read && dump.LoadImage(read->bytes.get(), read->size)) {
            dump.SetFileName(save);
            writer.Loaded(read->state);
        } else {
            read.reset();
        }
    }
    if (!read) {
        if (const std::string refused = Load(dump, save); !refused.empty()) {
            return report.FileFailed(save, refused, kFileFailed);
        }
        writer.Loaded();
    }
    const app::SlotAmounts before = app::ReadSlots(dump);
    app::SlotAmounts after = before;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            after[i] = *values[i];
            app::WriteSlot(dump, static_cast<std::int32_t>(i), *values[i]);
        }
    }
    // Amounts equal to the file's own write nothing: no .BAK is turned over
    // and no copy is kept.
    if (dryRun || after == before) {
        PrintOutcome(report, save, before, after, {}, dryRun);
        if (after == before) {
            report.Info("変更はありません");
        }
        return kDone;
    }

    // The window's road: the changed-file guard, the .BAK and the history,
    // then the write. Where the window would ask, nobody here can answer,
    // so the answer is いいえ and nothing is written.
    std::string asked;
    const app::MessageBoxFn answerNo = [&asked](const std::string& text, const std::string&,
                                                unsigned) {
        asked = text;
        return platform::IDNO;
    };
    const app::WriteResult result = read ? writer.Write(answerNo, {}, *lock, std::move(*read))
                                         : writer.Write(answerNo, {}, &*lock);
    switch (result.outcome) {
    case app::WriteOutcome::Written:
        break;
    case app::WriteOutcome::Unchanged:
        // The file holds these amounts already: nothing was copied or written.
        PrintOutcome(report, save, before, after, {}, false);
        report.Info("変更はありません");
        return kDone;
    case app::WriteOutcome::Declined:
        return report.FileFailed(
            save, asked + " → いいえ（端末では答えられないため、書き込みませんでした）",
            kFileFailed);
    case app::WriteOutcome::Busy:
        return report.FileFailed(
            save, result.message.empty() ? app::BusyMessage(save) : result.message, kFileFailed);
    case app::WriteOutcome::HeldOpen:
        return report.FileFailed(save, result.message, kFileFailed);
    case app::WriteOutcome::Failed:
        return report.FileFailed(save, platform::WithSystemReason(result.message, result.error),
                                 kFileFailed);
    }
    report.Wrote();
    PrintOutcome(report, save, before, after, {true, result.backUpMade, result.historyKept}, false);
    if (!result.note.empty()) {
        report.Warning(result.note);
    }
    return kDone;
}

} // namespace

app::CheckedMoney CheckAmount(std::string_view text) {
    app::CheckedMoney checked = app::CheckMoneyText(text);
    if (checked.value || checked.message == app::kRangeMessage) {
        return checked;
    }
    const std::string trimmed = platform::Trim(text);
    if (NumberForm(platform::Trim(app::HalfWidthMoneyText(trimmed)))) {
        // Too large for the conversion, and so far outside the range.
        checked.message = app::kRangeMessage;
    } else if (Shortened(trimmed, kEchoedCharacters) != trimmed) {
        checked.message = platform::EscapedFailureText(platform::EConvertError(platform::FormatText(
            platform::texts::kInvalidInteger, Shortened(trimmed, kEchoedCharacters))));
    }
    return checked;
}

int Set(Report& report, const std::vector<std::string>& files, const AmountTexts& texts,
        bool dryRun) {
    Values values;
    bool refused = false;
    bool any = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i]) {
            continue;
        }
        any = true;
        const app::CheckedMoney checked = CheckAmount(*texts[i]);
        if (!checked.value) {
            report.Warning("--" + std::string(app::kCompanies[i].key) + ": " + checked.message);
            refused = true;
        }
        values[i] = checked.value;
    }
    if (refused) {
        return kUsage;
    }
    if (!any) {
        return report.UsageError(
            "書き換える値がありません（--player、--rival1、--rival2、--rival3）。");
    }
    // Each save's buffers are of the same size as the last one's.
    platform::files::KeepFreedMemoryForTheNextFile();
    int result = kDone;
    for (const std::string& save : files) {
        result = Worst(result,
                       OneFile(report, save, [&] { return SetOne(report, save, values, dryRun); }));
    }
    return result;
}

} // namespace cli
