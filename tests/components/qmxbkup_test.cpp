/*
 * Checks a component that copies a save file to a backup, copies it back and deletes the backup,
 * using real files in a temporary folder. BackUp derives a backup name when none is stored and
 * then keeps it, so Restore, DeleteBackUp and a later BackUp work on that same name. A failure
 * shows as a false result plus a text in ErrMsg, which a success does not clear. Tests therefore
 * plant a known text first, then compare file contents, stored names and the text.
 */
#include "qmxbkup.h"

#include "testfiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using components::TQmxBackUpFile;
using platform::TLeadBytes;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

const std::string kNoOriginal = "バックアップ対象のファイル名が指定されていません。";
const std::string kBackUpFailed = "バックアップ処理でエラーが発生しました。";
const std::string kNoRestoreTarget = "復元先のファイル名が指定されていません。";
const std::string kNoRestoreSource = "復元もとのファイル名が指定されていません。";
const std::string kRestoreFailed = "復元処理でエラーが発生しました。";
const std::string kNoBackUpToDelete = "削除するファイル名が指定されていません。";
const std::string kWildcards = "ファイル名にワイルドカードが含まれています。";
// Planted in ErrMsg before a call. Finding it again proves that the call left the text alone,
// where an empty string could also mean that it was cleared.
const std::string kEarlier = "earlier text";

// ソ: in Shift-JIS the bytes 0x83 0x5C, in UTF-8 0xE3 0x82 0xBD.
const std::string kSoShiftJis = "\x83\x5C";

TEST(BackUpFile, StartsWithEmptyTexts) {
    platform::TComponent owner(nullptr);
    auto* backUp = new TQmxBackUpFile(&owner);
    EXPECT_EQ(owner.ComponentCount(), 1u);
    EXPECT_EQ(backUp->OrgFileName(), "");
    EXPECT_EQ(backUp->BackUpFileName(), "");
    EXPECT_EQ(backUp->ErrMsg(), "");
}

// An empty result marks a refused path: a wildcard in its last part, or too great a length. A path
// that is empty or only an extension gets a fixed stem, but a drive or folder before the extension
// prevents that: C:.RSM becomes C:.BAK.
TEST(BackUpFile, MakeBackUpNameReplacesTheExtension) {
    struct Case {
        const char* name;
        TLeadBytes table;
        std::string path;
        std::string expected;
        std::string errMsg; // kEarlier: left as it was
    };
    const TLeadBytes utf8 = TLeadBytes::SingleByte();
    // The second byte of ソ in Shift-JIS, 0x5C, is also the backslash. Without this table, a path
    // ending in *ソ.RSM would seem to split inside the character, the star would count as part of a
    // folder, and the wildcard would pass.
    const TLeadBytes sjis = TLeadBytes::ShiftJis();
    // 3 bytes of folder, 253 of name and 4 of extension make 260, which still gets a result; the X
    // added in a later case makes 261 and fails.
    const std::string long260 = "/d/" + std::string(253, 'n') + ".RSM";
    const Case cases[] = {
        {"drive, folder, name", utf8, "C:\\GAME\\SAVE1.RSM", "C:\\GAME\\SAVE1.BAK", kEarlier},
        {"Linux path", utf8, "/home/u/SAVE1.RSM", "/home/u/SAVE1.BAK", kEarlier},
        {"name only", utf8, "SAVE1", "SAVE1.BAK", kEarlier},
        {"last dot only", utf8, "a.b.rsm", "a.b.BAK", kEarlier},
        {"already a backup name", utf8, "/g/SAVE1.BAK", "/g/SAVE1.BAK", kEarlier},
        {"extension only", utf8, ".rsm", "~QMXBKUP.BAK", kEarlier},
        {"empty path", utf8, "", "~QMXBKUP.BAK", kEarlier},
        {"folder and extension", utf8, "C:\\GAME\\.RSM", "C:\\GAME\\.BAK", kEarlier},
        {"drive and extension", utf8, "C:.RSM", "C:.BAK", kEarlier},
        {"star in a folder only", utf8, "C:\\G*\\SAVE1.RSM", "C:\\G*\\SAVE1.BAK", kEarlier},
        {"star in the name", utf8, "C:\\GAME\\*.RSM", "", kWildcards},
        {"question mark in the extension", utf8, "/g/SAVE1.RS?", "", kWildcards},
        {"UTF-8 name", utf8, "C:\\DATA\\ソ.RSM", "C:\\DATA\\ソ.BAK", kEarlier},
        {"Shift-JIS name", sjis, "C:\\DATA\\" + kSoShiftJis + ".RSM",
         "C:\\DATA\\" + kSoShiftJis + ".BAK", kEarlier},
        {"Shift-JIS name with a star", sjis, "C:\\DATA\\*" + kSoShiftJis + ".RSM", "", kWildcards},
        {"260 bytes", utf8, long260, "/d/" + std::string(253, 'n') + ".BAK", kEarlier},
        {"261 bytes", utf8, long260 + "X", "", kBackUpFailed},
        {"a folder longer than a part may be", utf8, "/" + std::string(255, 'd') + "/S.RSM", "",
         kBackUpFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQmxBackUpFile backUp(nullptr, c.table);
        backUp.SetErrMsg(kEarlier);
        EXPECT_EQ(backUp.MakeBackUpName(c.path), c.expected);
        EXPECT_EQ(backUp.ErrMsg(), c.errMsg);
    }
}

// Gives each test its own folder with a 5000-byte save, and a component without names. dir must be
// declared before save and derived, because members are initialised in order of declaration and
// both call it.
class BackUpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(save, Pattern(5000, 1));
        backUp.SetErrMsg(kEarlier);
    }

    TempDir dir;
    const std::string save = dir.File("SAVE1.RSM");
    const std::string derived = dir.File("SAVE1.BAK");
    TQmxBackUpFile backUp{nullptr};
};

