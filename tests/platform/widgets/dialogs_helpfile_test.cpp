// The help file: how it is read, where it is looked for, and how its text is
// laid out.

#include "dialogs.h"

#include "dialogdrivers.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "opendialog.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using dialogtest::RealHelpFile;
using testsupport::ReadText;
using testsupport::TempDir;

TEST(ParseHelpFile, TheRealHelpFileHasTheMainTopicAtContextOne) {
    const std::string content = ReadText(RealHelpFile());
    ASSERT_FALSE(content.empty()) << RealHelpFile();
    const auto topics = platform::ParseHelpFile(content);
    const auto main = std::find_if(topics.begin(), topics.end(),
                                   [](const platform::HelpTopic& t) { return t.context == 1; });
    ASSERT_NE(main, topics.end());
    EXPECT_NE(main->title.find("所持金"), std::string::npos) << main->title;
    // It tells how to open, edit and write a save file, the backup and the range.
    for (const char* part :
         {"ファイル読み込み", "ファイル書き込み", "所持金", ".BAK", "99999999"}) {
        EXPECT_NE(main->text.find(part), std::string::npos) << part;
    }
    std::set<unsigned long> contexts;
    for (const auto& topic : topics) {
        EXPECT_TRUE(contexts.insert(topic.context).second) << "context " << topic.context;
        EXPECT_EQ(topic.text.find('#'), std::string::npos) << "no comment in topic text";
    }
}

