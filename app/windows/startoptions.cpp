/*
 * Turns the command line into one action, a file to load or a reason for refusal, and holds the
 * texts for help and version. ParseStartOptions hands Qt's parser the options as text but each
 * name as a marker carrying its argv index, then follows the marker back to the original bytes.
 * Nothing is printed and the process is not ended here; the caller acts on the result.
 */
#include "startoptions.h"

#include "vcaredit_version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstring>

namespace app {

namespace {

// Arguments that are no option stand in the parser's list as a marker with
// their index, so that FILE is taken from argv as it is: a name need not
// survive a trip through QString.
constexpr char16_t kMarker = u'\x01';

QString Marker(int index) {
    return QString(QChar(kMarker)) + QString::number(index);
}

// Reverses Marker: the character \x01 followed by "2" gives 2, and text without the marker or
// without a number after it gives nullopt.
std::optional<int> MarkedIndex(const QString& argument) {
    if (!argument.startsWith(QChar(kMarker))) {
        return std::nullopt;
    }
    bool ok = false;
    const int index = argument.mid(1).toInt(&ok);
    return ok ? std::optional<int>(index) : std::nullopt;
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace

StartOptions ParseStartOptions(int argc, const char* const* argv) {
    // The parser treats "-" alone as a name and everything after "--" as
    // names; the rest that starts with "-" is an option.
    QStringList arguments{QStringLiteral("vcaredit")};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // An empty argument also gets a marker, so that it reaches the empty name check below
        // instead of vanishing. After "--", a name such as "-x.RSM" is marked too and cannot be
        // taken for an option.
        const bool option = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
        if (option) {
            arguments.append(QString::fromUtf8(argument));
            // The "--" itself is still passed on as text, and from here on the loop marks all that
            // follows.
            optionsEnded = std::strcmp(argument, "--") == 0;
        } else {
            arguments.append(Marker(i));
        }
    }

    QCommandLineParser parser;
    // The descriptions stay empty because StartHelpText is written by hand; a new option has to be
    // added there as well.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    parser.addOption(help);
    parser.addOption(version);

    StartOptions options;
    // Unlike process(), parse() neither prints nor exits on an error, which leaves the refusal to
    // the caller.
    if (!parser.parse(arguments)) {
        options.action = StartOptions::Action::Refuse;
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            options.error = "オプションの書き方が正しくありません。"; // a value after --help, say
        } else {
            const QString& name = unknown.first();
            // The parser reports names without their dashes, so the length restores them: "x"
            // becomes "-x" and "foo" becomes "--foo".
            options.error =
                "使えないオプションです: " + std::string(name.size() == 1 ? "-" : "--") +
                Utf8(name);
        }
        return options;
    }
    // Help wins over version, and both win over the checks on names, so "-h a b" shows the help
    // although two files are named.
    if (parser.isSet(help)) {
        options.action = StartOptions::Action::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = StartOptions::Action::Version;
        return options;
    }
    const QStringList names = parser.positionalArguments();
    if (names.size() > 1) {
        options.action = StartOptions::Action::Refuse;
        options.error = "開けるファイルは一つだけです。";
        return options;
    }
    if (names.size() == 1) {
        const std::optional<int> index = MarkedIndex(names.front());
        // For "vcaredit -- a.RSM" the marker holds 2 and argv[2] gives the name's bytes
        // unconverted.
        const std::string file = index ? std::string(argv[*index]) : std::string();
        if (file.empty()) {
            options.action = StartOptions::Action::Refuse;
            options.error = "ファイル名が空です。";
            return options;
        }
        options.file = file;
    }
    return options;
}

std::string StartHelpText() {
    return "使い方: vcaredit [オプション] [ファイル]\n"
           "\n"
           "Velcaro のセーブデータの所持金を書き換えます。\n"
           "ファイルを指定すると、そのセーブデータを読み込んだ状態で起動します。\n"
           "すでに起動していれば、起動中のウィンドウがそのファイルを読み込みます。\n"
           "\n"
           "オプション:\n"
           "  -h, --help     この説明を表示します。\n"
           "  -v, --version  バージョンを表示します。\n"
           "\n"
           "引数:\n"
           "  ファイル       読み込むセーブデータ（*.RSM）\n"
           "\n"
           "終了コード:\n"
           "  0  終了した、またはファイルを起動中のウィンドウに渡した\n"
           "  1  ウィンドウを表示する画面がない\n"
           "  2  使い方の誤り\n";
}

std::string StartVersionText() {
    return "vcaredit " + std::string(vcaredit::kVersion) + "\n";
}

} // namespace app
