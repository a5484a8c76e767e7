// The write through the window when the game saved meanwhile (its question
// of three answers, the amounts put into the game's file), and the write that
// would change nothing.

#include "mainwindowtest.h"

#include "backuphistory.h"
#include "historycontents.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "qmxfileio.h"
#include "screenshots.h"
#include "syncrecorder.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::WithSlot;
namespace fs = std::filesystem;

const std::vector<std::string> kButtons = {"所持金だけ書き込む", "読み込んだ内容で上書き",
                                           "キャンセル"};

std::string QuestionOf(const std::string& save) {
    return "ファイル " + save +
           " は読み込んだ後にほかのプログラムによって変更されています。\n"
           "変更した所持金だけを今のファイルに書き込みますか？";
}

// What the game saved meanwhile: other bytes, the amount of a company the
// player left alone (the second) and of one the player changed too (the third).
Bytes GameSaved(const Bytes& loaded) {
    Bytes game = loaded;
    game[10] ^= 0x01;
    game[5000] ^= 0xFF;
    game[game.size() - 1] ^= 0x80;
    return WithSlot(WithSlot(std::move(game), 1, 42), 2, 555);
}

// The player's edits: the third company's amount stored by a change of tab,
// the first's still in the field when the write is clicked.
Bytes WithThePlayersEdits(Bytes bytes) {
    return WithSlot(WithSlot(std::move(bytes), 0, 4321), 2, 12345);
}

void SaveByRename(const std::string& save, const Bytes& bytes) {
    testsupport::WriteBytes(save + ".game", bytes);
    fs::rename(save + ".game", save);
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    static_cast<void>(::stat(path.c_str(), &info));
    return info;
}

class ChangedSaveTest : public MainWindowTest {
protected:
    void EditTwoCompanies() {
        ClickTab(2);
        Type("12345");
        ClickTab(0);
        Type("4321");
    }

    [[nodiscard]] std::vector<Bytes> HistoryCopies() const {
        return testsupport::HistoryContents(app::BackupHistory::ForUser(), save);
    }

    [[nodiscard]] Bytes Image() const {
        const auto& dump = Form1->FileDump();
        return {dump.ImageBytes(), dump.ImageBytes() + dump.GetImageSize()};
    }

    // A fresh window over the original save, with no .BAK and no history.
    void Restart() {
        delete Form1;
        fs::remove_all(files.File("SAVE1.BAK"));
        fs::remove_all(state.File("vcaredit"));
        testsupport::WriteBytes(save, original);
        StartWindow();
        Load(save);
        dialogs.calls.clear();
    }
};

// The game saves between the load and the write, or right before the
// exchange: asked with three buttons; 所持金だけ書き込む puts only the edited
// amounts into the game's file and the window holds that file, 読み込んだ内容
// で上書き writes the image as loaded with the edits, キャンセル leaves the
// game's file. The copies hold the game's file.
TEST_F(ChangedSaveTest, EachAnswerToTheGamesSaveDoesWhatItSays) {
    struct When {
        const char* name;
        bool atTheExchange;
    };
    const When whens[] = {{"between the load and the write", false},
                          {"right before the exchange", true}};
    const Bytes game = GameSaved(original);
    const std::string bak = files.File("SAVE1.BAK");
    for (const auto& w : whens) {
        for (const std::string& answer : kButtons) {
            SCOPED_TRACE(std::string(w.name) + ", " + answer);
            Restart();
            EditTwoCompanies();
            testsupport::SyncRecorder syncs;
            bool saved = false;
            if (w.atTheExchange) {
                syncs.BeforeNextRenameOnto("SAVE1.RSM", [&] {
                    SaveByRename(save, game);
                    saved = true;
                });
            } else {
                testsupport::WriteBytes(save, game);
                saved = true;
            }
            dialogs.askAnswers.push_back(answer);
            Click("Button3");
            ASSERT_TRUE(saved);

            const auto asks = dialogs.Of("ask");
            ASSERT_EQ(asks.size(), 1u);
            EXPECT_EQ(asks[0].text, QuestionOf(save));
            EXPECT_EQ(asks[0].caption, "上書き確認");
            EXPECT_EQ(asks[0].flags, platform::MB_ICONWARNING);
            EXPECT_EQ(asks[0].buttons, kButtons);
            EXPECT_EQ(asks[0].defaultIndex, 0) << "所持金だけ書き込む is the default";
            EXPECT_EQ(asks[0].escapeIndex, 2) << "Escape answers キャンセル";
            EXPECT_TRUE(dialogs.Of("box").empty()) << "no other question";
            // What the first round copied before the game saved at the exchange.
            const std::vector<Bytes> before =
                w.atTheExchange ? std::vector<Bytes>{original} : std::vector<Bytes>{};

            if (answer == "キャンセル") {
                EXPECT_TRUE(dialogs.Of("message").empty());
                EXPECT_EQ(ReadBytes(save), game) << "the game's file stays";
                EXPECT_EQ(fs::exists(bak), w.atTheExchange);
                EXPECT_EQ(HistoryCopies(), before);
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*") << "the edits still wait";
                EXPECT_EQ(Edit()->Text(), "4321");
                continue;
            }
            const bool amountsOnly = answer == "所持金だけ書き込む";
            const Bytes written = WithThePlayersEdits(amountsOnly ? game : original);
            ASSERT_EQ(dialogs.Of("message").size(), 1u);
            EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
            EXPECT_EQ(ReadBytes(save), written);
            EXPECT_EQ(ReadBytes(bak), game) << "the game's file is the .BAK";
            std::vector<Bytes> kept = before;
            kept.push_back(game);
            EXPECT_EQ(HistoryCopies(), kept) << "and in the history";
            EXPECT_EQ(Image(), written) << "the window holds the file written";
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
            EXPECT_FALSE(Form1->ChangesWait());
            EXPECT_EQ(Edit()->Text(), "4321");
            ClickTab(1);
            EXPECT_EQ(Edit()->Text(), amountsOnly ? "42" : "250000")
                << "the amount the game saved for a company the player left alone";
            SettleDisk();
            EXPECT_EQ(DiskStatus(), "");
            EXPECT_TRUE(dialogs.Of("box").empty()) << "the file written is no change on disk";
        }
    }
}