TEST(ParseHelpFile, TopicsCommentsAndLineEnds) {
    struct Topic {
        unsigned long context;
        std::string title;
        std::string text;
    };
    struct Case {
        const char* name;
        std::string content;
        std::vector<Topic> topics;
    };
    const Case cases[] = {
        {"one topic", "@1 使い方\n本文\n二行目\n", {{1, "使い方", "本文\n二行目"}}},
        {"CRLF lines", "@1 使い方\r\n本文\r\n二行目\r\n", {{1, "使い方", "本文\n二行目"}}},
        {"comments before the first topic", "# note\n#\n@1 A\ntext\n", {{1, "A", "text"}}},
        {"a # inside a topic is text", "@1 A\n# not a comment\n", {{1, "A", "# not a comment"}}},
        {"several topics",
         "@1 A\na\n\n@20 B\nb\n@300 C\n",
         {{1, "A", "a"}, {20, "B", "b"}, {300, "C", ""}}},
        {"@ without a number is text", "@1 A\n@ mail\n@x\n", {{1, "A", "@ mail\n@x"}}},
        {"no topic at all", "# only a comment\ntext\n", {}},
        {"last line without an end", "@7 T\nlast", {{7, "T", "last"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto topics = platform::ParseHelpFile(c.content);
        ASSERT_EQ(topics.size(), c.topics.size());
        for (std::size_t i = 0; i < topics.size(); ++i) {
            EXPECT_EQ(topics[i].context, c.topics[i].context);
            EXPECT_EQ(topics[i].title, c.topics[i].title);
            EXPECT_EQ(topics[i].text, c.topics[i].text);
        }
    }
}

TEST(FindHelpFile, APathIsTakenAsItIs) {
    TempDir folder;
    testsupport::WriteBytes(folder.File("HELP.hlp"), {'@', '1', ' ', 'x', '\n'});
    EXPECT_EQ(platform::FindHelpFile(folder.File("HELP.hlp")), folder.File("HELP.hlp"));
    EXPECT_EQ(platform::FindHelpFile(folder.File("MISSING.hlp")), "");
    EXPECT_EQ(platform::FindHelpFile("vcaredit-no-such-help-7f3a.hlp"), "");
}

// Where a bare name is looked for depends on where the running program lies,
// so a copy of this test program runs from a folder of its own and reports
// what it finds there.
struct HelpProbe {
    bool timedOut = false;
    int exitCode = -1;
    std::string log;
    std::string found;
};

HelpProbe FindHelpFileFromCopyIn(const std::string& programFolder, const TempDir& scratch) {
    const std::string probe = programFolder + "/probe";
    std::filesystem::copy_file("/proc/self/exe", probe);
    const std::string report = scratch.File("report");
    const std::string output = scratch.File("output");
    const auto outcome = testsupport::RunInChild(
        [&] {
            ::setenv("VCAREDIT_HELP_PROBE_REPORT", report.c_str(), 1);
            const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl(probe.c_str(), probe.c_str(),
                    "--gtest_filter=FindHelpFile.ABareNameIsFoundBesideTheExecutable",
                    static_cast<char*>(nullptr));
            return 127;
        },
        std::chrono::seconds(60));
    return {outcome.timedOut, outcome.exitCode, ReadText(output), ReadText(report)};
}

TEST(FindHelpFile, ABareNameIsFoundBesideTheExecutable) {
    if (const char* report = std::getenv("VCAREDIT_HELP_PROBE_REPORT")) {
        std::ofstream(report) << platform::FindHelpFile("PROBE.hlp");
        return;
    }
    TempDir folder;
    TempDir scratch;
    testsupport::WriteBytes(folder.File("PROBE.hlp"), {'@', '1', ' ', 'x', '\n'});
    const auto probe = FindHelpFileFromCopyIn(folder.Path(), scratch);
    ASSERT_FALSE(probe.timedOut);
    EXPECT_EQ(probe.exitCode, 0) << probe.log;
    EXPECT_EQ(probe.found, folder.File("PROBE.hlp"));
}

// An installed tree keeps the help file in the data folder beside the
// executable's folder (share/vcaredit beside bin); wherever the tree is
// moved, the program finds it from its own folder. A copy beside the
// executable comes first.
TEST(FindHelpFile, ABareNameIsFoundInTheDataFolderBesideTheProgramFolder) {
    struct Case {
        const char* name;
        bool besideProgram;
        bool inDataFolder;
        bool inWrongFolder;
        const char* expected; // "program", "data" or ""
    };
    const Case cases[] = {
        {"only in the data folder", false, true, false, "data"},
        {"only beside the program", true, false, false, "program"},
        {"in both: the one beside the program", true, true, false, "program"},
        {"in neither", false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tree;
        TempDir scratch;
        // A tree of its own below the temp folder, as an install moved there.
        const std::filesystem::path programFolder =
            std::filesystem::path(tree.Path()) / "moved" / "tree" / "bin";
        std::filesystem::create_directories(programFolder);
        const std::filesystem::path dataFolder =
            std::filesystem::weakly_canonical(programFolder / VCAREDIT_DATADIR_FROM_BINDIR);
        std::filesystem::create_directories(dataFolder);
        const testsupport::Bytes help = {'@', '1', ' ', 'x', '\n'};
        if (c.besideProgram) {
            testsupport::WriteBytes((programFolder / "PROBE.hlp").string(), help);
        }
        if (c.inDataFolder) {
            testsupport::WriteBytes((dataFolder / "PROBE.hlp").string(), help);
        }
        if (c.inWrongFolder) {
            // The data folder's parent is not looked in.
            testsupport::WriteBytes((dataFolder.parent_path() / "PROBE.hlp").string(), help);
        }
        const auto probe = FindHelpFileFromCopyIn(programFolder.string(), scratch);
        ASSERT_FALSE(probe.timedOut);
        EXPECT_EQ(probe.exitCode, 0) << probe.log;
        const std::string expected =
            std::string(c.expected) == "program" ? (programFolder / "PROBE.hlp").string()
            : std::string(c.expected) == "data"  ? (dataFolder / "PROBE.hlp").string()
                                                 : std::string();
        EXPECT_EQ(probe.found, expected);
    }
}

TEST(HelpFile, EachParagraphIsOneLine) {
    // Lines broken by hand end where the viewer's width does not, so the
    // shipped text is one line per paragraph; a sentence never ends a line
    // that continues the paragraph below it.
    const auto topics = platform::ParseHelpFile(ReadText(RealHelpFile()));
    ASSERT_FALSE(topics.empty());
    for (const auto& topic : topics) {
        std::istringstream lines(topic.text);
        std::string line;
        while (std::getline(lines, line)) {
            SCOPED_TRACE(line);
            const bool sentenceEnd = line.empty() || line.ends_with("。") || line.ends_with("）") ||
                                     line.rfind("■", 0) == 0 ||
                                     line.find("：") != std::string::npos;
            EXPECT_TRUE(sentenceEnd) << "a paragraph broken by hand";
        }
    }
}

} // namespace
