// Quitting while changes wait: the question about them from 終了, Ctrl+Q and
// the close box, its three answers, a write that does not write, the box as
// the player sees it, and the desktop's logout.

#include "mainwindowtest.h"

#include "dialogs.h"
#include "forms.h"
#include "messageflags.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::WithSlot;

const std::string kQuitQuestion =
    "所持金の変更がまだ書き込まれていません。書き込んでから終了しますか？";
const std::vector<std::string> kQuitButtons = {"書き込んで終了", "書き込まずに終了", "キャンセル"};

enum class Way { ExitButton, CtrlQ, CloseBox };
struct NamedWay {
    const char* name;
    Way way;
};
constexpr NamedWay kWays[] = {
    {"終了", Way::ExitButton}, {"Ctrl+Q", Way::CtrlQ}, {"the close box", Way::CloseBox}};

// A logout as the window sees it, counting the calls.
class StandInSession : public app::LogoutSession {
public:
    explicit StandInSession(bool allows) : allows_(allows) {}
    [[nodiscard]] bool AllowsInteraction() override {
        ++looks;
        return allows_;
    }
    void Cancel() override { ++cancels; }

    int looks = 0;
    int cancels = 0;

private:
    bool allows_;
};

class QuitTest : public MainWindowTest {
protected:
    void Quit(Way way) {
        switch (way) {
        case Way::ExitButton:
            Click("Button6");
            break;
        case Way::CtrlQ:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
            break;
        case Way::CloseBox:
            Form1->close();
            break;
        }
    }

    // A fresh window over the original save (no .BAK beside it), loaded,
    // with typed in the money edit; the calls so far forgotten.
    void StartEditing(const std::string& typed = "4321") {
        delete Form1;
        std::filesystem::remove_all(save);
        std::filesystem::remove_all(files.File("SAVE1.BAK"));
        testsupport::WriteBytes(save, original);
        StartWindow();
        Load(save);
        Type(typed);
        ASSERT_TRUE(Form1->ChangesWait());
        dialogs.calls.clear();
    }

    // The question about waiting changes was asked count times, each time
    // with its caption, buttons, default and escape; the write asked the
    // questions of others with buttons, and no more.
    void ExpectAsked(std::size_t count, const std::vector<std::string>& others = {}) {
        std::vector<testsupport::RecordingDialogs::Call> asks;
        std::vector<std::string> othersAsked;
        for (const auto& ask : dialogs.Of("ask")) {
            if (ask.caption == "終了") {
                asks.push_back(ask);
            } else {
                othersAsked.push_back(ask.text);
            }
        }
        EXPECT_EQ(othersAsked, others);
        ASSERT_EQ(asks.size(), count);
        for (const auto& ask : asks) {
            EXPECT_EQ(ask.text, kQuitQuestion);
            EXPECT_EQ(ask.caption, "終了");
            EXPECT_EQ(ask.flags, platform::MB_ICONQUESTION);
            EXPECT_EQ(ask.buttons, kQuitButtons);
            EXPECT_EQ(ask.defaultIndex, 0) << "書き込んで終了 is the default";
            EXPECT_EQ(ask.escapeIndex, 2) << "Escape and the close box answer キャンセル";
        }
    }

    const std::string written = "データを書き換えました。";
};

