/*
 * Gives Qt's option parser its Japanese texts through a translator that looks them up in a fixed
 * table. Install makes an application object if there is none and then registers the translator
 * with it; the destructor takes the translator out again.
 */
#include "parsertexts.h"

#include <QCoreApplication>

#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

namespace cli {

namespace {

struct Translation {
    std::string_view source;
    const char* text;
};

// QCommandLineParser's texts that a run of the tool can show.
constexpr Translation kTranslations[] = {
    {"Usage: %1", "使い方: %1"},
    {"Options:", "オプション:"},
    {"Arguments:", "引数:"},
    {"[options]", "[options]"},
    {"Missing value after '%1'.", "%1 の後に値がありません"},
    {"Unexpected value after '%1'.", "%1 には値を付けられません"},
    {"Unknown option '%1'.", "不明なオプションです: %1"},
    {"Unknown options: %1.", "不明なオプションです: %1"},
};

} // namespace

QString ParserTexts::Catalogue::translate(const char* context, const char* sourceText,
                                          const char* /*disambiguation*/, int /*n*/) const {
    // Other contexts are turned away, so the same words used elsewhere in Qt keep their own text.
    if (context == nullptr || sourceText == nullptr ||
        std::string_view(context) != "QCommandLineParser") {
        return {};
    }
    for (const Translation& translation : kTranslations) {
        if (translation.source == sourceText) {
            return QString::fromUtf8(translation.text);
        }
    }
    // A null string tells Qt that there is no translation, and it goes on to show the source text.
    return {};
}

ParserTexts::ParserTexts() = default;

ParserTexts::~ParserTexts() {
    // Runs before the members are destroyed, so an application made here still exists when its
    // translator is removed.
    if (installed_) {
        QCoreApplication::removeTranslator(&catalogue_);
    }
}

void ParserTexts::Install() {
    if (installed_) {
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does; static storage ensures that.
        static int argc = 1;
        static char name[] = "vcaredit-cli";
        static char* argv[] = {name, nullptr};
        // The application sets the locale from the environment; the tool's
        // other texts (the system's reasons) stay as they were.
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        application_ = std::make_unique<QCoreApplication>(argc, argv);
        // The name was copied into a string first, as a later setlocale call may overwrite the
        // text it returned.
        std::setlocale(LC_ALL, locale.c_str());
    }
    // If this fails the flag stays false, so a later call tries again and the destructor removes
    // nothing.
    installed_ = QCoreApplication::installTranslator(&catalogue_);
}

} // namespace cli
