// File names are bytes: a name that is not UTF-8 is read, written, backed up
// and restored like any other, shown through the program's way of showing
// names in text and as U+FFFD plus its exact bytes in JSON.
#include "clirun.h"
#include "process.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

using clitest::Exists;
using clitest::FileDifference;
using clitest::FilesBelow;
using clitest::kSave1;
using clitest::kSave2;
using clitest::Outcome;
using clitest::Put;
using clitest::RunCli;
using clitest::RunProgram;
using clitest::Save;
using testsupport::Bytes;
using testsupport::TempDir;

// Takes file names in several encodings through show, set and restore, and checks that the file on
// disk keeps its exact bytes while the output names it in a readable form. Each table entry pairs
// the raw name with its text form and its JSON members, and the first test runs the whole cycle on
// it. The second test starts the real program under different locales and expects the same output
// from each.
struct Name {
    const char* what;
    // Must end in a four-byte extension, because the test cuts that many bytes to form the .BAK
    // name.
    std::string bytes;
    std::string shown; // in text
    // A UTF-8 name has file alone. Another name also has file_bytes, its bytes in hexadecimal,
    // since the replaced text no longer tells which file it was: E9 shows as U+FFFD but stays e9
    // there.
    std::string json;  // the JSON members that name it
};

// In the CP932 name the bytes 5A, 5B and 75 are plain ASCII, so JSON replaces just the other three
// and keeps Z, [ and u. Text output decodes the same bytes as kana.
const Name kNames[] = {
    {"Latin-1", "lat\xE9.RSM", "lat\\xe9.RSM",
     "\"file\": \"lat\uFFFD.RSM\", \"file_bytes\": \"6c6174e92e52534d\""},
    {"CP932", "\x83\x5A\x81\x5B\x83\x75.RSM", "セーブ.RSM",
     "\"file\": \"\uFFFDZ\uFFFD[\uFFFDu.RSM\", \"file_bytes\": \"835a815b83752e52534d\""},
    // Each byte of EUC-JP's kana is a half-width kana of CP932.
    {"EUC-JP", "\xA5\xBB\xA1\xBC\xA5\xD6.RSM", "･ｻ｡ｼ･ﾖ.RSM",
     "\"file\": \"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.RSM\", "
     "\"file_bytes\": \"a5bba1bca5d62e52534d\""},
    {"UTF-8 with a newline", "セーブ\n1.RSM", "セーブ\\n1.RSM", "\"file\": \"セーブ\\n1.RSM\""},
    {"UTF-8 starting with a byte order mark", "\xEF\xBB\xBFSAVE.RSM", "\xEF\xBB\xBFSAVE.RSM",
     "\"file\": \"\xEF\xBB\xBFSAVE.RSM\""}, // EF BB BF = U+FEFF
};

class NamesTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir state;
    // Declared after the folder it points to: members are built in this order and destroyed in
    // reverse, so the folder outlives the guard.
    testsupport::ScopedEnv stateEnv{"XDG_STATE_HOME", state.Path()};
    TempDir runtime;
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    Bytes save1 = Save(kSave1, 1);
};

// Each round ends with the save restored. SAVE0.RSM does not exist, so the show runs with two
// names also cover a failure beside a good file.
TEST_F(NamesTest, ANameThatIsNotUtf8WorksLikeAnyOther) {
    for (const Name& name : kNames) {
        SCOPED_TRACE(name.what);
        testsupport::WriteBytes(dir.File(name.bytes), save1);

        const Outcome text = RunCli(dir.Path(), {"show", "--", name.bytes, "SAVE0.RSM"});
        EXPECT_EQ(text.code, 1) << "the missing one fails, the other is shown";
        EXPECT_EQ(text.err,
                  "vcaredit-cli: ﾌｧｲﾙ SAVE0.RSM は開けません: No such file or directory\n");
        EXPECT_EQ(text.out, name.shown +
                                "\nプレイヤー\t1000\nライバル会社１\t2000\nライバル会社２\t3000\n"
                                "ライバル会社３\t4000\n");
        // The names here do not start with a dash, so the end-of-options mark must make no
        // difference.
        const Outcome plain = RunCli(dir.Path(), {"show", name.bytes, "SAVE0.RSM"});
        EXPECT_EQ(plain.code, text.code) << "without --, the same run";
        EXPECT_EQ(plain.err, text.err);
        EXPECT_EQ(plain.out, text.out);

        const Outcome json = RunCli(dir.Path(), {"show", "--json", name.bytes});
        EXPECT_EQ(json.code, 0);
        EXPECT_EQ(json.out, "{" + name.json +
                                ", \"player\": 1000, \"rival1\": 2000, \"rival2\": 3000, "
                                "\"rival3\": 4000}\n");

        const Outcome set = RunCli(dir.Path(), {"set", name.bytes, "--rival3", "7"});
        EXPECT_EQ(set.code, 0) << set.err;
        EXPECT_EQ(set.err, "");
        // Compares the heading alone; the added 1 takes in its newline.
        EXPECT_EQ(set.out.substr(0, name.shown.size() + 1), name.shown + "\n");
        Bytes written = save1;
        Put(written, {1000, 2000, 3000, 7});
        EXPECT_EQ(FileDifference(dir.File(name.bytes), written), "");
        // Cutting by bytes leaves the stem as it was, UTF-8 or not: lat, E9, .RSM becomes lat, E9,
        // .BAK.
        const std::string bak = name.bytes.substr(0, name.bytes.size() - 4) + ".BAK";
        EXPECT_EQ(FileDifference(dir.File(bak), save1), "") << "the .BAK beside it, named from it";

        const Outcome restored = RunCli(dir.Path(), {"--json", "restore", name.bytes});
        EXPECT_EQ(restored.code, 0) << restored.err;
        // A prefix test, since the id of the kept copy is not known beforehand.
        EXPECT_EQ(restored.out.rfind("{" + name.json + ", \"restored\": \"BAK\", \"kept\": \"", 0),
                  0u)
            << restored.out;
        EXPECT_EQ(FileDifference(dir.File(name.bytes), save1), "");
    }
    EXPECT_FALSE(Exists(dir.File("SAVE0.RSM")));
}

// Under a locale of another encoding the arguments are still the file's bytes.
TEST_F(NamesTest, TheProgramTakesNamesAsBytesWhateverTheLocale) {
    const std::string eucName = "\xA5\xBB\xA1\xBC\xA5\xD6.RSM"; // セーブ in EUC-JP
    const std::string utf8Name = "セーブ.RSM";
    testsupport::WriteBytes(dir.File(eucName), save1);
    // Other amounts than the first file's, so a mix-up of the two names would show in the output.
    testsupport::WriteBytes(dir.File(utf8Name), Save(kSave2, 2));
    // Under ja_JP.eucjp the first name is valid text of the locale, yet it must still come out as
    // replaced bytes, just as under C.
    for (const char* locale : {"ja_JP.eucjp", "C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // LC_ALL outranks LANG and the single LC_ variables, so the machine's own settings do not
        // matter.
        const testsupport::ScopedEnv all("LC_ALL", std::string(locale));
        const Outcome run = RunProgram(dir.Path(), {"show", "--json", eucName, utf8Name});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out,
                  "{\"file\": \"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.RSM\", "
                  "\"file_bytes\": \"a5bba1bca5d62e52534d\", \"player\": 1000, \"rival1\": 2000, "
                  "\"rival2\": 3000, \"rival3\": 4000}\n"
                  "{\"file\": \"セーブ.RSM\", \"player\": 5, \"rival1\": 6, \"rival2\": 7, "
                  "\"rival3\": 8}\n");
    }
}

} // namespace
