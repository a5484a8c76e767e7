#include "run.h"

#include "commands.h"
#include "parsertexts.h"
#include "report.h"
#include "savecopies.h"
#include "sysutils.h"
#include "text.h"
#include "vcaredit_version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>

namespace cli {

namespace {

// For views of UTF-8 text; the size is passed because a view need not end in a zero.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::string_view kCopyright = "Copyright (c) vcaredit developers; MIT License";

const char* const kDescription =
    "セーブデータの所持金を端末から表示・変更します。\n"
    "\n"
    "コマンド:\n"
    "  show SAVE...             所持金を表示します\n"
    "  set [options] SAVE...    所持金を書き換えます\n"
    "      [--player TEXT] [--rival1 TEXT] [--rival2 TEXT] [--rival3 TEXT] [--dry-run]\n"
    "  backups SAVE             バックアップの一覧を表示します\n"
    "  restore SAVE [ID]        バックアップを SAVE に戻します（ID を省くと .BAK）\n"
    "  help [COMMAND]           COMMAND の使い方を表示します\n"
    "\n"
    "--json と -q はコマンドの前にも後にも置けます。\n"
    "\n"
    "終了コード（ファイルがいくつもあるときは、そのうちいちばん大きいもの）:\n"
    "  0  完了\n"
    "  1  ファイルを読み込めない・書き込めない・バックアップできない\n"
    "  2  使い方の誤り、または受け付けられない値\n"
    "  3  書き込んだが、結果を表示・確認できなかった";

enum class Command { Show, Set, Backups, Restore };

// The arguments text serves the usage line only. How many arguments a command accepts is checked
// in RunCommand, so the two must be changed together.
struct CommandInfo {
    Command command;
    std::string_view name;
    std::string_view arguments; // as the usage line shows them
    const char* description;
};

// help has no row, as Run handles it before the lookup; "help help" therefore ends as an unknown
// command.
constexpr std::array<CommandInfo, 4> kCommands = {{
    {Command::Show, "show", "SAVE...", "セーブデータごとに、四つの会社の所持金を表示します。"},
    {Command::Set, "set", "SAVE...",
     "所持金を書き換えます。セーブデータごとに、書き込む前に .BAK とバックアップの履歴に"
     "コピーを取ります。"},
    {Command::Backups, "backups", "SAVE",
     "SAVE の .BAK とバックアップの履歴のコピーを、ID、時刻、サイズ、四つの会社の所持金と"
     "ともに一覧にします。"},
    {Command::Restore, "restore", "SAVE [ID]",
     "バックアップを SAVE に戻します。戻す前に今の SAVE を履歴に残すので、戻したことも"
     "もう一度 restore で元に戻せます。"},
}};

// The match is exact. The pointer is into the constant table, so it stays valid for the whole run;
// null means no such command.
const CommandInfo* FindCommand(const std::string& name) {
    for (const CommandInfo& info : kCommands) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

// The options every command takes, before or after its name.
struct CommonOptions {
    QCommandLineOption help{{"h", "help"}, "この説明を表示します。"};
    QCommandLineOption json{"json", "結果を JSON で、ファイルごとに一行ずつ出力します。"};
    QCommandLineOption quiet{{"q", "quiet"}, "成功したときは何も出力しません。"};

    // Called for both parsers with the same option objects, which lets either one be asked about
    // them.
    void AddTo(QCommandLineParser& parser) const {
        parser.addOption(help);
        parser.addOption(json);
        parser.addOption(quiet);
    }
};

// The parser's texts in the program's language, made the first time a text
// of the parser is shown: most runs show none, and need no QObject.
class LazyParserTexts {
public:
    void Install() {
        if (!texts_) {
            texts_.emplace();
        }
        // May be called again in the same run; ParserTexts returns at once when its translator is
        // already in place.
        texts_->Install();
    }

private:
    // Empty until the first Install, and kept afterwards until the invocation ends.
    std::optional<ParserTexts> texts_;
};

// The usage line: the tool's real order, global options, command, its
// options, its arguments.
std::string UsageLine(std::string_view command, std::string_view arguments) {
    // With "set" and "SAVE..." this gives: 使い方: vcaredit-cli [--json] set [options] SAVE...
    std::string line = "使い方: ";
    line.append(kProgram).append(" [--json] ").append(command);
    line.append(" [options] ").append(arguments).append("\n");
    return line;
}

// Qt's help with the usage line in the tool's own form.
void PrintHelp(Report& report, LazyParserTexts& texts, const QCommandLineParser& parser,
               const std::string& usage) {
    // Must come before helpText, which looks up its headings while it builds the text.
    texts.Install();
    const std::string help = ArgumentBytes(parser.helpText());
    // Qt's text starts with its own usage line. That line is cut off with its line end, as usage
    // brings one of its own; if there were no line end, usage alone would be printed.
    const std::size_t firstLineEnd = help.find('\n');
    report.Print(usage + (firstLineEnd == std::string::npos ? "" : help.substr(firstLineEnd + 1)));
}

// The name of an unknown option as it was given.
std::string Dashed(const QString& name) {
    // Qt gives the names without their dashes: x becomes -x, and jsn becomes --jsn.
    return (name.size() == 1 ? "-" : "--") + ArgumentBytes(name);
}

// Parses arguments; on wrong usage, error receives the message.
bool Parse(QCommandLineParser& parser, const QStringList& arguments, LazyParserTexts& texts,
           std::string& error) {
    if (parser.parse(arguments)) {
        return true;
    }
    // Unknown options are told here in the tool's own words, so this common mistake needs no
    // translated texts. Two of them read as "--foo --bar" after the colon.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        error = "不明なオプションです: ";
        for (qsizetype i = 0; i < unknown.size(); ++i) {
            error.append(i == 0 ? "" : " ").append(Dashed(unknown[i]));
        }
        return false;
    }
    // Parsed once more, so that the parser's message is in the program's language.
    texts.Install();
    // The result is known to be false already; the call is made for the new error text alone.
    static_cast<void>(parser.parse(arguments));
    error = ArgumentBytes(parser.errorText());
    return false;
}

// Turns parsed arguments back into bytes, the form in which the commands take file names and ids.
std::vector<std::string> Bytes(const QStringList& arguments) {
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) {
        bytes.push_back(ArgumentBytes(argument));
    }
    return bytes;
}

class Invocation {
public:
    explicit Invocation(Report& report) : report_(report) {}

