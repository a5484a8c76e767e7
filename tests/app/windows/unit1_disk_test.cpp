// What another program does to the loaded save: the watch, the question
// whether to load it again, and saves of any name.

#include "mainwindowtest.h"

#include "messageflags.h"
#include "oddnames.h"
#include "qmxfileio.h"
#include "screenshots.h"
#include "stdctrls.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::kMoney;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::SaveBytes;
using testsupport::WithSlot;

// What another program does to the loaded save.
void RewriteInPlace(const std::string& path, const Bytes& bytes) {
    // Writes straight to the path the editor has loaded, without going through a second name.
    testsupport::WriteBytes(path, bytes);
}

// Puts a different file under the loaded name, so a watch tied to the old file no longer covers
// the path. The temporary lies in the same folder, which keeps the rename within one file system.
void ReplaceByRename(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".tmp";
    testsupport::WriteBytes(temporary, bytes);
    std::filesystem::rename(temporary, path);
}

// The note in the second status panel while the file differs from what was loaded; an empty panel
// means no such change is known.
const std::string kChangedOnDisk = "ディスク上で変更されました";

// Takes the path as the window shows it, which for odd names is not the path's raw bytes.
std::string ReloadQuestion(const std::string& path) {
    return "ファイル " + path + " はほかのプログラムによって変更されました。読み込み直しますか？";
}

TEST_F(MainWindowTest, ASaveAnotherProgramWritesAsksOnceWhetherToLoadItAgain) {
    struct Case {
        const char* name;
        void (*write)(const std::string&, const Bytes&);
        int answer;
    };
    const Case cases[] = {
        {"in place, はい", RewriteInPlace, platform::IDYES},
        {"in place, いいえ", RewriteInPlace, platform::IDNO},
        {"by rename, はい", ReplaceByRename, platform::IDYES},
        {"by rename, いいえ", ReplaceByRename, platform::IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(save, original);
        Load(save);
        SettleDisk();
        ASSERT_EQ(Edit()->Text(), "1000");
        ASSERT_EQ(DiskStatus(), "");
        testsupport::LoadedSaveKept kept(save);
        SettleDisk();
        dialogs.calls.clear();

        const Bytes game = WithSlot(original, 0, 5555);
        dialogs.boxAnswers.push_back(c.answer);
        c.write(save, game);
        WaitForBoxes(1);
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto box = dialogs.Of("box")[0];
        EXPECT_EQ(box.text, ReloadQuestion(save));
        EXPECT_EQ(box.caption, "確認");
        EXPECT_EQ(box.flags,
                  platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2)
            << "いいえ is the default";
        EXPECT_TRUE(dialogs.Of("message").empty());
        if (c.answer == platform::IDYES) {
            EXPECT_EQ(Edit()->Text(), "5555");
            EXPECT_EQ(ImageSlot(0), 5555);
            EXPECT_EQ(DiskStatus(), "");
            EXPECT_EQ(Status(), save);
            continue;
        }
        EXPECT_EQ(Edit()->Text(), "1000") << "いいえ keeps the image";
        EXPECT_EQ(ImageSlot(0), 1000);
        EXPECT_EQ(DiskStatus(), kChangedOnDisk);
        // Both panels readable: the change whole, the path with its file name.
        auto* bar = Control<platform::TStatusBar>("StatusBar1");
        EXPECT_EQ(bar->ShownPanelText(1).toStdString(), kChangedOnDisk);
        EXPECT_TRUE(bar->ShownPanelText(0).endsWith(QStringLiteral("/SAVE1.RSM")))
            << bar->ShownPanelText(0).toStdString();
        testsupport::SaveScreenshot(Form1->grab().toImage(), "main-changed-on-disk.png");

        // Something else in the folder: the change asked about is not asked again.
        testsupport::WriteBytes(files.File("OTHER.RSM"), original);
        SettleDisk();
        EXPECT_EQ(dialogs.Of("box").size(), 1u);
        EXPECT_EQ(DiskStatus(), kChangedOnDisk);

        // The file loaded is put back, then changed once more in place (which
        // only the watch on the file itself sees): the watch, re-armed on the
        // file there after each change, tells of both; after いいえ nothing
        // more is asked.
        kept.PutBack();
        EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus().empty(); }, 5000));
        RewriteInPlace(save, WithSlot(original, 0, 6666));
        EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
        SettleDisk();
        EXPECT_EQ(dialogs.Of("box").size(), 1u);
        EXPECT_EQ(Edit()->Text(), "1000");
    }
}

