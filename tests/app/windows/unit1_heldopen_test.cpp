// The window beside a game that keeps the loaded save open and saves
// through the handle: the write button leaves the save to it and says so,
// and the status bar tells while the save is held open for writing.
#include "mainwindowtest.h"

#include "gamestandin.h"
#include "messageflags.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::GameStandIn;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WithSlot;
using Mode = GameStandIn::Mode;

const std::string kHeldOpen = "ほかのプログラムが開いています";
const std::string kChangedOnDisk = "ディスク上で変更されました";
// Long enough for a loaded machine; the look comes within a fraction of it.
constexpr int kShownWithin = 30000;

std::size_t FilesBelow(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1U : 0U;
    }
    return count;
}

// How the game holds the save when the write button is clicked.
enum class Game { Writes, WritesUnderWine, Reads, ClosedItsHandle };

TEST_F(MainWindowTest, TheWriteLeavesASaveAnotherProgramHoldsOpenForWriting) {
    struct Case {
        const char* name;
        Game game;
        const char* program; // named in the refusal; nullptr: written
    };
    const Case cases[] = {
        {"a game saving through its handle", Game::Writes, "game_standin"},
        {"a Windows program under Wine", Game::WritesUnderWine, "VELCARO.EXE"},
        {"a game that only reads", Game::Reads, nullptr},
        {"a game that closed its handle", Game::ClosedItsHandle, nullptr},
    };
    testsupport::StandInOptions now_and_then;
    now_and_then.everyMs = 40; // a write fits between two of its saves
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stateHere;
        RestartWithCopies(stateHere, true, true);
        std::unique_ptr<GameStandIn> game;
        Bytes loaded = original;
        if (c.game == Game::Reads || c.game == Game::ClosedItsHandle) {
            game = std::make_unique<GameStandIn>(c.game == Game::Reads ? Mode::Reads : Mode::Writes,
                                                 save, now_and_then);
            ASSERT_TRUE(game->Ready()) << game->Errors();
            if (c.game == Game::ClosedItsHandle) {
                const auto closedAt = game->CloseHandle();
                ASSERT_TRUE(closedAt.has_value()) << game->Errors();
                loaded = testsupport::WithStandInVersion(original, *closedAt);
            }
        }
        Load(save);
        Type("4321");
        if (game == nullptr) {
            // Started once the edit waits, so that nothing asks to load its saves.
            game = std::make_unique<GameStandIn>(
                c.game == Game::WritesUnderWine ? Mode::WritesUnderWine : Mode::Writes, save,
                now_and_then);
            ASSERT_TRUE(game->Ready()) << game->Errors();
        }
        Click("Button3");

        if (c.program == nullptr) {
            EXPECT_TRUE(dialogs.Of("box").empty());
            ASSERT_EQ(dialogs.Of("message").size(), 1u);
            EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
            EXPECT_EQ(ReadBytes(save), WithSlot(loaded, 0, 4321));
            EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), loaded);
            EXPECT_TRUE(game->Stop().has_value()) << game->Errors();
            continue;
        }
        EXPECT_TRUE(dialogs.Of("message").empty());
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto box = dialogs.Of("box")[0];
        EXPECT_EQ(box.text, "ファイル " + save + " はほかのプログラム（" + c.program +
                                "）が書き込み用に開いています。"
                                "ゲームを終了してから書き込んでください。");
        EXPECT_EQ(box.caption, "上書き確認");
        EXPECT_EQ(box.flags, platform::MB_OK | platform::MB_ICONWARNING);
        EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*") << "the edit still waits";
        EXPECT_EQ(Edit()->Text(), "4321");

        // Every version it saves after the refusal lies at the save's name.
        const std::uint64_t refusedAt = testsupport::StandInVersion(ReadBytes(save));
        EXPECT_TRUE(testsupport::AwaitVersionPast(save, refusedAt));
        const auto last = game->Stop();
        ASSERT_TRUE(last.has_value()) << game->Errors();
        EXPECT_EQ(ReadBytes(save), testsupport::WithStandInVersion(original, *last));
        EXPECT_TRUE(testsupport::UnfinishedFiles(files.Path()).empty());
        EXPECT_FALSE(std::filesystem::exists(files.File("SAVE1.BAK"))) << "nothing copied";
        EXPECT_EQ(FilesBelow(stateHere.Path()), 0u) << "nothing copied";
    }
}

