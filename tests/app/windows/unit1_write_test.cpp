// The write through the window: its copies, its questions, the caption's mark
// of waiting changes and the close that asks while they wait.

#include "mainwindowtest.h"

#include "messageflags.h"
#include "savelock.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WithSlot;

// Tab 2 is picked before typing, so the amount belongs to slot 2. Comparing the whole file with
// WithSlot(original, 2, 12345) also proves that no byte outside that slot changed.
TEST_F(MainWindowTest, WriteBacksUpTheOldFileThenWritesTheValue) {
    Load(save);
    ClickTab(2);
    Type("12345");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 2, 12345));

    // A second write backs up the first write's result.
    Type("54321");
    // There is a single .BAK and each write replaces it: after this one it holds 12345 in slot 2,
    // and the original bytes are no longer in it.
    Click("Button3");
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), WithSlot(original, 2, 12345));
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 2, 54321));
}

// Both questions of the write, each answered both ways, through the window:
// the changed file's by キャンセル or 読み込んだ内容で上書き, the other by
// いいえ or はい.
TEST_F(MainWindowTest, TheWriteAsksWhenTheFileChangedOrNoCopyCanBeMade) {
    // The answer is kept as IDYES or IDNO for both questions. For the changed file, whose buttons
    // have their own texts, it is translated below: IDYES stands for 読み込んだ内容で上書き, IDNO for キャンセル.
    struct Case {
        const char* name;
        bool changeOnDisk; // else: no copy can be made
        int answer;
    };
    const Case cases[] = {
        {"changed on disk, キャンセル", true, platform::IDNO},
        {"changed on disk, 読み込んだ内容で上書き", true, platform::IDYES},
        {"no copy possible, いいえ", false, platform::IDNO},
        {"no copy possible, はい", false, platform::IDYES},
    };
    const std::string bak = files.File("SAVE1.BAK");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stateHere;
        // The first flag lets the .BAK be made, the second the history copy. Both are true for the
        // changed file, so that its question is the only one, and both false otherwise, because a
        // single possible copy is enough to write without asking.
        RestartWithCopies(stateHere, c.changeOnDisk, c.changeOnDisk);
        Load(save);
        Type("4321");
        Bytes onDisk = original;
        if (c.changeOnDisk) {
            // One flipped bit leaves the file's length as it was, so the change can't be noticed
            // by size alone.
            onDisk[10] ^= 0x01; // what the game wrote meanwhile
            testsupport::WriteBytes(save, onDisk);
        }
        if (c.changeOnDisk) {
            dialogs.askAnswers.push_back(c.answer == platform::IDYES ? "読み込んだ内容で上書き"
                                                                     : "キャンセル");
        } else {
            dialogs.boxAnswers.push_back(c.answer);
        }
        Click("Button3");
        // A question with its own button texts is recorded as "ask", a plain yes/no box as "box".
        // Looking at both kinds shows that the other question did not come up as well.
        const auto asked = dialogs.Of(c.changeOnDisk ? "ask" : "box");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(dialogs.Of(c.changeOnDisk ? "box" : "ask").empty()) << "one question";
        const auto& box = asked[0];
        EXPECT_EQ(box.text,
                  c.changeOnDisk
                      ? "ファイル " + save +
                            " は読み込んだ後にほかのプログラムによって変更されています。\n"
                            "変更した所持金だけを今のファイルに書き込みますか？"
                      : "バックアップを作成できませんでした。バックアップなしで書き込みますか？");
        EXPECT_EQ(box.caption, "上書き確認");
        // MB_DEFBUTTON2 makes いいえ the default of the yes/no box, so a hasty Enter does not write
        // without a backup.
        EXPECT_EQ(box.flags, c.changeOnDisk ? platform::MB_ICONWARNING
                                            : platform::MB_YESNO | platform::MB_ICONWARNING |
                                                  platform::MB_DEFBUTTON2);
        if (c.answer == platform::IDNO) {
            EXPECT_TRUE(dialogs.Of("message").empty());
            EXPECT_EQ(ReadBytes(save), onDisk) << "いいえ writes nothing";
            EXPECT_EQ(std::filesystem::is_regular_file(bak), false) << "and makes no backup";
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*") << "the changes still wait";
        } else {
            ASSERT_EQ(dialogs.Of("message").size(), 1u);
            EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
            // The expected bytes start from original, not from onDisk: overwriting puts back the
            // image as loaded plus the typed amount, so the bit flipped in byte 10 is gone from
            // the save. Only the backup checked next still has it.
            EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321)) << "the editor's image";
            if (c.changeOnDisk) {
                EXPECT_EQ(ReadBytes(bak), onDisk) << "the game's version is kept";
            }
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
        }
    }
}