// A game that saves every few seconds: once いいえ was answered, its saves
// only show in the status bar, until a load or a write of the window, after
// which its next save is asked about again.
TEST_F(MainWindowTest, OnceDeclinedTheSavesOfAGameOnlyShowUntilTheNextLoadOrWrite) {
    struct Case {
        const char* name;
        std::function<void()> loadOrWrite;
    };
    const Case cases[] = {
        {"a load", [this] { Load(save); }},
        {"a write",
         [this] {
             Type("4321");
             // The question about the file changed since it was loaded.
             dialogs.askAnswers.push_back("読み込んだ内容で上書き");
             Click("Button3");
             ASSERT_EQ(dialogs.Of("message").size(), 1u);
             EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
             EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(save, original);
        Load(save);
        SettleDisk();
        {
            testsupport::LoadedSaveKept kept(save);
            SettleDisk();
            dialogs.calls.clear();
            RewriteInPlace(save, WithSlot(original, 0, 5555));
            WaitForBoxes(1); // answered いいえ
            ASSERT_EQ(dialogs.Of("box").size(), 1u);
            EXPECT_EQ(dialogs.Of("box")[0].text, ReloadQuestion(save));
            EXPECT_EQ(dialogs.Of("box")[0].flags,
                      platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
            EXPECT_EQ(DiskStatus(), kChangedOnDisk);

            // Each later save is looked at, as the panel shows.
            struct Later {
                const char* name;
                std::function<void()> write;
                std::string shown;
            };
            const Later later[] = {
                {"put back as loaded", [&] { kept.PutBack(); }, ""},
                {"saved in place", [&] { RewriteInPlace(save, WithSlot(original, 0, 6666)); },
                 kChangedOnDisk},
                {"put back as loaded again", [&] { kept.PutBack(); }, ""},
                {"saved by rename", [&] { ReplaceByRename(save, WithSlot(original, 0, 7777)); },
                 kChangedOnDisk},
            };
            for (const auto& l : later) {
                SCOPED_TRACE(l.name);
                l.write();
                EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == l.shown; }, 5000));
                SettleDisk();
                EXPECT_EQ(dialogs.Of("box").size(), 1u) << "nothing more asked";
                EXPECT_EQ(Edit()->Text(), "1000");
            }
        } // the second name gone before a write: a file of several names is written in place
        SettleDisk();

        c.loadOrWrite();
        SettleDisk();
        EXPECT_EQ(DiskStatus(), "");
        const std::size_t before = dialogs.Of("box").size();
        RewriteInPlace(save, WithSlot(original, 0, 8888));
        WaitForBoxes(before + 1);
        ASSERT_EQ(dialogs.Of("box").size(), before + 1) << "asked again";
        EXPECT_EQ(dialogs.Of("box").back().text, ReloadQuestion(save));
        EXPECT_EQ(DiskStatus(), kChangedOnDisk);
    }
}

// The question has to wait until the writing stops. Asked after the first step, it would load 100
// and then have to ask again for the later ones.
TEST_F(MainWindowTest, ABurstOfWritesAsksOnce) {
    Load(save);
    SettleDisk();
    dialogs.calls.clear();
    dialogs.boxAnswers.push_back(platform::IDYES);
    // Each write's events are taken in before the next write, as from a
    // game that writes its save in several steps.
    for (std::int32_t step = 1; step <= 5; ++step) {
        // Slot 0 passes through 100, 200, 300, 400 and 500, so the amount loaded tells which step
        // the window read.
        RewriteInPlace(save, WithSlot(original, 0, 100 * step));
        QCoreApplication::processEvents();
    }
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(Edit()->Text(), "500") << "loaded as the burst left it";
    EXPECT_EQ(DiskStatus(), "");
}