TEST_F(QuitTest, EveryWayToQuitAsksAboutWaitingChangesAndDoesWhatTheAnswerSays) {
    struct Answer {
        const char* name;
        std::string button;
        bool closes;
        bool writes;
    };
    const Answer answers[] = {
        {"書き込んで終了 writes, then quits", "書き込んで終了", true, true},
        {"書き込まずに終了 quits and writes nothing", "書き込まずに終了", true, false},
        {"キャンセル keeps the window and the changes", "キャンセル", false, false},
    };
    for (const auto& w : kWays) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(w.name) + ": " + a.name);
            StartEditing();
            dialogs.askAnswers.push_back(a.button);
            Quit(w.way);
            ExpectAsked(1);
            EXPECT_TRUE(dialogs.Of("box").empty()) << "no other question";
            EXPECT_EQ(Form1->isVisible(), !a.closes);
            EXPECT_EQ(ReadBytes(save), a.writes ? WithSlot(original, 0, 4321) : original);
            EXPECT_EQ(std::filesystem::exists(files.File("SAVE1.BAK")), a.writes);
            if (a.writes) {
                ASSERT_EQ(dialogs.Of("message").size(), 1u);
                EXPECT_EQ(dialogs.Of("message")[0].text, written);
                EXPECT_FALSE(Form1->ChangesWait());
            } else {
                EXPECT_TRUE(dialogs.Of("message").empty());
                EXPECT_TRUE(Form1->ChangesWait()) << "the edit is as it was";
                EXPECT_EQ(Edit()->Text(), "4321");
            }
        }
    }
}

// 書き込んで終了 quits only once the file is written: a write that fails,
// is declined or stops at a text that is no number keeps the window open
// with its changes.
TEST_F(QuitTest, AWriteThatDoesNotWriteKeepsTheWindowOpen) {
    struct Failure {
        const char* name;
        std::string typed;
        // Done to the save after the edit, before the quit.
        std::function<void()> meanwhile;
        // What the failure shows: a box (kind "box"), a question with
        // buttons ("ask", the write's own) or a message.
        std::string kind;
        std::string shown;
    };
    Bytes changed = original;
    changed[10] ^= 0x01;
    const Failure failures[] = {
        {"the save is replaced by a folder", "4321",
         [this] {
             std::filesystem::remove(save);
             std::filesystem::create_directory(save);
         },
         "message", "ﾌｧｲﾙ " + save + " は開けません"},
        {"the save was changed by another program, キャンセル to writing into it", "4321",
         [&] { testsupport::WriteBytes(save, changed); }, "ask",
         "ファイル " + save +
             " は読み込んだ後にほかのプログラムによって変更されています。\n"
             "変更した所持金だけを今のファイルに書き込みますか？"},
        {"the edit holds no number", "1 000", [] {}, "box", "''1 000'' は整数ではありません."},
    };
    for (const auto& w : kWays) {
        for (const auto& f : failures) {
            SCOPED_TRACE(std::string(w.name) + ": " + f.name);
            StartEditing(f.typed);
            f.meanwhile();
            const bool folder = std::filesystem::is_directory(save);
            const Bytes before = folder ? Bytes{} : ReadBytes(save);
            dialogs.askAnswers.push_back("書き込んで終了");
            Quit(w.way);
            // The write's own question, answered by its escape, キャンセル.
            const std::vector<std::string> writeAsked =
                f.kind == "ask" ? std::vector<std::string>{f.shown} : std::vector<std::string>{};
            ExpectAsked(1, writeAsked);
            const auto shown = dialogs.Of(f.kind);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back().text.rfind(f.shown, 0), 0u) << shown.back().text;
            EXPECT_TRUE(Form1->isVisible()) << "the window stays open";
            EXPECT_TRUE(Form1->ChangesWait()) << "with its changes";
            EXPECT_EQ(Edit()->Text(), f.typed);
            if (folder) {
                EXPECT_TRUE(std::filesystem::is_directory(save));
            } else {
                EXPECT_EQ(ReadBytes(save), before) << "nothing written";
            }
            // The next close asks again.
            Quit(Way::CloseBox);
            ExpectAsked(2, writeAsked);
            EXPECT_TRUE(Form1->isVisible()) << "キャンセル, the box's escape";
        }
    }
}