// OrgFileName is trimmed for the file access, while the stored string keeps its blanks. The
// derived name is written back to BackUpFileName, so the second BackUp copies OTHER.RSM over
// SAVE1.BAK, which then holds 7 bytes.
TEST_F(BackUpFileTest, BackUpCopiesToTheDerivedNameAndKeepsIt) {
    WriteBytes(derived, Pattern(100, 2)); // an older backup
    backUp.SetOrgFileName(" " + save + "\t");
    ASSERT_TRUE(backUp.BackUp());
    EXPECT_EQ(ReadBytes(derived), Pattern(5000, 1));
    EXPECT_EQ(backUp.BackUpFileName(), derived);
    EXPECT_EQ(backUp.OrgFileName(), " " + save + "\t");
    EXPECT_EQ(backUp.ErrMsg(), kEarlier);

    // The kept name is used again without being derived anew.
    WriteBytes(save, Pattern(6000, 3));
    backUp.SetOrgFileName(dir.File("OTHER.RSM"));
    WriteBytes(dir.File("OTHER.RSM"), Pattern(7, 4));
    ASSERT_TRUE(backUp.BackUp());
    EXPECT_EQ(ReadBytes(derived), Pattern(7, 4));
    EXPECT_FALSE(fs::exists(dir.File("OTHER.BAK")));
}

TEST_F(BackUpFileTest, AGivenBackUpNameIsUsedTrimmedAndStoredAsGiven) {
    // Not tested for wildcards either: "*" is a valid name character here.
    const std::string given = dir.File("mine*.old");
    backUp.SetOrgFileName(save);
    backUp.SetBackUpFileName("  " + given + " ");
    ASSERT_TRUE(backUp.BackUp());
    EXPECT_EQ(ReadBytes(given), Pattern(5000, 1));
    EXPECT_EQ(backUp.BackUpFileName(), "  " + given + " ");
    EXPECT_FALSE(fs::exists(derived));
}

