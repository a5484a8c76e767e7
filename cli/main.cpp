// vcaredit-cli: the four companies' money of a save file from a terminal.
// Parsing and printing live here; reading, converting, checking and writing
// are the editor's, the same as the window's.
#include "filenames.h"
#include "loaddecision.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "sysutils.h"
#include "vcaredit_version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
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
                                 "  2  使い方の誤り、または受け付けられない値";

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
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

// Loads a save as the window does; on a refusal the window's message is
// printed and nothing else happens.
bool Load(components::TQmxFileDump& dump, const std::string& path) {
    const app::LoadDecision decision = app::LoadChosenFile(dump, path, false);
    if (decision.outcome != app::LoadOutcome::Loaded) {
        // An empty name is the open dialog's cancel, which the window passes
        // over in silence; here it is a file that cannot be opened.
        Fail(decision.message.empty() ? platform::FormatText(platform::texts::kFOpenError, path)
                                      : decision.message);
        return false;
    }
    return true;
}

std::string FileName(const QString& argument) {
    return platform::files::FromQtName(argument);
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
            Print(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n");
        } else {
            std::string text = FileName(file) + "\n";
            for (std::size_t i = 0; i < amounts.size(); ++i) {
                text.append(kCompanyNames[i]).append("\t").append(std::to_string(amounts[i]));
                text.append("\n");
            }
            Print(text);
        }
    }
    return result;
}

// The write the window makes: the file on disk copied to its ".BAK", then the
// image saved over it. Without a copy nothing is written, since nobody can be
// asked whether to go on without one.
bool Write(components::TQmxFileDump& dump) {
    components::TQmxBackUpFile backUp(nullptr);
    backUp.SetOrgFileName(platform::Trim(dump.FileName()));
    backUp.SetBackUpFileName("");
    if (!backUp.BackUp()) {
        Fail(backUp.ErrMsg());
        return false;
    }
    if (!dump.SaveFile()) {
        Fail(dump.ErrMsg());
        return false;
    }
    return true;
}

int Set(const QString& file, const std::array<std::optional<QString>, 4>& texts, bool dryRun) {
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

    components::TQmxFileDump dump(nullptr);
    if (!Load(dump, FileName(file))) {
        return kFileFailed;
    }
    const app::SlotAmounts before = app::ReadSlots(dump);
    app::SlotAmounts after = before;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) {
            after[i] = *values[i];
            app::WriteSlot(dump, static_cast<std::int32_t>(i), *values[i]);
        }
    }
    if (!dryRun && !Write(dump)) {
        return kFileFailed;
    }
    std::string text = FileName(file) + "\n";
    for (std::size_t i = 0; i < before.size(); ++i) {
        text.append(kCompanyNames[i]).append("\t").append(std::to_string(before[i]));
        text.append("\t").append(std::to_string(after[i])).append("\n");
    }
    Print(text);
    return kDone;
}

// The command's own options after the command's name.
int RunCommand(const QString& command, const QStringList& rest) {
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
    if (files.size() > 1) {
        return UsageError("SAVE はひとつだけ指定してください。");
    }
    std::array<std::optional<QString>, 4> texts;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        if (parser.isSet(amounts[i])) {
            texts[i] = parser.value(amounts[i]);
        }
    }
    return Set(files.first(), texts, parser.isSet(dryRun));
}

int Run(const QStringList& arguments) {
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
    return RunCommand(command, rest);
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
    const int result = Run(arguments);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        Fail("標準出力に書き込めません。");
        return kFileFailed;
    }
    return result;
}