// The caption marks waiting changes; every close asks about them while they
// wait (キャンセル, the box's escape, keeps the window), and otherwise only
// 終了 asks, once.
TEST_F(MainWindowTest, WaitingChangesMarkTheCaptionAndCloseOnlyWhenConfirmed) {
    struct Case {
        const char* name;
        std::function<void()> act;
        bool waiting;
    };
    // Changes wait when the amounts differ from the loaded file's, not when keys were pressed. "
    // 1000" reads as the 1000 already in slot 0, so nothing waits.
    const Case cases[] = {
        {"just loaded", [this] {}, false},
        {"typed", [this] { Type("4321"); }, true},
        {"typed the same value", [this] { Type(" 1000"); }, false},
        {"stored by a tab change",
         [this] {
             // The tab change moves 4321 from the edit into slot 0, and the edit then shows slot
             // 1. The mark must therefore come from the stored amounts as well as from the edit's
             // text.
             Type("4321");
             ClickTab(1);
         },
         true},
        {"typed back",
         [this] {
             // 4321 is stored in slot 0 by leaving the tab, then 1000 is stored over it the same
             // way. The amounts equal the loaded ones again, so the mark has to go away even
             // though two stores took place.
             Type("4321");
             ClickTab(1);
             ClickTab(0);
             Type("1000");
             ClickTab(1);
         },
         false},
        {"written",
         [this] {
             Type("4321");
             Click("Button3");
         },
         false},
    };
    for (const auto& c : cases) {
        for (const bool closeBox : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (closeBox ? ", close box" : ", 終了"));
            // The old window goes first, so it can't react to the file being rewritten under it.
            // The rewrite is needed because the "written" case leaves 4321 in the save, which the
            // next round would otherwise load.
            delete Form1;
            testsupport::WriteBytes(save, original);
            StartWindow();
            Load(save);
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
            c.act();
            // The title is read from the native window, as the platform gets it, and the modified
            // flag is checked separately: either could be wrong while the other is right.
            EXPECT_EQ(Form1->windowHandle()->title(), c.waiting ? "Velcaro*" : "Velcaro");
            EXPECT_EQ(Form1->isWindowModified(), c.waiting);

            // いいえ (キャンセル) first, then はい (書き込まずに終了).
            dialogs.calls.clear();
            // Both arms of a conditional must be void when one is, and Form1->close() returns a
            // bool, hence the cast.
            const auto close = [&] {
                closeBox ? static_cast<void>(Form1->close()) : Click("Button6");
            };
            close();
            if (c.waiting) {
                ASSERT_EQ(dialogs.Of("ask").size(), 1u);
                EXPECT_TRUE(dialogs.Of("box").empty()) << "the question is about the changes";
                EXPECT_EQ(dialogs.Of("ask")[0].text,
                          "所持金の変更がまだ書き込まれていません。書き込んでから終了しますか？");
                EXPECT_EQ(dialogs.Of("ask")[0].caption, "終了");
                EXPECT_TRUE(Form1->isVisible()) << "キャンセル keeps the window";
                dialogs.askAnswers.push_back("書き込まずに終了");
                close();
                EXPECT_EQ(dialogs.Of("ask").size(), 2u) << "asked once per close";
                EXPECT_TRUE(dialogs.Of("box").empty());
                EXPECT_FALSE(Form1->isVisible());
                continue;
            }
            // With nothing waiting the close box closes without a word, while 終了 still asks its
            // general yes/no question.
            const bool asks = !closeBox;
            ASSERT_EQ(dialogs.Of("box").size(), asks ? 1u : 0u);
            if (!asks) {
                EXPECT_FALSE(Form1->isVisible()) << "nothing waits: closes at once";
                continue;
            }
            EXPECT_EQ(dialogs.Of("box")[0].text, "作業を終了しますか？");
            EXPECT_EQ(dialogs.Of("box")[0].caption, "終了");
            EXPECT_EQ(dialogs.Of("box")[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
            EXPECT_TRUE(Form1->isVisible()) << "いいえ keeps the window";
            dialogs.boxAnswers.push_back(platform::IDYES);
            close();
            EXPECT_EQ(dialogs.Of("box").size(), 2u) << "asked once per close";
            EXPECT_FALSE(Form1->isVisible());
        }
    }
}

// A blank inside the digits makes the text no number, unlike a leading one, which is accepted. The
// refusal has to end the write before the backup step, and must not be reported a second time as a
// failed write.
TEST_F(MainWindowTest, NoNumberInAWriteWritesNothing) {
    Load(save);
    Type("1 000");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("box").size(), 1u) << "told once";
    EXPECT_EQ(dialogs.Of("box").back().text, "''1 000'' は整数ではありません.");
    EXPECT_TRUE(dialogs.Of("message").empty()) << "neither the success text nor ErrMsg";
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(std::filesystem::exists(files.File("SAVE1.BAK"))) << "nor a copy";
}