// The stored backup name shows how far a call got: it stays empty when the source name is refused,
// and holds the derived name when the copy itself fails.
TEST_F(BackUpFileTest, FailuresOfBackUpTouchNoFile) {
    // A star is legal in a Linux folder name, and wildcards are looked for in the last part of the
    // path alone. That case therefore passes the wildcard check and fails because the folder holds
    // no SAVE1.RSM.
    fs::create_directory(dir.File("G*"));
    WriteBytes(dir.File("*.RSM"), Pattern(30, 5)); // a file that the wildcard name could mean
    WriteBytes(dir.File("OWN.BAK"), Pattern(3000, 6));
    struct Case {
        const char* name;
        std::string org;
        std::string backUpName; // as stored afterwards
        std::string errMsg;
    };
    const Case cases[] = {
        {"no name", "", "", kNoOriginal},
        {"blanks only", " \t\r\n ", "", kNoOriginal},
        {"wildcard in the name", dir.File("*.RSM"), "", kWildcards},
        {"wildcard in a folder only", dir.File("G*/SAVE1.RSM"), dir.File("G*/SAVE1.BAK"),
         kBackUpFailed},
        {"missing file", dir.File("MISSING.RSM"), dir.File("MISSING.BAK"), kBackUpFailed},
        // The save file's own name is its backup name: it must keep every byte.
        {"save file named like its backup", dir.File("OWN.BAK"), dir.File("OWN.BAK"),
         kBackUpFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t entries = testsupport::EntryCount(dir.Path());
        // Each case needs a new component, since a backup name derived in one would be used again
        // in the next.
        TQmxBackUpFile component(nullptr);
        component.SetErrMsg(kEarlier);
        component.SetOrgFileName(c.org);
        EXPECT_FALSE(component.BackUp());
        EXPECT_EQ(component.ErrMsg(), c.errMsg);
        EXPECT_EQ(component.BackUpFileName(), c.backUpName);
        EXPECT_EQ(component.OrgFileName(), c.org);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), entries);
        EXPECT_TRUE(fs::is_empty(dir.File("G*")));
        EXPECT_EQ(ReadBytes(dir.File("*.RSM")), Pattern(30, 5));
        EXPECT_EQ(ReadBytes(dir.File("OWN.BAK")), Pattern(3000, 6));
        EXPECT_EQ(ReadBytes(save), Pattern(5000, 1));
    }
}

// Copies 4000 bytes over 5000, so overwriting without shortening would leave 1000 old bytes at the
// end. Both names are trimmed for use and stay stored as given.
TEST_F(BackUpFileTest, RestoreCopiesTheBackUpOverTheFile) {
    WriteBytes(derived, Pattern(4000, 7));
    backUp.SetOrgFileName("\n" + save);
    backUp.SetBackUpFileName(derived + " ");
    ASSERT_TRUE(backUp.Restore());
    EXPECT_EQ(ReadBytes(save), Pattern(4000, 7));
    EXPECT_EQ(ReadBytes(derived), Pattern(4000, 7));
    EXPECT_EQ(backUp.OrgFileName(), "\n" + save);
    EXPECT_EQ(backUp.BackUpFileName(), derived + " ");
    EXPECT_EQ(backUp.ErrMsg(), kEarlier);
}

// Unlike BackUp, Restore does not derive a missing backup name: SAVE1.BAK exists here, and an
// empty name is still refused. Where the save is named as its own backup, truncating the target
// first would destroy the only copy.
TEST_F(BackUpFileTest, FailuresOfRestoreLeaveTheFileAsItWas) {
    WriteBytes(derived, Pattern(4000, 7));
    fs::create_directory(dir.File("folder.BAK"));
    struct Case {
        const char* name;
        std::string org;
        std::string backUpName;
        std::string errMsg;
    };
    const Case cases[] = {
        {"no file name", "", derived, kNoRestoreTarget},
        {"blank file name", "   ", derived, kNoRestoreTarget},
        {"no backup name, none derived", save, "", kNoRestoreSource},
        {"blank backup name", save, "\t", kNoRestoreSource},
        {"missing backup", save, dir.File("MISSING.BAK"), kRestoreFailed},
        {"backup is a folder", save, dir.File("folder.BAK"), kRestoreFailed},
        {"backup is the file itself", save, save, kRestoreFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t entries = testsupport::EntryCount(dir.Path());
        TQmxBackUpFile component(nullptr);
        component.SetErrMsg(kEarlier);
        component.SetOrgFileName(c.org);
        component.SetBackUpFileName(c.backUpName);
        EXPECT_FALSE(component.Restore());
        EXPECT_EQ(component.ErrMsg(), c.errMsg);
        EXPECT_EQ(component.BackUpFileName(), c.backUpName);
        EXPECT_EQ(ReadBytes(save), Pattern(5000, 1));
        EXPECT_EQ(ReadBytes(derived), Pattern(4000, 7));
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), entries);
    }
}

