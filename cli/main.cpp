// vcaredit-cli: the four companies' money of a save file from a terminal.
// Parsing and printing live here; reading, converting, checking and writing
// are the editor's, the same as the window's.
#include "backuphistory.h"
#include "filenames.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savelock.h"
#include "savewriter.h"
#include "sysutils.h"
#include "vcaredit_version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit codes, as --help and the man page give them.
constexpr int kDone = 0;
constexpr int kFileFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotReported = 3; // written, but the result could not be printed or checked

constexpr std::string_view kProgram = "vcaredit-cli";

// The companies in slot order: the names printed, and the option and JSON key
// of each.
constexpr std::array<std::string_view, 4> kCompanyNames = {"プレイヤー", "ライバル会社1",
                                                           "ライバル会社2", "ライバル会社3"};
constexpr std::array<std::string_view, 4> kCompanyKeys = {"player", "rival1", "rival2", "rival3"};

const char* const kDescription = "セーブデータの所持金を端末から表示・変更します。\n"
                                 "\n"
                                 "コマンド:\n"
                                 "  show SAVE... [--json]     所持金を表示します\n"
                                 "  set SAVE [--player TEXT] [--rival1 TEXT] [--rival2 TEXT]\n"
                                 "      [--rival3 TEXT] [--dry-run]\n"
                                 "                            所持金を書き換えます\n"
                                 "  backups SAVE [--json]     バックアップの一覧を表示します\n"
                                 "  restore SAVE [ID]         バックアップを SAVE に戻します\n"
                                 "                            （ID を省くと .BAK）\n"
                                 "\n"
                                 "終了コード:\n"
                                 "  0  完了\n"
                                 "  1  ファイルを読み込めない・書き込めない・バックアップできない\n"
                                 "  2  使い方の誤り、または受け付けられない値\n"
                                 "  3  書き込んだが、結果を表示・確認できなかった";

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The system's error of the first failed write to standard output.
int outputError = 0;

void Print(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError == 0) {
        outputError = errno;
    }
}

void Fail(std::string_view message) {
    std::string line;
    line.append(kProgram).append(": ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int UsageError(std::string_view message) {
    Fail(message);
    std::string hint = "詳しくは ";
    hint.append(kProgram).append(" --help を見てください。\n");
    std::fwrite(hint.data(), 1, hint.size(), stderr);
    return kUsage;
}

// The usage line of Qt's help names the program by the application's first
// argument; the help is printed under that name whatever path started it.
void PrintHelp(const QCommandLineParser& parser) {
    static char name[] = "vcaredit-cli";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    const QCoreApplication application(argc, argv);
    Print(Utf8(parser.helpText()));
}

QCommandLineOption HelpOption() {
    return QCommandLineOption({"h", "help"}, "この説明を表示します。");
}

// Loads a save as the window does; on a refusal the window's message and the
// system's reason are printed and nothing else happens.
bool Load(components::TQmxFileDump& dump, const std::string& path) {
    const app::LoadDecision decision = app::LoadChosenFile(dump, path, false);
    if (decision.outcome != app::LoadOutcome::Loaded) {
        // An empty name is the open dialog's cancel, which the window passes
        // over in silence; here it is a file that cannot be opened, as the
        // system says of an empty path.
        Fail(decision.message.empty()
                 ? platform::CannotOpenText(path, ENOENT)
                 : platform::WithSystemReason(decision.message, decision.error));
        return false;
    }
    return true;
}

std::string FileName(const QString& argument) {
    return platform::files::FromQtName(argument);
}

void PrintAmounts(const std::string& file, const app::SlotAmounts& amounts) {
    std::string text = file + "\n";
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        text.append(kCompanyNames[i]).append("\t").append(std::to_string(amounts[i])).append("\n");
    }
    Print(text);
}

// One value as JSON text, encoded by QJsonDocument.
std::string JsonText(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString(); // without the array's brackets
}