// The question as the real box shows it: its texts, the three buttons in
// order, Escape for キャンセル, then 所持金だけ書き込む the default (Enter).
TEST_F(ChangedSaveTest, TheQuestionIsTheProgramsBoxWithTheDefaultAndTheEscape) {
    // The window the test started with: the application's main form, which
    // owns the real boxes.
    Load(save);
    EditTwoCompanies();
    const Bytes game = GameSaved(original);
    testsupport::WriteBytes(save, game);
    struct Key {
        const char* name;
        Qt::Key key;
        bool writes;
    };
    const Key keys[] = {{"Escape", Qt::Key_Escape, false}, {"Enter", Qt::Key_Return, true}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        dialogs.calls.clear();
        std::string caption;
        std::string text;
        std::vector<std::string> texts; // left to right
        std::string defaultText;
        bool plainText = false;
        bool ran = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            poll.stop();
            ran = true;
            caption = box->windowTitle().toStdString();
            text = box->text().toStdString();
            plainText = box->textFormat() == Qt::PlainText;
            QList<QAbstractButton*> buttons = box->buttons();
            std::sort(buttons.begin(), buttons.end(), [](const auto* a, const auto* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            for (const QAbstractButton* button : buttons) {
                texts.push_back(button->text().toStdString());
            }
            if (box->defaultButton() != nullptr) {
                defaultText = box->defaultButton()->text().toStdString();
            }
            testsupport::SaveScreenshot(box->grab().toImage(), "changed-save-question.png");
            QTest::keyClick(box, k.key);
            // What the write shows afterwards is recorded again.
            platform::SetDialogs(&dialogs);
            if (QApplication::activeModalWidget() == box) {
                ADD_FAILURE() << "the key left the box open";
                box->done(0);
            }
        });
        poll.start();
        platform::SetDialogs(nullptr); // the real boxes
        Click("Button3");
        platform::SetDialogs(&dialogs);
        ASSERT_TRUE(ran) << "a box was shown";
        EXPECT_EQ(caption, "上書き確認");
        EXPECT_EQ(text, QuestionOf(save));
        EXPECT_TRUE(plainText);
        EXPECT_EQ(texts, kButtons);
        EXPECT_EQ(defaultText, "所持金だけ書き込む");
        EXPECT_EQ(ReadBytes(save), k.writes ? WithThePlayersEdits(game) : game);
        EXPECT_EQ(dialogs.Of("message").size(), k.writes ? 1u : 0u);
        EXPECT_EQ(Form1->ChangesWait(), !k.writes);
    }
}

// A write whose image the file holds already: the write button says there is
// no change and copies and writes nothing, whatever the edits were on the way.
TEST_F(ChangedSaveTest, AWriteThatChangesNothingSaysSoAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"nothing typed", [] {}},
        {"the amount loaded typed again", [this] { Type("1000"); }},
        {"typed back after a change of company",
         [this] {
             Type("4321");
             ClickTab(1);
             ClickTab(0);
             Type("1000");
         }},
        {"written already",
         [this] {
             Type("4321");
             Click("Button3");
             EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
             dialogs.calls.clear();
         }},
        {"the game saved what the window holds",
         [this] {
             Type("4321");
             SaveByRename(save, WithSlot(original, 0, 4321));
             SettleDisk();
             EXPECT_EQ(DiskStatus(), "ディスク上で変更されました");
         }},
    };
    const std::string bak = files.File("SAVE1.BAK");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        c.act();
        const Bytes onDisk = ReadBytes(save);
        const struct stat before = StatOf(save);
        const bool hadBackUp = fs::exists(bak);
        const ino_t bakInode = StatOf(bak).st_ino;
        const std::vector<Bytes> copies = HistoryCopies();

        testsupport::SyncRecorder syncs;
        Click("Button3");
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto box = dialogs.Of("box")[0];
        EXPECT_EQ(box.text, "変更はありません。");
        EXPECT_EQ(box.caption, application.Title());
        EXPECT_EQ(box.caption, "Vcaredit");
        EXPECT_EQ(box.flags, platform::MB_OK | platform::MB_ICONINFORMATION);
        EXPECT_TRUE(dialogs.Of("message").empty());
        EXPECT_TRUE(dialogs.Of("ask").empty());
        EXPECT_EQ(syncs.FileSyncs(), 0);
        EXPECT_EQ(syncs.Renames(), 0);
        const struct stat after = StatOf(save);
        EXPECT_EQ(after.st_ino, before.st_ino) << "no new file";
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "nor a write";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(ReadBytes(save), onDisk);
        EXPECT_EQ(fs::exists(bak), hadBackUp) << "no .BAK turned over";
        EXPECT_EQ(StatOf(bak).st_ino, bakInode);
        EXPECT_EQ(HistoryCopies(), copies) << "no copy kept";
        EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
        SettleDisk();
        EXPECT_EQ(DiskStatus(), "") << "the window holds the file as it is";
        EXPECT_EQ(dialogs.Of("box").size(), 1u) << "and asks nothing more";
    }
}

} // namespace