// The question as the real box shows it: the program's message box with the
// three buttons in order, named by their texts for assistive tools, the
// first the default, Escape for キャンセル.
TEST_F(QuitTest, TheQuestionIsTheProgramsMessageBoxWithThreeNamedButtons) {
    // The window the test started with: the application's main form, which
    // owns the real boxes.
    Load(save);
    Type("4321");
    ASSERT_TRUE(Form1->ChangesWait());
    struct Seen {
        std::string caption;
        std::string text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        std::vector<std::string> texts; // left to right
        std::vector<std::string> names; // what assistive tools read
        std::string defaultText;
        int width = 0;
        bool plainText = false;
    };
    // Drives the box the next close shows: seen, then answered by answer.
    const auto closeAndDrive = [this](Seen& seen, const std::function<void(QMessageBox&)>& answer) {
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
            seen.caption = box->windowTitle().toStdString();
            seen.text = box->text().toStdString();
            seen.icon = box->icon();
            seen.width = box->width();
            seen.plainText = box->textFormat() == Qt::PlainText;
            QList<QAbstractButton*> buttons = box->buttons();
            std::sort(buttons.begin(), buttons.end(), [](const auto* a, const auto* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            for (QAbstractButton* button : buttons) {
                seen.texts.push_back(button->text().toStdString());
                QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
                seen.names.push_back(access != nullptr
                                         ? access->text(QAccessible::Name).toStdString()
                                         : std::string());
            }
            if (box->defaultButton() != nullptr) {
                seen.defaultText = box->defaultButton()->text().toStdString();
            }
            testsupport::SaveScreenshot(box->grab().toImage(), "quit-question.png");
            answer(*box);
            if (QApplication::activeModalWidget() == box) {
                ADD_FAILURE() << "the answer left the box open";
                box->done(0);
            }
        });
        poll.start();
        platform::SetDialogs(nullptr); // the real boxes
        Form1->close();
        platform::SetDialogs(&dialogs);
        EXPECT_TRUE(ran) << "a box was shown";
    };

    Seen escaped;
    closeAndDrive(escaped, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(escaped.caption, "終了");
    EXPECT_EQ(escaped.text, kQuitQuestion);
    EXPECT_TRUE(escaped.plainText);
    EXPECT_EQ(escaped.icon, QMessageBox::Question);
    EXPECT_EQ(escaped.texts, kQuitButtons);
    EXPECT_EQ(escaped.names, kQuitButtons);
    EXPECT_EQ(escaped.defaultText, "書き込んで終了");
    EXPECT_GE(escaped.width, platform::CaptionRoom(QStringLiteral("終了")));
    EXPECT_TRUE(Form1->isVisible()) << "Escape is キャンセル";
    EXPECT_EQ(ReadBytes(save), original);

    Seen clicked;
    closeAndDrive(clicked, [](QMessageBox& box) {
        const auto buttons = box.buttons();
        const auto discard = std::find_if(buttons.begin(), buttons.end(), [](const auto* button) {
            return button->text() == QStringLiteral("書き込まずに終了");
        });
        ASSERT_NE(discard, buttons.end());
        QTest::mouseClick(*discard, Qt::LeftButton);
    });
    EXPECT_FALSE(Form1->isVisible()) << "書き込まずに終了 quits";
    EXPECT_EQ(ReadBytes(save), original);
}

// The logout, through a stand-in for the session manager's two calls: it
// asks where the session lets it, cancels the logout where the answer or the
// write keeps the changes, and the close that ends the session asks nothing.
TEST_F(QuitTest, ALogoutAsksWhereItMayAndCancelsWhereTheChangesStay) {
    struct Row {
        const char* name;
        std::string typed; // "": nothing typed, nothing waits
        bool folder;       // the save replaced by a folder before the logout
        bool allows;
        std::string answer;
        bool asks;
        bool cancels;
        bool writes;
        std::string typedAfter; // typed after the logout, before the close
    };
    const Row rows[] = {
        {"nothing waits: nothing asked", "", false, true, "", false, false, false, ""},
        {"書き込んで終了 writes", "4321", false, true, "書き込んで終了", true, false, true, ""},
        {"書き込まずに終了 lets the logout go on", "4321", false, true, "書き込まずに終了", true,
         false, false, ""},
        {"キャンセル cancels the logout", "4321", false, true, "キャンセル", true, true, false, ""},
        {"a write that fails cancels the logout", "4321", true, true, "書き込んで終了", true, true,
         false, ""},
        {"a text that is no number cancels the logout", "1 000", false, true, "書き込んで終了",
         true, true, false, ""},
        {"no one may be asked: nothing asked, nothing written", "4321", false, false, "", false,
         false, false, ""},
        {"書き込まずに終了, then a new edit, which the close asks about", "4321", false, true,
         "書き込まずに終了", true, false, false, "555"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.typed.empty()) {
            StartEditing();
            Click("Button2"); // クリアー: the slot's amount again
            ASSERT_FALSE(Form1->ChangesWait());
            dialogs.calls.clear();
        } else {
            StartEditing(r.typed);
        }
        if (r.folder) {
            std::filesystem::remove(save);
            std::filesystem::create_directory(save);
        }
        if (!r.answer.empty()) {
            dialogs.askAnswers.push_back(r.answer);
        }
        StandInSession session(r.allows);
        // As Qt's signal reaches it: a failure is shown and goes no further.
        platform::Guarded([&] { Form1->CommitDataAtLogout(session); })();
        EXPECT_EQ(session.looks, r.typed.empty() ? 0 : 1)
            << "permission is asked for only when changes wait";
        ExpectAsked(r.asks ? 1u : 0u);
        EXPECT_EQ(session.cancels, r.cancels ? 1 : 0);
        const std::vector<std::string> failures = [this] {
            std::vector<std::string> texts;
            for (const auto& call : dialogs.calls) {
                if (call.kind == "box" || call.kind == "message") {
                    texts.push_back(call.text);
                }
            }
            return texts;
        }();
        if (r.writes) {
            EXPECT_EQ(failures, std::vector<std::string>{written});
        } else if (r.folder) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].rfind("ﾌｧｲﾙ " + save + " は開けません", 0), 0u) << failures[0];
        } else if (r.typed == "1 000") {
            EXPECT_EQ(failures, std::vector<std::string>{"''1 000'' は整数ではありません."});
        } else {
            EXPECT_TRUE(failures.empty());
        }
        if (r.folder) {
            EXPECT_TRUE(std::filesystem::is_directory(save));
        } else {
            EXPECT_EQ(ReadBytes(save), r.writes ? WithSlot(original, 0, 4321) : original);
        }
        EXPECT_TRUE(Form1->isVisible()) << "the session closes the window, not the question";
        if (!r.typedAfter.empty()) {
            Type(r.typedAfter);
        }

        // The close that ends the session.
        const std::size_t callsBefore = dialogs.calls.size();
        Form1->close();
        const bool asksAgain = r.cancels || !r.typedAfter.empty();
        ExpectAsked((r.asks ? 1u : 0u) + (asksAgain ? 1u : 0u));
        EXPECT_EQ(dialogs.calls.size(), callsBefore + (asksAgain ? 1u : 0u));
        EXPECT_EQ(Form1->isVisible(), asksAgain) << "キャンセル, the box's escape, keeps it";
    }
}

// The same through Qt's own signal and the platform's session manager,
// which lets no one be asked here: nothing is asked or written, and the
// close that ends the session asks nothing either.
TEST_F(QuitTest, QtsLogoutSignalReachesTheWindow) {
    StartEditing();
    QGuiApplicationPrivate* gui = QGuiApplicationPrivate::instance();
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(gui->session_manager, nullptr);
    gui->commitData();
    EXPECT_TRUE(dialogs.calls.empty()) << "nothing asked";
    EXPECT_EQ(ReadBytes(save), original) << "nothing written";
    EXPECT_TRUE(Form1->ChangesWait());
    Form1->close();
    EXPECT_TRUE(dialogs.calls.empty()) << "the close that ends the session asks nothing";
    EXPECT_FALSE(Form1->isVisible());
}

} // namespace
