// The bash completion script, run in bash as a completion would run it: what
// it offers for the words typed so far.
#include "clirun.h"
#include "process.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// The words offered, sorted, for the words typed; the last is the one being
// completed.
std::vector<std::string> Offered(const std::string& folder, const std::vector<std::string>& words) {
    // The completion file is the first argument after the script text, so bash hands it over as $0
    // and the typed words start at $1. Exit status 9 makes a file that can't be sourced fail the
    // wait below instead of looking like an empty offer.
    std::string script = "source \"$0\" || exit 9; COMP_WORDS=(\"" VCAREDIT_CLI_PATH "\"";
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The words travel as arguments and are only referred to here, so spaces or quotes in them
        // need no escaping: {"set", "--r"} adds "${1}" "${2}". The braces keep numbers from 10 up
        // whole.
        script += " \"${" + std::to_string(i + 1) + "}\"";
    }
    // Element 0 of COMP_WORDS is the program, so the index of the last word equals the number of
    // words: 2 for {"set", "--r"}.
    script += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; _vcaredit_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", script,
                                     VCAREDIT_COMPLETION_FILE};
    args.insert(args.end(), words.begin(), words.end());
    testsupport::Process bash("/bin/bash", args, folder);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(bash.Wait(30s), std::optional<int>(0)) << bash.Errors();
    std::vector<std::string> offered = clitest::Lines(bash.Output());
    // With nothing offered, printf still prints one empty line; dropping it lets such cases equal
    // {}.
    offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
    std::sort(offered.begin(), offered.end());
    return offered;
}

using Words = std::vector<std::string>;

TEST(Completion, OffersCommandsOptionsSavesAndHistoryIds) {
    TempDir dir;
    TempDir state;
    const testsupport::ScopedEnv stateEnv("XDG_STATE_HOME", state.Path());
    TempDir runtime;
    const testsupport::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.Path());
    testsupport::WriteBytes(dir.File("SAVE1.RSM"), clitest::Save(clitest::kSave1, 1));
    // The lower-case name, the text file and the folder below check the filter: the first and last
    // are offered, notes.txt never.
    testsupport::WriteBytes(dir.File("save2.rsm"), clitest::Save(clitest::kSave2, 2));
    testsupport::WriteBytes(dir.File("notes.txt"), {0x41});
    std::filesystem::create_directory(dir.File("saves"));
    // Two copies of SAVE1.RSM: its .BAK and one in the history.
    ASSERT_EQ(clitest::RunCli(dir.Path(), {"set", "SAVE1.RSM", "--player", "1"}).code, 0);
    const std::vector<std::string> copies =
        clitest::Lines(clitest::RunCli(dir.Path(), {"backups", "SAVE1.RSM"}).out);
    ASSERT_EQ(copies.size(), 2u);
    // The ID isn't known beforehand, so it is taken from the first field of the second line
    // listed; the size check above must come first.
    const std::string historyId = clitest::Fields(copies[1])[0];

    struct Case {
        const char* name;
        Words words;
        Words offered;
    };
    const Case cases[] = {
        {"commands", {""}, {"backups", "help", "restore", "set", "show"}},
        {"a command begun", {"s"}, {"set", "show"}},
        {"options before the command",
         {"-"},
         {"--help", "--json", "--quiet", "--version", "-V", "-h", "-q"}},
        {"after an option, still the commands", {"--json", "re"}, {"restore"}},
        {"set's options", {"set", "--r"}, {"--rival1", "--rival2", "--rival3"}},
        {"show's options", {"show", "--"}, {"--help", "--json", "--quiet"}},
        {"saves and folders", {"show", ""}, {"SAVE1.RSM", "save2.rsm", "saves"}},
        {"saves begun", {"set", "--player", "5", "S"}, {"SAVE1.RSM"}},
        {"no amount offered", {"set", "--player", ""}, {}},
        {"a second save", {"show", "SAVE1.RSM", ""}, {"SAVE1.RSM", "save2.rsm", "saves"}},
        {"after --, files only", {"show", "--", "-"}, {}},
        {"history IDs for restore", {"restore", "SAVE1.RSM", ""}, {"BAK", historyId}},
        {"nothing past restore's ID", {"restore", "SAVE1.RSM", "BAK", ""}, {}},
        {"one save for backups", {"backups", "SAVE1.RSM", ""}, {}},
        {"help's commands", {"help", ""}, {"backups", "restore", "set", "show"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Words expected = c.offered;
        // Offered sorts in the same byte order, where "--help" precedes "-V", so the table may
        // list words in any order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Offered(dir.Path(), c.words), expected);
    }
}

} // namespace