// The 40 KiB save and the 48 KiB backup need 88 KiB together, but the file system has 64. Restore
// must fail without cutting the old save, and the single entry left shows that no partial copy
// stays behind.
TEST_F(BackUpFileTest, ARestoreThatRunsOutOfRoomLeavesTheFileAsItWas) {
    const std::string mountPoint = dir.File("tiny");
    fs::create_directory(mountPoint);
    const testsupport::TinyTmpfs tmpfs(mountPoint, std::size_t{64} * 1024);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << tmpfs.Error();
    }
    const std::string target = mountPoint + "/SAVE1.RSM";
    WriteBytes(target, Pattern(std::size_t{40} * 1024, 8));
    WriteBytes(derived, Pattern(std::size_t{48} * 1024, 9)); // old and new cannot both fit
    backUp.SetOrgFileName(target);
    backUp.SetBackUpFileName(derived);
    EXPECT_FALSE(backUp.Restore());
    EXPECT_EQ(backUp.ErrMsg(), kRestoreFailed);
    EXPECT_EQ(ReadBytes(target), Pattern(std::size_t{40} * 1024, 8));
    EXPECT_EQ(testsupport::EntryCount(mountPoint), 1u);
}

// The result tells whether a name was given, not whether a file was removed: a missing file and a
// folder both count as success and leave ErrMsg alone.
TEST_F(BackUpFileTest, DeleteBackUpIsTrueWheneverANameIsGiven) {
    WriteBytes(derived, Pattern(10));
    fs::create_directory(dir.File("folder.BAK"));
    struct Case {
        const char* name;
        std::string backUpName;
        bool result;
        std::string errMsg;
    };
    // The order matters, because the cases share one component and one folder: the third deletes
    // SAVE1.BAK, and the fourth relies on it being gone.
    const Case cases[] = {
        {"no name", "", false, kNoBackUpToDelete},
        {"blank name", " \r\n", false, kNoBackUpToDelete},
        {"existing backup, name with blanks", "\t" + derived + " ", true, kEarlier},
        {"backup already gone", derived, true, kEarlier},
        {"a folder, which stays", dir.File("folder.BAK"), true, kEarlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backUp.SetErrMsg(kEarlier);
        backUp.SetBackUpFileName(c.backUpName);
        EXPECT_EQ(backUp.DeleteBackUp(), c.result);
        EXPECT_EQ(backUp.ErrMsg(), c.errMsg);
        EXPECT_EQ(backUp.BackUpFileName(), c.backUpName);
    }
    EXPECT_FALSE(fs::exists(derived));
    EXPECT_TRUE(fs::is_directory(dir.File("folder.BAK")));
    EXPECT_EQ(ReadBytes(save), Pattern(5000, 1));
}

TEST_F(BackUpFileTest, ASuccessKeepsTheTextOfAnEarlierFailure) {
    EXPECT_FALSE(backUp.Restore());
    EXPECT_EQ(backUp.ErrMsg(), kNoRestoreTarget);
    backUp.SetOrgFileName(save);
    // BackUp stores the derived name, which is why Restore and DeleteBackUp need no
    // SetBackUpFileName in between.
    EXPECT_TRUE(backUp.BackUp());
    EXPECT_TRUE(backUp.Restore());
    EXPECT_TRUE(backUp.DeleteBackUp());
    EXPECT_EQ(backUp.ErrMsg(), kNoRestoreTarget);
}

} // namespace