    int Run(const std::vector<std::string>& arguments) {
        // Qt's parser takes the first entry for the program's name and skips it, so one is put in
        // front of the real arguments.
        QStringList list{Q(kProgram)};
        for (const std::string& argument : arguments) {
            list.append(ArgumentText(argument));
        }
        // Before the command only the common options; everything after it is
        // the command's.
        QCommandLineParser parser;
        // Without this mode the first parser would also read options after the command and reject
        // the command's own, such as --dry-run. With it, "set --dry-run A" arrives below as three
        // positional arguments.
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
        parser.setApplicationDescription(QString::fromUtf8(kDescription));
        const QCommandLineOption version({"V", "version"}, "バージョンを表示します。");
        common_.AddTo(parser);
        // Added to this parser only, so after a command's name --version is an unknown option.
        parser.addOption(version);
        parser.addPositionalArgument("command", "show、set、backups、restore、help のどれか",
                                     "<command>");
        parser.addPositionalArgument("SAVE", "セーブデータのファイル", "SAVE...");
        std::string error;
        if (!Parse(parser, list, texts_, error)) {
            return report_.UsageError(error);
        }
        TakeFormat(parser);
        // Tested before the version, so help wins when both are given, and before the command, so
        // none is needed.
        if (parser.isSet(common_.help)) {
            return TopHelp(parser);
        }
        if (parser.isSet(version)) {
            report_.Print(std::string(kProgram) + " " + std::string(vcaredit::kVersion) + "\n" +
                          std::string(kCopyright) + "\n");
            return kDone;
        }
        QStringList rest = parser.positionalArguments();
        if (rest.isEmpty()) {
            return report_.UsageError("コマンドが指定されていません。");
        }
        // Takes the name out of the list; what stays, options included, is the second parser's
        // input.
        const std::string name = ArgumentBytes(rest.takeFirst());
        if (name == "help") {
            return Help(parser, rest);
        }
        const CommandInfo* command = FindCommand(name);
        if (command == nullptr) {
            return report_.UsageError("不明なコマンドです: " + name);
        }
        return RunCommand(*command, rest, false);
    }

private:
    int TopHelp(const QCommandLineParser& parser) {
        PrintHelp(report_, texts_, parser, UsageLine("<command>", "SAVE..."));
        return kDone;
    }

    // help [COMMAND]: the same text as --help, for the tool or the command.
    int Help(const QCommandLineParser& parser, const QStringList& rest) {
        if (rest.isEmpty()) {
            return TopHelp(parser);
        }
        // help takes one name at most: "help show set" is refused instead of explaining just the
        // first.
        if (rest.size() > 1) {
            return report_.UsageError("help には COMMAND のほかは指定できません。");
        }
        const std::string name = ArgumentBytes(rest.first());
        const CommandInfo* command = FindCommand(name);
        if (command == nullptr) {
            return report_.UsageError("不明なコマンドです: " + name);
        }
        // The empty list is never parsed, as helpOnly returns before that.
        return RunCommand(*command, {}, true);
    }

    void TakeFormat(const QCommandLineParser& parser) {
        // Or-ing keeps what the first pass found: in "--json show -q A" the second parser sees
        // only -q, and both settings end up on.
        format_.json = format_.json || parser.isSet(common_.json);
        format_.quiet = format_.quiet || parser.isSet(common_.quiet);
        report_.SetFormat(format_);
    }

