// A file far larger than any save at the loaded save's place, a write that
// finds no memory, and a watch that follows many replacements: the window
// stays up with its image and its waiting edits.

#include "mainwindowtest.h"

#include "allocationfault.h"
#include "hugefiles.h"
#include "messageflags.h"
#include "qmxfileio.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::kGiB;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
namespace fs = std::filesystem;

const std::string kChangedOnDisk = "ディスク上で変更されました";
const std::string kMemoryText = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";

int FilesBelow(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

class HugeSaveTest : public MainWindowTest {
protected:
    // Another program puts a 64 GiB file without data at the save's name by
    // rename; every read of it from its making on shows in reads.
    void ReplaceByHugeFile() {
        const std::string made = files.File("made.tmp");
        testsupport::MakeSparseFile(made, 64 * kGiB);
        reads.emplace(made);
        ASSERT_TRUE(reads->Watching());
        fs::rename(made, save);
    }

    void ExpectEditsWaiting(const std::string& typed) {
        EXPECT_TRUE(Form1->isVisible());
        ExpectLoaded();
        EXPECT_EQ(Edit()->Text(), typed);
        EXPECT_TRUE(Form1->ChangesWait());
        EXPECT_TRUE(Form1->isWindowModified()) << "the caption still marks them";
        EXPECT_EQ(Form1->FileDump().GetImageSize(), static_cast<std::int32_t>(original.size()));
    }

    std::optional<testsupport::ReadWatch> reads;
};

// With edits waiting, the watch tells of the huge file without reading it,
// and the write refuses it with the load's text: nothing asked, nothing
// copied, the window up with its image and edits.
TEST_F(HugeSaveTest, TheWriteRefusesItAndTheEditsWait) {
    Load(save);
    SettleDisk();
    Type("4321");
    dialogs.calls.clear();
    ReplaceByHugeFile();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    SettleDisk();
    EXPECT_FALSE(reads->Read()) << "the watch looked at its size only";
    EXPECT_TRUE(dialogs.calls.empty()) << "edits wait: nothing is asked";

    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, kMemoryText);
    EXPECT_TRUE(dialogs.Of("box").empty());
    ExpectEditsWaiting("4321");
    EXPECT_FALSE(reads->Read()) << "refused by its size before a byte was read";
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(save)), 64 * kGiB);
    EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
    EXPECT_EQ(FilesBelow(state.Path()), 0) << "no copy in the history";

    // The save back as it was: the waiting edit is written.
    testsupport::WriteBytes(files.File("back.tmp"), original);
    fs::rename(files.File("back.tmp"), save);
    SettleDisk();
    dialogs.calls.clear();
    dialogs.askAnswers.push_back("読み込んだ内容で上書き"); // write over the file as it lies now
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(save), testsupport::WithSlot(original, 0, 4321));
}

// Without edits waiting, the huge file is asked about as any change; loading
// it is refused by its size as the load refuses it, and the save loaded
// before stays.
TEST_F(HugeSaveTest, ALoadAgainIsRefusedAndTheLoadedSaveStays) {
    Load(save);
    SettleDisk();
    dialogs.calls.clear();
    dialogs.boxAnswers.push_back(platform::IDYES);
    ReplaceByHugeFile();
    WaitForBoxes(1);
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, kMemoryText);
    ExpectLoaded();
    EXPECT_EQ(Edit()->Text(), std::to_string(testsupport::kMoney[0]));
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);
    EXPECT_FALSE(reads->Read());
}

// No memory for the write's read of the save: the memory text, and the
// window stays up with the edits waiting; nothing is written.
TEST_F(HugeSaveTest, AWriteThatFindsNoMemoryShowsTheMemoryText) {
    Load(save);
    Type("4321");
    dialogs.calls.clear();
    {
        const testsupport::FailingAllocations failing(std::size_t{1} << 20);
        Click("Button3");
        EXPECT_GE(failing.Refused(), 1);
    }
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, kMemoryText);
    ExpectEditsWaiting("4321");
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(fs::exists(files.File("SAVE1.BAK")));
}

// Runs the event loop until done holds, waking at least every 100 ms; false
// when it does not within 30 s.
bool RunUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30000);
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A game that saves by rename a thousand times, every other time putting
// back the file loaded: each file is looked at once, as the status bar shows
// (after the first change, answered いいえ, nothing more is asked), the
// watches do not pile up, and the change after them is seen still.
TEST_F(MainWindowTest, TheWatchFollowsAThousandReplacements) {
    Load(save);
    SettleDisk();
    testsupport::LoadedSaveKept kept(save);
    SettleDisk();
    auto* look = Form1->findChild<QTimer*>(QStringLiteral("DiskLook"));
    ASSERT_NE(look, nullptr);
    look->setInterval(0); // each replacement looked at before the next
    const int watches = testsupport::InotifyWatchesOfThisProcess();
    ASSERT_GE(watches, 1);
    dialogs.calls.clear();
    for (int i = 0; i < 1000; ++i) {
        const bool putBack = i % 2 == 1;
        if (putBack) {
            kept.PutBack();
        } else {
            const std::string made = files.File("made.tmp");
            testsupport::WriteBytes(made, testsupport::Pattern(64, static_cast<std::uint8_t>(i)));
            fs::rename(made, save);
        }
        const std::string shown = putBack ? "" : kChangedOnDisk;
        ASSERT_TRUE(RunUntil([&] { return DiskStatus() == shown; })) << "replacement " << i;
        ASSERT_EQ(dialogs.calls.size(), 1u) << "replacement " << i;
        EXPECT_EQ(dialogs.calls[0].kind, "box");
    }
    SettleDisk();
    EXPECT_EQ(dialogs.calls.size(), 1u) << "nothing more asked";
    EXPECT_LE(testsupport::InotifyWatchesOfThisProcess(), watches) << "watches piled up";

    testsupport::WriteBytes(save, testsupport::Pattern(80, 1));
    EXPECT_TRUE(RunUntil([&] { return DiskStatus() == kChangedOnDisk; }));
    SettleDisk();
    EXPECT_EQ(dialogs.calls.size(), 1u);
}

} // namespace