// Lets the window take in the save's events so far and look at them, and
// checks that the looks bring no further event of their own: the look
// whether the save is held open never opens it.
void SettleLooks() {
    auto* disk = Form1->findChild<QTimer*>(QStringLiteral("DiskLook"));
    auto* held = Form1->findChild<QTimer*>(QStringLiteral("HeldLook"));
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(held, nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !disk->isActive() && !held->isActive(); }, kShownWithin));
    QCoreApplication::processEvents();
    ASSERT_FALSE(disk->isActive() || held->isActive()) << "a look set off another look";
}

TEST_F(MainWindowTest, TheStatusBarTellsWhileAnotherProgramHoldsTheSaveOpenForWriting) {
    testsupport::StandInOptions idle;
    idle.idle = true; // holds the save open for writing, not saving yet
    Load(save);
    SettleLooks();
    EXPECT_EQ(DiskStatus(), "");

    // Opened for writing: told; closed again: no longer.
    GameStandIn game(Mode::Writes, save, idle);
    ASSERT_TRUE(game.Ready()) << game.Errors();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kHeldOpen; }, kShownWithin))
        << DiskStatus();
    SettleLooks();
    EXPECT_EQ(Control<platform::TStatusBar>("StatusBar1")->ShownPanelText(1).toStdString(),
              kHeldOpen)
        << "shown whole: the path gives way";
    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-held-open.png");
    ASSERT_TRUE(game.CloseHandle().has_value()) << game.Errors();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus().empty(); }, kShownWithin))
        << DiskStatus();
    SettleLooks();
    EXPECT_EQ(DiskStatus(), "");
    EXPECT_TRUE(dialogs.Of("box").empty()) << "an open and a close are no change";

    // A program that only reads it is no writer.
    GameStandIn reader(Mode::Reads, save);
    ASSERT_TRUE(reader.Ready()) << reader.Errors();
    SettleLooks();
    EXPECT_EQ(DiskStatus(), "");

    // Changed on disk and held open: the hold is told, the change once it ends.
    GameStandIn again(Mode::Writes, save, idle);
    ASSERT_TRUE(again.Ready()) << again.Errors();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kHeldOpen; }, kShownWithin))
        << DiskStatus();
    dialogs.boxAnswers.push_back(platform::IDNO);
    testsupport::WriteBytes(save, WithSlot(original, 0, 5555));
    WaitForBoxes(1);
    SettleLooks();
    EXPECT_EQ(DiskStatus(), kHeldOpen);
    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-changed-and-held-open.png");
    ASSERT_TRUE(again.Stop().has_value()) << again.Errors();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, kShownWithin))
        << DiskStatus();

    // Another save loaded: only the loaded one is told of.
    GameStandIn last(Mode::Writes, save, idle);
    ASSERT_TRUE(last.Ready()) << last.Errors();
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kHeldOpen; }, kShownWithin))
        << DiskStatus();
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, testsupport::SaveBytes(2));
    Load(other);
    ASSERT_EQ(Status(), other);
    SettleLooks();
    EXPECT_EQ(DiskStatus(), "");
}

// A save that another program holds open when it is loaded is told at once,
// without an event of its own.
TEST_F(MainWindowTest, ASaveHeldOpenBeforeTheLoadIsToldOnceLoaded) {
    testsupport::StandInOptions idle;
    idle.idle = true;
    GameStandIn game(Mode::Writes, save, idle);
    ASSERT_TRUE(game.Ready()) << game.Errors();
    Load(save);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kHeldOpen; }, kShownWithin))
        << DiskStatus();
    SettleLooks();
    EXPECT_EQ(DiskStatus(), kHeldOpen);
    EXPECT_TRUE(dialogs.Of("box").empty());
}

} // namespace