// Every file below folder with its bytes, so that a copy made or replaced shows.
std::map<std::string, Bytes> FilesIn(const std::string& folder) {
    // Keyed by full path, so two snapshots are equal only if the same files exist with the same
    // bytes. Folders are left out.
    std::map<std::string, Bytes> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            found.emplace(entry.path().string(), ReadBytes(entry.path().string()));
        }
    }
    return found;
}

ino_t InodeOf(const std::string& path) {
    // Zeroed first, so a failed stat is reported and yields 0 instead of an undefined value.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// An amount the money edit refuses, by its range or as no number, stops a
// write however it is asked for: one box tells why, nothing is copied or
// written, and the edit has the focus back with its text selected.
TEST_F(MainWindowTest, ARefusedAmountStopsTheWriteBeforeAnythingIsCopied) {
    // A first write leaves a .BAK and a history copy that a second may replace.
    Load(save);
    Type("4321");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    const std::string bak = files.File("SAVE1.BAK");
    ASSERT_EQ(ReadBytes(bak), original);
    ASSERT_EQ(FilesIn(state.Path()).size(), 1u);

    const std::string rangeText = "値が無効です。有効値は（0～99999999）です。";
    const unsigned rangeFlags = platform::MB_OK | platform::MB_ICONINFORMATION;
    const unsigned errorFlags = platform::MB_OK | platform::MB_ICONERROR;
    struct Amount {
        const char* typed;
        std::string box;
        std::string caption;
        unsigned flags;
        const char* left; // the edit's text once refused
    };
    // 100000000 is one above the largest amount and -5 is below 0: both are numbers, so the range
    // box comes up and the edit falls back to 0. "abc" and the empty text are no numbers, so the
    // error box comes up and the text stays. Empty does not count as 0.
    const Amount amounts[] = {
        {"100000000", rangeText, "入力確認", rangeFlags, "0"},
        {"-5", rangeText, "入力確認", rangeFlags, "0"},
        {"abc", "''abc'' は整数ではありません.", "Vcaredit", errorFlags, "abc"},
        {"", "'''' は整数ではありません.", "Vcaredit", errorFlags, ""},
    };
    struct Start {
        const char* name;
        std::function<void(const std::string&)> type;
        int tab;
    };
    const Start starts[] = {
        {"typed in the field", [this](const std::string& text) { Type(text); }, 0},
        {"typed after a tab change",
         [this](const std::string& text) {
             // 2000 is stored in slot 0 by the tab change, then the refused text is typed for slot
             // 1. A valid change thus waits beside the refused one, and it must not be written on
             // its own.
             Type("2000");
             ClickTab(1);
             Type(text);
         },
         1},
    };
    struct Way {
        const char* name;
        std::function<void()> write;
    };
    const Way ways[] = {
        {"the button", [this] { Click("Button3"); }},
        {"Ctrl+S",
         [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier); }},
        {"書き込んで終了 on a close",
         [this] {
             dialogs.askAnswers.push_back("書き込んで終了");
             Form1->close();
         }},
    };
    for (const auto& a : amounts) {
        for (const auto& s : starts) {
            for (const auto& w : ways) {
                SCOPED_TRACE(std::string("'") + a.typed + "' " + s.name + ", by " + w.name);
                // Four amounts, two starts and three ways make 24 runs, each in a new window. The
                // save is not reset between them: it keeps the 4321 of the first write, since no
                // run may write to it.
                delete Form1;
                StartWindow();
                Load(save);
                s.type(a.typed);
                // Ctrl+S is sent to whichever widget has the focus, so the edit must have it
                // before the write is asked for.
                ASSERT_EQ(QApplication::focusWidget(), Edit());
                const Bytes onDisk = ReadBytes(save);
                const ino_t bakInode = InodeOf(bak);
                const Bytes backedUp = ReadBytes(bak);
                const auto history = FilesIn(state.Path());
                dialogs.calls.clear();
                w.write();
                const auto boxes = dialogs.Of("box");
                // The question a close asks is recorded as "ask" and so does not add to this
                // count. The check does not end the test, and the guard below keeps an empty list
                // from being indexed.
                EXPECT_EQ(boxes.size(), 1u) << "one box, the refusal's";
                if (!boxes.empty()) {
                    EXPECT_EQ(boxes[0].text, a.box);
                    EXPECT_EQ(boxes[0].caption, a.caption);
                    EXPECT_EQ(boxes[0].flags, a.flags);
                }
                EXPECT_TRUE(dialogs.Of("message").empty()) << "nothing written, no failure";
                EXPECT_EQ(ReadBytes(save), onDisk);
                // A .BAK replaced by a file with equal bytes would pass the comparison of
                // contents; the inode shows the replacement.
                EXPECT_EQ(InodeOf(bak), bakInode) << "the .BAK is not turned over";
                EXPECT_EQ(ReadBytes(bak), backedUp);
                EXPECT_EQ(FilesIn(state.Path()), history) << "no history copy";
                EXPECT_TRUE(Form1->isVisible());
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*") << "the edits still wait";
                EXPECT_EQ(Tabs()->TabIndex(), s.tab);
                EXPECT_EQ(QApplication::focusWidget(), Edit());
                EXPECT_EQ(Edit()->Text(), a.left);
                EXPECT_EQ(Edit()->selectedText(), Edit()->text());
            }
        }
    }
}

