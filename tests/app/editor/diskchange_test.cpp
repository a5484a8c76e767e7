/*
 * Checks how a watched save file is judged against the state remembered from its loading:
 * unchanged, changed, or changed but already asked about. The fixture writes a save and remembers
 * its state; a test then alters the file on disk and calls Look, which passes both to the shared
 * DiskChange. Asked marks the finding last looked at as put to the user, and Forget drops that
 * mark. Since remembered is a plain member, a test can also renew or clear it.
 */
#include "diskchange.h"

#include "filestate.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using app::DiskChange;
using app::DiskFinding;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::TempDir;
using testsupport::WriteBytes;

const char* Name(DiskFinding finding) {
    switch (finding) {
    case DiskFinding::Unchanged:
        return "Unchanged";
    case DiskFinding::Changed:
        return "Changed";
    case DiskFinding::AskedAlready:
        return "AskedAlready";
    }
    // Reached only for a value outside the three cases; "?" equals no expected text, so such a
    // finding fails the comparison.
    return "?";
}

// Puts bytes at path as another program that writes a new file and renames
// it over the old one does.
void ReplaceByRename(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".new";
    WriteBytes(temporary, bytes);
    // The old name now leads to a different file, which is why even identical bytes count as a
    // change.
    std::filesystem::rename(temporary, path);
}

class DiskChangeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may rely on remembered
    // holding a state.
    void SetUp() override {
        WriteBytes(save, Pattern(4096, 1));
        remembered = app::ReadFileState(save);
        ASSERT_TRUE(remembered);
    }

    [[nodiscard]] std::string Look() { return Name(change.Look(remembered, save)); }

    // Must stay declared before save, whose initializer calls folder.File; members are initialized
    // in the order of declaration.
    TempDir folder;
    std::string save = folder.File("SAVE1.RSM");
    std::optional<app::FileState> remembered;
    DiskChange change;
};

TEST_F(DiskChangeTest, TellsEveryWayAnotherProgramChangesTheFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool forgetRemembered;
        const char* finding;
        bool missing;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, false, "Unchanged", false},
        {"rewritten in place, same size",
         [](const std::string& path) { WriteBytes(path, Pattern(4096, 2)); }, false, "Changed",
         false},
        {"rewritten in place, longer",
         [](const std::string& path) { WriteBytes(path, Pattern(5000, 1)); }, false, "Changed",
         false},
        {"replaced by rename with the same bytes",
         [](const std::string& path) { ReplaceByRename(path, Pattern(4096, 1)); }, false, "Changed",
         false},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, false,
         "Changed", true},
        {"nothing remembered of it", [](const std::string&) {}, true, "Changed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have deleted or replaced the file or cleared remembered, so both are
        // made anew before the next change.
        WriteBytes(save, Pattern(4096, 1));
        remembered = app::ReadFileState(save);
        ASSERT_TRUE(remembered);
        change.Forget();
        c.change(save);
        if (c.forgetRemembered) {
            // With no state to compare with, even an untouched file is reported as Changed, while
            // Missing stays false.
            remembered.reset();
        }
        EXPECT_EQ(Look(), c.finding);
        EXPECT_EQ(change.Missing(), c.missing);
    }
}

TEST_F(DiskChangeTest, EachChangeIsAskedAboutOnce) {
    WriteBytes(save, Pattern(4096, 2));
    EXPECT_EQ(Look(), "Changed");
    EXPECT_EQ(Look(), "Changed") << "not asked yet: still new";
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready");
    EXPECT_EQ(Look(), "AskedAlready");

    ReplaceByRename(save, Pattern(4096, 3));
    EXPECT_EQ(Look(), "Changed") << "changed once more after the question";
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready");

    std::filesystem::remove(save);
    EXPECT_EQ(Look(), "Changed");
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready") << "still missing";
    // These are the bytes that were asked about before the deletion, but the last question was
    // about the missing file and the remembered state is still that of pattern 1, so this counts
    // as new.
    WriteBytes(save, Pattern(4096, 3));
    EXPECT_EQ(Look(), "Changed") << "back, but not as loaded";

    change.Asked();
    change.Forget();
    EXPECT_EQ(Look(), "Changed") << "a new load forgets the question";
}

TEST_F(DiskChangeTest, TheFileWrittenAndRememberedAgainIsUnchanged) {
    WriteBytes(save, Pattern(4096, 2));
    EXPECT_EQ(Look(), "Changed");
    change.Asked();

    // The editor's own write: what it wrote is remembered from now on.
    ReplaceByRename(save, Pattern(4096, 4));
    // Without this renewed state the rename above would be reported as Changed, as in the tests
    // before.
    remembered = app::ReadFileState(save);
    EXPECT_EQ(Look(), "Unchanged");
    EXPECT_FALSE(change.Missing());
}

} // namespace