// An object on one line in the documented form, {"file": "SAVE1.RSM", "player": 1000, ...}:
// a blank after each colon and comma, the keys in the object's (alphabetical) order.
std::string JsonLine(const QJsonObject& object) {
    std::string line = "{";
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (member != object.begin()) {
            line += ", ";
        }
        line += JsonText(member.key()) + ": " + JsonText(member.value());
    }
    return line + "}";
}

int Show(const QStringList& files, bool json) {
    int result = kDone;
    for (const QString& file : files) {
        components::TQmxFileDump dump(nullptr);
        if (!Load(dump, FileName(file))) {
            result = kFileFailed;
            continue;
        }
        const app::SlotAmounts amounts = app::ReadSlots(dump);
        if (json) {
            QJsonObject object{{"file", file}};
            for (std::size_t i = 0; i < amounts.size(); ++i) {
                object.insert(Q(kCompanyKeys[i]), amounts[i]);
            }
            Print(JsonLine(object) + "\n");
        } else {
            PrintAmounts(FileName(file), amounts);
        }
    }
    return result;
}

// The old and the new amount of each company.
std::string AmountsTable(const std::string& file, const app::SlotAmounts& before,
                         const app::SlotAmounts& after) {
    std::string text = file + "\n";
    for (std::size_t i = 0; i < before.size(); ++i) {
        text.append(kCompanyNames[i]).append("\t").append(std::to_string(before[i]));
        text.append("\t").append(std::to_string(after[i])).append("\n");
    }
    return text;
}

int Set(const QString& file, const std::array<std::optional<QString>, 4>& texts, bool dryRun,
        bool& wrote) {
    std::array<std::optional<std::int32_t>, 4> values;
    bool refused = false;
    bool any = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i]) {
            continue;
        }
        any = true;
        const app::CheckedMoney checked = app::CheckMoneyText(Utf8(*texts[i]));
        if (!checked.value) {
            Fail("--" + std::string(kCompanyKeys[i]) + ": " + checked.message);
            refused = true;
        }
        values[i] = checked.value;
    }
    if (refused) {
        return kUsage;
    }
    if (!any) {
        return UsageError("書き換える値がありません（--player、--rival1、--rival2、--rival3）。");
    }

    const std::string save = FileName(file);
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
            Fail(app::BusyMessage(save));
            return kFileFailed;
        case app::SaveLock::Status::Failed:
            Fail(platform::CannotOpenText(save, lock->Error()));
            return kFileFailed;
        }
    }

    components::TQmxFileDump dump(nullptr);
    components::TQmxBackUpFile backUp(nullptr);
    app::BackupHistory history = app::BackupHistory::ForUser();
    app::SaveWriter writer(dump, backUp, history);
    if (!Load(dump, save)) {
        return kFileFailed;
    }
    writer.Loaded();
    const app::SlotAmounts before = app::ReadSlots(dump);
    app::SlotAmounts after = before;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            after[i] = *values[i];
            app::WriteSlot(dump, static_cast<std::int32_t>(i), *values[i]);
        }
    }
    const std::string table = AmountsTable(save, before, after);
    // Amounts equal to the file's own write nothing: no .BAK is turned over
    // and no copy is kept.
    if (dryRun || after == before) {
        Print(dryRun ? table + "（書き込みなし）\n" : table);
        if (after == before) {
            Fail("変更はありません");
        }
        return kDone;
    }

    // The window's road: the changed-file guard, the .BAK and the history,
    // then the write. Where the window would ask, nobody here can answer,
    // so the answer is いいえ and nothing is written.
    std::string asked;
    const app::WriteResult result = writer.Write(
        [&asked](const std::string& text, const std::string&, unsigned) {
            asked = text;
            return platform::IDNO;
        },
        {}, &*lock);
    switch (result.outcome) {
    case app::WriteOutcome::Written:
        break;
    case app::WriteOutcome::Declined:
        Fail(asked + " → いいえ（端末では答えられないため、書き込みませんでした）");
        return kFileFailed;
    case app::WriteOutcome::Busy:
        Fail(result.message.empty() ? app::BusyMessage(save) : result.message);
        return kFileFailed;
    case app::WriteOutcome::Failed:
        Fail(platform::WithSystemReason(result.message, result.error));
        return kFileFailed;
    }
    wrote = true;
    Print(table);
    if (!result.note.empty()) {
        Fail(result.note);
    }
    return kDone;
}