// The written text says which of the two copies could not be made.
TEST_F(MainWindowTest, TheWrittenTextSaysWhichCopyIsMissing) {
    struct Case {
        const char* name;
        bool noBackUpFile; // else no history
        std::string second;
    };
    const Case cases[] = {
        {"no .BAK", true,
         ".BAK ファイルは作成できませんでした。書き換える前のデータはバックアップ履歴にあります。"},
        {"no history", false,
         "バックアップ履歴に保存できませんでした。書き換える前のデータは .BAK "
         "ファイルにあります。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stateHere;
        // The flags are opposites, so exactly one copy can be made: "no .BAK" passes false and
        // true, and the text must then point to the history.
        RestartWithCopies(stateHere, !c.noBackUpFile, c.noBackUpFile);
        Load(save);
        Type("4321");
        Click("Button3");
        EXPECT_TRUE(dialogs.Of("box").empty()) << "one copy is enough to write without asking";
        ASSERT_EQ(dialogs.Of("message").size(), 1u);
        EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。\n" + c.second);
        EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    }
}

// Another writer of the same save is waited for; the write then goes ahead.
TEST_F(MainWindowTest, TheWriteWaitsForAnotherWriterOfTheSave) {
    Load(save);
    Type("4321");
    // Held in an optional so that the other thread can let go of the lock by destroying it with
    // reset().
    std::optional<app::SaveLock> other = app::SaveLock::Take(save);
    // Checked before the thread starts: a fatal check that returned with the thread still joinable
    // would end the whole program. For the same reason join() comes before the next ASSERT below.
    ASSERT_TRUE(other->Held());
    std::atomic<bool> released{false};
    std::thread release([&other, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the lock is let go. In the other order the write could finish between the two
        // steps and find the flag still false, although it had waited.
        released = true;
        other.reset();
    });
    dialogs.calls.clear();
    // The click blocks this thread until the lock is free, so the release has to come from the
    // other one.
    Click("Button3");
    EXPECT_TRUE(released.load()) << "the write went ahead only once the other writer let go";
    release.join();
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
}

// Loaded, written and restored under a Shift-JIS name: the save, its .BAK
// and its history copy are the files of those bytes, and every text shows
// the name decoded.
TEST_F(MainWindowTest, ASaveWithAShiftJisNameIsLoadedAndWrittenEndToEnd) {
    // File names are plain bytes here. These are not valid UTF-8, so the name survives only if it
    // is passed on to the file system undecoded.
    const std::string sjis = files.File("\x83\x5A\x81\x5B\x83\x75.RSM"); // セーブ.RSM
    const std::string bak = files.File("\x83\x5A\x81\x5B\x83\x75.BAK");
    const std::string shown = files.Path() + "/セーブ.RSM";
    testsupport::WriteBytes(sjis, original);
    Load(sjis);
    ASSERT_TRUE(dialogs.Of("message").empty());
    EXPECT_EQ(Status(), shown);
    EXPECT_EQ(Edit()->Text(), "1000");

    Type("4321");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(sjis), WithSlot(original, 0, 4321));
    EXPECT_EQ(ReadBytes(bak), original) << "the .BAK beside it has the same raw base name";
    // A file under the UTF-8 name would mean that the text meant for display had been used as a
    // path.
    EXPECT_FALSE(std::filesystem::exists(files.File("セーブ.RSM")));
    EXPECT_FALSE(std::filesystem::exists(files.File("セーブ.BAK")));
    EXPECT_EQ(Status(), shown);
    // Gives the disk watch time to notice the write; checked at once, a wrong question could still
    // be on its way.
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "the editor's own write asks nothing";
    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-shift-jis-name.png");

    // The history box lists both copies and restores the history's one.
    dialogs.calls.clear();
    dialogs.boxAnswers.push_back(platform::IDYES);
    // Called with the history box in place of its modal loop, and its return value is the box's
    // result. The checks inside are EXPECTs with a guard because a fatal gtest check can't be used
    // in a function that returns a value.
    dialogs.onModal = [&](QDialog& box) {
        box.show();
        auto* list = box.findChild<QTreeWidget*>(QStringLiteral("CopyList"));
        EXPECT_NE(list, nullptr);
        if (list == nullptr) {
            return int{QDialog::Rejected};
        }
        EXPECT_EQ(list->topLevelItemCount(), 2);
        QTreeWidgetItem* kept = nullptr;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            // The .BAK row is known by its role data, which leaves the other row as the history
            // copy. Both copies hold the same bytes, so the restored contents could not tell which
            // one was used.
            if (item->data(0, Qt::UserRole).toString() == QStringLiteral("BAK")) {
                EXPECT_EQ(item->toolTip(0).toStdString(), files.Path() + "/セーブ.BAK");
            } else {
                kept = item;
            }
        }
        EXPECT_NE(kept, nullptr);
        if (kept != nullptr) {
            list->setCurrentItem(kept);
            // The restore runs within this click and takes its confirmation from the IDYES queued
            // above. Returning Rejected afterwards does not undo it.
            QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("RestoreButton")),
                              Qt::LeftButton);
        }
        box.hide();
        return int{QDialog::Rejected};
    };
    Click("Button7");
    // The hook holds references to this test's locals, so it must not outlive them.
    dialogs.onModal = nullptr;
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "選択したバックアップで " + shown + " を置き換えますか？");
    EXPECT_EQ(ReadBytes(sjis), original) << "the copy kept before the write is back";
    EXPECT_EQ(Edit()->Text(), "1000") << "and loaded again";
    EXPECT_TRUE(dialogs.Of("message").empty());
}

} // namespace
