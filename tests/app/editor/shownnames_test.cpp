// Every message that names a file names it as a person reads it, whatever
// bytes the name holds; the file itself is still found by its bytes.
#include "loaddecision.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savelock.h"
#include "savewriter.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

using testsupport::TempDir;

struct NameCase {
    const char* what;
    // What the loader and the message builders are given; shown is the text expected in its place.
    // Where the two are equal, the row checks that a good name passes through unchanged.
    std::string bytes;
    std::string shown;
};

// A hex escape runs on through every hex digit after it, so each one here is followed by a
// backslash or a dot. The byte FF comes out as the four characters \xff, and the newline as a
// backslash and an n, which is what keeps a message on one line.
const NameCase kNames[] = {
    {"valid UTF-8", "セーブ01.RSM", "セーブ01.RSM"},
    {"Shift-JIS bytes", "\x83\x5A\x81\x5B\x83\x75.RSM", "セーブ.RSM"},
    {"an undecodable byte", "bad\xFF.RSM", "bad\\xff.RSM"},
    {"a newline", "a\nb.RSM", "a\\nb.RSM"},
};

struct MessageCase {
    const char* what;
    // Each builder fixes all arguments but the path, so one loop can run functions of different
    // signatures.
    std::function<std::string(const std::string&)> build;
};

const MessageCase kMessages[] = {
    {"cannot open", [](const std::string& n) { return platform::CannotOpenText(n, ENOENT); }},
    {"too short", [](const std::string& n) { return app::TooShortMessage(n); }},
    {"busy", [](const std::string& n) { return app::BusyMessage(n); }},
    {"changed on disk", [](const std::string& n) { return app::ChangedOnDiskQuestion(n); }},
    {"vanished", [](const std::string& n) { return app::VanishedQuestion(n); }},
    {"in-place write failed", [](const std::string& n) { return app::InPlaceFailedMessage(n); }},
    {"no .BAK",
     [](const std::string& n) {
         return app::RestoreFailureMessage(app::RestoreResult::NoSuchCopy, n,
                                           std::string(app::kBackUpFileId), 0);
     }},
    {"no such history copy",
     [](const std::string& n) {
         return app::RestoreFailureMessage(app::RestoreResult::NoSuchCopy, n, "20240101", 0);
     }},
    {"current not kept",
     [](const std::string& n) {
         return app::RestoreFailureMessage(app::RestoreResult::CurrentNotKept, n, "x", EACCES);
     }},
    {"restore busy",
     [](const std::string& n) {
         return app::RestoreFailureMessage(app::RestoreResult::Busy, n, "x", 0);
     }},
    {"restore of a missing save",
     [](const std::string& n) {
         return app::RestoreFailureMessage(app::RestoreResult::NoSave, n, "x", 0);
     }},
};

TEST(ShownNamesInMessages, EachMessageShowsTheNameAsReadAndOnOneLine) {
    for (const auto& name : kNames) {
        for (const auto& message : kMessages) {
            SCOPED_TRACE(std::string(name.what) + " / " + message.what);
            const std::string text = message.build("/saves/" + name.bytes);
            // Building from the shown name must give the same text, so a name already shown is not
            // escaped again: the backslash in bad\xff.RSM stays single.
            EXPECT_EQ(text, message.build("/saves/" + name.shown))
                << "the name stands in the message as it is shown";
            // The comparison above would also hold for a message that left the name out; this
            // rules that out.
            EXPECT_NE(text.find("/saves/" + name.shown), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
        }
    }
}

// A read that fails names the file as shown, yet looks for it by its bytes:
// a file of the shown name beside it is not the one read.
TEST(ShownNamesInMessages, AFailedLoadNamesTheFileAsShown) {
    for (const auto& name : kNames) {
        SCOPED_TRACE(name.what);
        TempDir dir;
        // For valid UTF-8 both names are the same file, and writing it would let the load find
        // what it must miss. Otherwise the decoy has the minimum size of a save, so length is no
        // reason to refuse it.
        if (name.shown != name.bytes) {
            testsupport::WriteBytes(dir.File(name.shown),
                                    testsupport::Pattern(app::kMinimumSaveSize));
        }
        components::TQmxFileDump dump(nullptr);
        const app::LoadDecision decision = app::LoadChosenFile(dump, dir.File(name.bytes), false);
        EXPECT_EQ(decision.outcome, app::LoadOutcome::Refused);
        EXPECT_EQ(decision.message,
                  platform::FormatText(platform::texts::kFOpenError, dir.File(name.shown)));
        // The decoy exists, so this error shows that the lookup went by the bytes.
        EXPECT_EQ(decision.error, ENOENT);
        EXPECT_EQ(decision.statusText, dir.File(name.bytes)) << "the status line gets the bytes";
    }
}

} // namespace