QString TimeText(std::chrono::system_clock::time_point time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Local time with its offset from UTC, so that the text names one moment.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

int Backups(const QString& file, bool json) {
    const std::string save = FileName(file);
    const app::BackupHistory history = app::BackupHistory::ForUser();
    QJsonArray array;
    std::string text;
    for (const app::SaveCopy& copy : app::ListCopies(history, save)) {
        // A copy that holds no whole save shows no amounts.
        const std::optional<app::SlotAmounts> read = app::CopyAmounts(copy.path);
        const bool loaded = read.has_value();
        const app::SlotAmounts amounts = read.value_or(app::SlotAmounts{});
        const QString time = TimeText(copy.time);
        if (json) {
            QJsonObject object{
                {"id", Q(copy.id)}, {"time", time}, {"size", static_cast<qint64>(copy.size)}};
            for (std::size_t i = 0; i < amounts.size(); ++i) {
                object.insert(Q(kCompanyKeys[i]), loaded ? QJsonValue(amounts[i]) : QJsonValue());
            }
            array.append(object);
        } else {
            text.append(copy.id).append("\t").append(Utf8(time)).append("\t");
            text.append(std::to_string(copy.size));
            for (const std::int32_t amount : amounts) {
                text.append("\t").append(loaded ? std::to_string(amount) : "-");
            }
            text.append("\n");
        }
    }
    if (json) {
        text = QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    Print(text);
    return kDone;
}

int Restore(const QString& file, const std::string& id, bool& wrote) {
    const std::string save = FileName(file);
    // RestoreCopy refuses a save that does not exist or cannot be looked at.
    app::BackupHistory history = app::BackupHistory::ForUser();
    int error = 0;
    const app::RestoreResult result =
        app::RestoreCopy(history, save, id, app::kSaveLockWait, &error);
    if (result != app::RestoreResult::Restored) {
        Fail(app::RestoreFailureMessage(result, save, id, error));
        return kFileFailed;
    }
    wrote = true;
    // The save is back; reading it again shows what it holds now.
    components::TQmxFileDump dump(nullptr);
    if (!Load(dump, save)) {
        return kNotReported;
    }
    PrintAmounts(save, app::ReadSlots(dump));
    return kDone;
}

// The command's own options after the command's name.
// wrote tells whether the command wrote a file, whatever it returns.
int RunCommand(const QString& command, const QStringList& rest, bool& wrote) {
    QCommandLineParser parser;
    const QCommandLineOption help = HelpOption();
    parser.addOption(help);
    const QCommandLineOption json("json", "JSON で出力します。");
    const QCommandLineOption dryRun("dry-run",
                                    "書き換えた結果を表示するだけで、ファイルには書き込みません。");
    const std::array<QCommandLineOption, 4> amounts = {
        QCommandLineOption("player", "プレイヤーの所持金（0～99999999）", "TEXT"),
        QCommandLineOption("rival1", "ライバル会社1の所持金（0～99999999）", "TEXT"),
        QCommandLineOption("rival2", "ライバル会社2の所持金（0～99999999）", "TEXT"),
        QCommandLineOption("rival3", "ライバル会社3の所持金（0～99999999）", "TEXT"),
    };
    const QString save = "SAVE";
    if (command == "show") {
        parser.setApplicationDescription("セーブデータごとに、四つの会社の所持金を表示します。");
        parser.addOption(json);
        parser.addPositionalArgument("show", "所持金を表示します。", "show");
        parser.addPositionalArgument(save, "セーブデータのファイル（いくつでも）", "SAVE...");
    } else if (command == "set") {
        parser.setApplicationDescription(
            "所持金を書き換えます。書き込む前に .BAK とバックアップの履歴にコピーを取ります。");
        for (const auto& option : amounts) {
            parser.addOption(option);
        }
        parser.addOption(dryRun);
        parser.addPositionalArgument("set", "所持金を書き換えます。", "set");
        parser.addPositionalArgument(save, "セーブデータのファイル", "SAVE");
    } else if (command == "backups") {
        parser.setApplicationDescription(
            "SAVE の .BAK とバックアップの履歴のコピーを、ID、時刻、サイズ、四つの会社の所持金と"
            "ともに一覧にします。");
        parser.addOption(json);
        parser.addPositionalArgument("backups", "バックアップの一覧を表示します。", "backups");
        parser.addPositionalArgument(save, "セーブデータのファイル", "SAVE");
    } else if (command == "restore") {
        parser.setApplicationDescription(
            "バックアップを SAVE に戻します。戻す前に今の SAVE を履歴に残すので、戻したことも"
            "もう一度 restore で元に戻せます。");
        parser.addPositionalArgument("restore", "バックアップを SAVE に戻します。", "restore");
        parser.addPositionalArgument(save, "セーブデータのファイル", "SAVE");
        parser.addPositionalArgument("ID", "backups が示す ID（省くと .BAK）", "[ID]");
    } else {
        return UsageError("不明なコマンドです: " + Utf8(command));
    }

    if (!parser.parse(QStringList{Q(kProgram), command} + rest)) {
        return UsageError(Utf8(parser.errorText()));
    }
    if (parser.isSet(help)) {
        PrintHelp(parser);
        return kDone;
    }
    QStringList files = parser.positionalArguments();
    files.removeFirst(); // the command
    if (files.isEmpty()) {
        return UsageError("SAVE が指定されていません。");
    }
    if (command == "show") {
        return Show(files, parser.isSet(json));
    }
    if (command == "restore") {
        if (files.size() > 2) {
            return UsageError("restore には SAVE と ID のほかは指定できません。");
        }
        return Restore(files.first(),
                       files.size() == 2 ? Utf8(files.last()) : std::string(app::kBackUpFileId),
                       wrote);
    }
    if (files.size() > 1) {
        return UsageError("SAVE はひとつだけ指定してください。");
    }
    if (command == "backups") {
        return Backups(files.first(), parser.isSet(json));
    }
    std::array<std::optional<QString>, 4> texts;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        if (parser.isSet(amounts[i])) {
            texts[i] = parser.value(amounts[i]);
        }
    }
    return Set(files.first(), texts, parser.isSet(dryRun), wrote);
}

int Run(const QStringList& arguments, bool& wrote) {
    // Only --help and --version come before the command; everything after it
    // is the command's.
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = HelpOption();
    const QCommandLineOption version({"v", "version"}, "バージョンを表示します。");
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument("command", "show、set、backups、restore のどれか",
                                 "command [options] [arguments]");
    if (!parser.parse(arguments)) {
        return UsageError(Utf8(parser.errorText()));
    }
    if (parser.isSet(help)) {
        PrintHelp(parser);
        return kDone;
    }
    if (parser.isSet(version)) {
        Print(std::string(kProgram) + " " + std::string(vcaredit::kVersion) + "\n");
        return kDone;
    }
    QStringList rest = parser.positionalArguments();
    if (rest.isEmpty()) {
        return UsageError("コマンドが指定されていません。");
    }
    const QString command = rest.takeFirst();
    return RunCommand(command, rest, wrote);
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.empty()) {
            arguments.append(QString());
            continue;
        }
        // An argument Qt cannot spell exactly would name another file.
        const std::optional<QString> name = platform::files::ToQtName(argument);
        if (!name) {
            return UsageError("UTF-8 として読めない引数があります。");
        }
        arguments.append(*name);
    }
    bool wrote = false;
    const int result = Run(arguments, wrote);
    if (std::fflush(stdout) != 0 && outputError == 0) {
        outputError = errno;
    }
    if (outputError != 0 || std::ferror(stdout) != 0) {
        Fail(platform::WithSystemReason("標準出力に書き込めません", outputError));
        // Once a file is written, a failure to tell so must not read as
        // "nothing happened".
        return wrote ? kNotReported : kFileFailed;
    }
    return result;
}