    int RunCommand(const CommandInfo& command, const QStringList& rest, bool helpOnly) {
        QCommandLineParser parser;
        parser.setApplicationDescription(QString::fromUtf8(command.description));
        common_.AddTo(parser);
        const QCommandLineOption dryRun(
            "dry-run", "書き換えた結果を表示するだけで、ファイルには書き込みません。");
        std::vector<QCommandLineOption> amounts;
        switch (command.command) {
        case Command::Show:
        case Command::Set:
            parser.addPositionalArgument("SAVE", "セーブデータのファイル（いくつでも）", "SAVE...");
            break;
        case Command::Backups:
            parser.addPositionalArgument("SAVE", "セーブデータのファイル", "SAVE");
            break;
        case Command::Restore:
            parser.addPositionalArgument("SAVE", "セーブデータのファイル", "SAVE");
            parser.addPositionalArgument("ID", "backups が示す ID（省くと .BAK）", "[ID]");
            break;
        }
        if (command.command == Command::Set) {
            for (const app::Company& company : app::kCompanies) {
                amounts.emplace_back(Q(company.key), Q(company.caption) + "の所持金（0～99999999）",
                                     "TEXT");
                parser.addOption(amounts.back());
            }
            parser.addOption(dryRun);
        }
        const std::string usage = UsageLine(command.name, command.arguments);
        if (helpOnly) {
            PrintHelp(report_, texts_, parser, usage);
            return kDone;
        }

        std::string error;
        if (!Parse(parser, QStringList{Q(kProgram)} + rest, texts_, error)) {
            return report_.UsageError(error);
        }
        TakeFormat(parser);
        if (parser.isSet(common_.help)) {
            PrintHelp(report_, texts_, parser, usage);
            return kDone;
        }
        const std::vector<std::string> files = Bytes(parser.positionalArguments());
        if (files.empty()) {
            return report_.UsageError("SAVE が指定されていません。");
        }
        switch (command.command) {
        case Command::Show:
            return Show(report_, files);
        case Command::Set: {
            AmountTexts texts;
            for (std::size_t i = 0; i < amounts.size(); ++i) {
                if (parser.isSet(amounts[i])) {
                    texts[i] = ArgumentBytes(parser.value(amounts[i]));
                }
            }
            return Set(report_, files, texts, parser.isSet(dryRun));
        }
        case Command::Backups:
            if (files.size() > 1) {
                return report_.UsageError("SAVE はひとつだけ指定してください。");
            }
            return OneFile(report_, files.front(), [&] { return Backups(report_, files.front()); });
        case Command::Restore:
            if (files.size() > 2) {
                return report_.UsageError("restore には SAVE と ID のほかは指定できません。");
            }
            return OneFile(report_, files.front(), [&] {
                return Restore(report_, files.front(),
                               files.size() == 2 ? files.back() : std::string(app::kBackUpFileId));
            });
        }
        return kUsage;
    }

    Report& report_;
    LazyParserTexts texts_;
    CommonOptions common_;
    Format format_;
};

// Whether the arguments are show and files only, none of them starting with
// "-": both parsers would take each of those for a file, as it stands, and
// find no option, so the run needs neither of them.
bool PlainShow(const std::vector<std::string>& arguments) {
    // The size is tested first: front needs an entry, and show without a file must go through the
    // parsers to get its usage error.
    return arguments.size() > 1 && arguments.front() == "show" &&
           std::none_of(arguments.begin() + 1, arguments.end(),
                        [](const std::string& argument) { return argument.starts_with('-'); });
}

// The run's own steps (parsing, help) out of memory: the memory stream's
// text and the system's reason, put out piece by piece with nothing more to
// allocate.
void OutOfMemory(Streams& streams) {
    streams.Err(kProgram);
    streams.Err(": ");
    streams.Err(platform::texts::kMemoryStreamError);
    streams.Err(": ");
    streams.Err(std::strerror(ENOMEM));
    streams.Err("\n");
}

} // namespace

int Run(const std::vector<std::string>& arguments, Streams& streams) {
    Report report(streams);
    int result = kFileFailed;
    try {
        result = PlainShow(arguments) ? Show(report, std::span(arguments).subspan(1))
                                      : Invocation(report).Run(arguments);
    } catch (const std::bad_alloc&) {
        OutOfMemory(streams);
        result = report.HasWritten() ? kNotReported : kFileFailed;
    }
    if (const std::optional<int> failure = streams.OutputFailure()) {
        report.Warning(platform::WithSystemReason("標準出力に書き込めません", *failure));
        // Once a file is written, a failure to tell so must not read as
        // "nothing happened".
        result = report.HasWritten() ? kNotReported : kFileFailed;
    }
    return result;
}

} // namespace cli
