/*
 * Prints one line for each backup copy of a save, in the order ListCopies gives them. Every copy
 * is read again for its amounts, and a copy that yields none still gets its line. JSON lines carry
 * the time in UTC, text lines the local time with its offset, both made from the copy's one time
 * point.
 */
#include "backuphistory.h"
#include "commands.h"
#include "report.h"
#include "savecopies.h"

#include <QDateTime>
#include <QString>

#include <chrono>

namespace cli {

namespace {

QDateTime DateTime(std::chrono::system_clock::time_point time) {
    // The system clock may count finer than Qt does, so the part below a millisecond is cut off.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds);
}

// Local time with its offset from UTC, so that the text names one moment.
std::string LocalTimeText(std::chrono::system_clock::time_point time) {
    const QDateTime local = DateTime(time);
    // Qt's ISO text of a plain local time carries no offset; converting to a fixed offset first
    // makes it end in one, such as +09:00.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

// RFC 3339 in UTC.
std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    return DateTime(time).toUTC().toString(Qt::ISODate).toStdString();
}

} // namespace

int Backups(Report& report, const std::string& save) {
    const app::BackupHistory history = app::BackupHistory::ForUser();
    for (const app::SaveCopy& copy : app::ListCopies(history, save)) {
        // A copy that holds no whole save shows no amounts.
        const std::optional<app::SlotAmounts> amounts = app::ReadSaveSlots(copy.path).amounts;
        if (report.Json()) {
            JsonObject object;
            AddFile(object, save);
            object.String("id", copy.id).String("time", UtcTimeText(copy.time));
            object.Number("size", copy.size);
            for (std::size_t i = 0; i < app::kCompanies.size(); ++i) {
                if (amounts) {
                    object.Number(app::kCompanies[i].key, (*amounts)[i]);
                } else {
                    // The key is written even without an amount, so that each line has the same
                    // members.
                    object.Null(app::kCompanies[i].key);
                }
            }
            report.Result(object);
            continue;
        }
        std::string line =
            copy.id + "\t" + LocalTimeText(copy.time) + "\t" + std::to_string(copy.size);
        for (std::size_t i = 0; i < app::kCompanies.size(); ++i) {
            // The dash holds the column's place, so the tab-separated fields stay aligned.
            line.append("\t").append(amounts ? std::to_string((*amounts)[i]) : "-");
        }
        report.Result(line + "\n");
    }
    return kDone;
}

} // namespace cli