TEST_F(MainWindowTest, TheEditorsOwnWriteAsksNothing) {
    Load(save);
    Type("4321");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    // The whole file is compared: slot 0 holds 4321 and every other byte is as it was.
    ASSERT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    // Gives the watch time to report the editor's own write before the test concludes that no
    // question came.
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), "");

    // The watch follows the written file (a new one, renamed over the old).
    dialogs.boxAnswers.push_back(platform::IDNO);
    // A write in place after the editor's own one; a watch still tied to the file from before that
    // write would miss it.
    RewriteInPlace(save, WithSlot(original, 0, 77));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);
}

TEST_F(MainWindowTest, WithChangesWaitingTheChangeOnlyShowsAndTheWriteAsks) {
    Load(save);
    Type("4321");
    const Bytes game = WithSlot(original, 1, 42);
    RewriteInPlace(save, game);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "the edits are not put at risk by a question";
    EXPECT_EQ(Edit()->Text(), "4321");

    dialogs.askAnswers.push_back("キャンセル");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("ask").size(), 1u);
    EXPECT_EQ(dialogs.Of("ask")[0].text,
              "ファイル " + save +
                  " は読み込んだ後にほかのプログラムによって変更されています。\n"
                  "変更した所持金だけを今のファイルに書き込みますか？");
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(ReadBytes(save), game);
    SettleDisk();
    EXPECT_EQ(dialogs.Of("ask").size(), 1u);
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);

    dialogs.askAnswers.push_back("読み込んだ内容で上書き");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("ask").size(), 2u);
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    EXPECT_EQ(DiskStatus(), "") << "written";
    SettleDisk();
    EXPECT_EQ(dialogs.Of("ask").size(), 2u);
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), "");
}

TEST_F(MainWindowTest, ADeletedSaveShowsAsChangedWithoutAQuestion) {
    Load(save);
    std::filesystem::remove(save);
    // The deletion shows up in the status panel alone, so that is what the test waits for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "there is nothing to load again";
    // The image and the edit outlive the file, so the user still has the loaded amounts.
    ExpectLoaded();

    // Back again, but not as loaded: now it may be loaded again.
    dialogs.boxAnswers.push_back(platform::IDYES);
    // The path has to be noticed again after a time with no file there. The amount 31 makes the
    // content differ from the loaded one, and that is what brings the question.
    testsupport::WriteBytes(save, WithSlot(original, 0, 31));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(Edit()->Text(), "31");
    EXPECT_EQ(DiskStatus(), "");
}

// A second box on top of an open modal one would be out of place, so the question is put off until
// that box closes, but not dropped.
TEST_F(MainWindowTest, NoQuestionWhileAModalBoxIsOpen) {
    Load(save);
    QDialog modal(Form1);
    modal.setWindowModality(Qt::ApplicationModal);
    // show() returns at once where exec() would block, so the test can go on while the dialog is
    // modal.
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);

    // Queued early for the question that comes after the dialog is hidden; until then it must stay
    // unused.
    dialogs.boxAnswers.push_back(platform::IDNO);
    RewriteInPlace(save, WithSlot(original, 0, 5555));
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    EXPECT_TRUE(dialogs.Of("box").empty());
    // The timer is found by its object name. It has to keep running while the dialog is open, or
    // nothing would bring the question up later.
    EXPECT_TRUE(Form1->findChild<QTimer*>(QStringLiteral("DiskLook"))->isActive())
        << "looked at again later";

    // Nothing writes the file after this, so the box that follows can only come from the change
    // seen earlier.
    modal.hide();
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
}

