// The file type the package registers for save files, as a desktop program
// sees it: the type file is compiled with the system's update-mime-database
// into a data folder of the test's own, and Qt's MIME database, which reads
// the same compiled files as the file managers, is asked about file names.
#include "folderlist.h"
#include "process.h"
#include "testfiles.h"

#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using testsupport::ReadText;
using testsupport::TempDir;

constexpr const char* kSaveType = "application/x-velcaro-save";

class MimeTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string updater = UPDATE_MIME_DATABASE;
        if (updater.empty()) {
            GTEST_SKIP() << "update-mime-database is not installed (package shared-mime-info)";
        }
        const auto packages = std::filesystem::path(data_.Path()) / "mime" / "packages";
        std::filesystem::create_directories(packages);
        std::filesystem::copy_file(VCAREDIT_MIME_FILE,
                                   packages / "io.github.vcaredit.Vcaredit.xml");
        testsupport::Process update(updater,
                                    {(std::filesystem::path(data_.Path()) / "mime").string()});
        const auto code = update.Wait(std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << "update-mime-database did not end";
        ASSERT_EQ(*code, 0) << update.Errors();
    }

    // What report writes, run in a child process that sees only the test's
    // data folder and the locale.
    std::string InChild(const char* locale, const std::function<std::string()>& report) {
        TempDir scratch;
        const std::string written = scratch.File("report");
        const auto outcome = testsupport::RunInChild(
            [&] {
                ::setenv("XDG_DATA_DIRS", data_.Path().c_str(), 1);
                ::setenv("XDG_DATA_HOME", scratch.File("no-such-folder").c_str(), 1);
                QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
                std::ofstream(written) << report();
                return 0;
            },
            std::chrono::seconds(60));
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.exitCode, 0);
        return ReadText(written);
    }

    // What Qt reports for each name, one line "type|comment" each.
    std::string Ask(const std::vector<std::string>& names, const char* locale) {
        return InChild(locale, [&] {
            std::ostringstream lines;
            const QMimeDatabase database;
            for (const auto& name : names) {
                const QMimeType type = database.mimeTypeForFile(QString::fromStdString(name),
                                                                QMimeDatabase::MatchExtension);
                lines << type.name().toStdString() << "|" << type.comment().toStdString() << "\n";
            }
            return lines.str();
        });
    }

    TempDir data_;
};

TEST_F(MimeTypeTest, SaveFilesAreTheirOwnTypeWhateverTheCaseOfTheExtension) {
    struct Case {
        const char* name;
        bool isSave;
    };
    const Case cases[] = {
        {"SAVE01.RSM", true},  {"save01.rsm", true},      {"Slot 3.Rsm", true},
        {"SAVE01.BAK", false}, {"SAVE01.RSM.BAK", false}, {"RSM", false},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.push_back(c.name);
    }
    std::istringstream answers(Ask(names, "en_US"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_TRUE(std::getline(answers, line));
        const std::string type = line.substr(0, line.find('|'));
        if (c.isSave) {
            EXPECT_EQ(type, kSaveType);
        } else {
            EXPECT_NE(type, kSaveType);
        }
    }
}

TEST_F(MimeTypeTest, TheTypeIsDescribedInJapaneseAndInEnglish) {
    struct Case {
        const char* locale;
        std::string expected;
    };
    const Case cases[] = {
        {"ja_JP", std::string(kSaveType) + "|Velcaro のセーブデータ\n"},
        {"en_US", std::string(kSaveType) + "|Velcaro save data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(Ask({"SAVE01.RSM"}, c.locale), c.expected);
    }
}

// The open dialog's type column says what the file manager says of a save.
TEST_F(MimeTypeTest, TheOpenDialogDescribesASaveByItsType) {
    const std::string described = InChild("ja_JP", [] {
        return platform::files::TypeDescription("セーブ.RSM") + "\n" +
               platform::files::TypeDescription("SAVE01.rsm") + "\n";
    });
    EXPECT_EQ(described, "Velcaro のセーブデータ\nVelcaro のセーブデータ\n");
}

} // namespace