// Loads two saves in turn; the second load has to move the watch from the first file to its own.
TEST_F(MainWindowTest, NothingLoadedWatchesNothingAndEachLoadWatchesItsFile) {
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, SaveBytes(3));
    Load(save);
    Load(other);
    SettleDisk();
    dialogs.calls.clear();

    // Only the loaded file is asked about.
    RewriteInPlace(save, WithSlot(original, 0, 5555));
    // Time for a leftover watch on the first file to show itself.
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), "");
    dialogs.boxAnswers.push_back(platform::IDNO);
    // The first slot of this save held 1003, the first amount plus the seed 3, so 5555 is a real
    // change.
    RewriteInPlace(other, WithSlot(SaveBytes(3), 0, 5555));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);
}

// Names of any bytes a file system allows, as saves unpacked from archives
// have them: each is found by its bytes and shown as a person reads it.
using testsupport::kOddNames;

// A file URI as a file manager writes it, every byte but the unreserved ones
// percent-encoded.
QByteArray FileUri(const std::string& path) {
    QByteArray uri("file://");
    for (const char c : path) {
        // A plain char may be negative for bytes from 0x80 up, which isalnum does not accept and
        // which would spoil the digit lookup below.
        const auto byte = static_cast<unsigned char>(c);
        // The 0x80 bound keeps out letters that a locale may count above ASCII. The slash stays as
        // it is because it separates the folders.
        const bool unreserved = (std::isalnum(byte) != 0 && byte < 0x80) || c == '/' || c == '.' ||
                                c == '-' || c == '_' || c == '~';
        if (unreserved) {
            uri.append(c);
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // The high four bits give the first digit and the low four the second, so a space,
            // 0x20, becomes %20 and the byte 0xE3 becomes %E3.
            uri.append('%').append(kDigits[byte >> 4U]).append(kDigits[byte & 0x0FU]);
        }
    }
    return uri;
}

// Takes each odd name through drop, load, display and watch. The raw bytes find the file, and the
// readable form is what the status bar and the question use.
TEST_F(MainWindowTest, ASaveOfAnyNameIsDroppedShownAndWatched) {
    std::uint8_t seed = 1;
    for (const auto& name : kOddNames) {
        SCOPED_TRACE(name.what);
        const std::string path = files.File(name.bytes);
        // The seed makes each file's amounts differ, so an amount left from the file before cannot
        // pass for this one. After this line seed is already one ahead.
        const Bytes bytes = SaveBytes(seed++);
        testsupport::WriteBytes(path, bytes);

        QMimeData data;
        // The uri-list format ends each line with CR and LF.
        data.setData(QStringLiteral("text/uri-list"), FileUri(path) + "\r\n");
        const QPoint at = Form1->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &enter);
        // Qt sends a drop only to a widget that accepted the drag. Here the events are sent by
        // hand, so that acceptance is checked explicitly.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &dropped);
        // The load may finish after the drop event has returned, so it is waited for. The name is
        // compared as raw bytes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form1->FileDump().FileName() == path; }, 5000));
        EXPECT_TRUE(dialogs.Of("message").empty());
        ExpectLoaded();
        // Takes back the step seed made above: for the first name seed is now 2, and 1000 + 2 - 1
        // gives 1001.
        EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + seed - 1));
        EXPECT_EQ(Status(), files.Path() + "/" + name.shown);
        auto* bar = Control<platform::TStatusBar>("StatusBar1");
        // A file name may itself hold a line break, which must not split the panel's text.
        EXPECT_FALSE(bar->ShownPanelText(0).contains(QLatin1Char('\n'))) << "one line";
        SettleDisk();

        // Another program's write is seen, and asked about by the shown name.
        dialogs.calls.clear();
        dialogs.boxAnswers.push_back(platform::IDNO);
        RewriteInPlace(path, WithSlot(bytes, 0, 5555));
        WaitForBoxes(1);
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        EXPECT_EQ(dialogs.Of("box")[0].text, ReloadQuestion(files.Path() + "/" + name.shown));
        EXPECT_EQ(DiskStatus(), kChangedOnDisk);
        dialogs.calls.clear();
    }
}

} // namespace
