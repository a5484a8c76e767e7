// The keyboard and the tabs: the company changes, the edit's exit with its
// range rule, and the keys that stand for the buttons.

#include "mainwindowtest.h"

#include "messageflags.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using app::Form1;
using testsupport::kMoney;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::WithSlot;

// Walks the path of one amount: the text typed on tab 0 goes into slot 0 of the loaded image when
// the tab changes, and the edit is refilled from the slot of the new tab. PrevTabIndex moves along
// with the tab, since it tells which slot the edit's text belongs to.
TEST_F(MainWindowTest, TabChangeStoresIntoTheImageOnly) {
    Load(save);
    Type("2000");
    ClickTab(1);
    EXPECT_EQ(Tabs()->TabIndex(), 1);
    EXPECT_EQ(Form1->PrevTabIndex(), 1);
    EXPECT_EQ(Edit()->Text(), "250000");
    EXPECT_EQ(ImageSlot(0), 2000);
    EXPECT_EQ(ReadBytes(save), original) << "nothing is written before the write button";

    // By keyboard too: the focus is on the tabs after the click.
    QTest::keyClick(Tabs(), Qt::Key_Right);
    EXPECT_EQ(Tabs()->TabIndex(), 2);
    // 99999999 is the largest amount the range rule accepts, so this slot can be shown and left
    // without a box.
    EXPECT_EQ(Edit()->Text(), "99999999");
    // Setting the index from code runs no handler.
    Tabs()->SetTabIndex(3);
    // The index reads 3 here, but no change was handled: PrevTabIndex and the edit both stay with
    // slot 2, so they still agree with each other.
    EXPECT_EQ(Form1->PrevTabIndex(), 2);
    EXPECT_EQ(Edit()->Text(), "99999999");
}

// The order matters: the edit's exit runs first and replaces a refused amount with 0, and only
// then does the tab change store the text. In the other order 100000000, one above the limit,
// would reach slot 0.
TEST_F(MainWindowTest, LeavingTheEditAppliesTheRangeRuleBeforeTheNextControlActs) {
    Load(save);
    Type("100000000");
    ClickTab(1);
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    const auto box = dialogs.Of("box")[0];
    EXPECT_EQ(box.text, "値が無効です。有効値は（0～99999999）です。");
    EXPECT_EQ(box.caption, "入力確認");
    EXPECT_EQ(box.flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_EQ(ImageSlot(0), 0) << "the reset text was stored by the tab change";

    // Leaving by the keyboard, for a button.
    Type("-1");
    QTest::keyClick(Edit(), Qt::Key_Tab);
    // The count runs on from the first refusal, as the calls are not cleared in between: one box
    // for 100000000 and one for -1.
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
    EXPECT_EQ(Edit()->Text(), "0");

    // Spaces around the digits and leading zeros still make a number in range (123), so the exit
    // raises no third box and does not tidy the text.
    Type(" 00123 ");
    QTest::keyClick(Edit(), Qt::Key_Tab);
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
    EXPECT_EQ(Edit()->Text(), " 00123 ") << "an accepted text stays as typed";
}

// Uses -5 because a real exit would refuse it and reset it to 0. Switching to another window must
// do neither, or the user would meet a box merely by looking elsewhere.
TEST_F(MainWindowTest, DeactivatingTheWindowIsNoExit) {
    Load(save);
    Type("-5");
    QWidget other;
    other.show();
    other.activateWindow();
    // Waits until the other window is really active; without this the checks below could pass
    // before the focus had moved at all.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(Edit()->Text(), "-5");
}

// Text that is no number cannot be stored, so the tab must not move on without it. Each way of
// changing the tab has to report the error exactly once, although both the edit's exit and the tab
// change could notice it, and must leave tab, PrevTabIndex, text and slots as they were.
TEST_F(MainWindowTest, NoNumberInATabChangeKeepsTabEditAndSlotsInStep) {
    Load(save);
    struct Case {
        const char* name;
        // Leaves the edit holding "12a" with the focus where the case starts.
        std::function<void()> prepare;
        // The attempt to leave tab 0; only the boxes raised by this step are counted.
        std::function<void()> pick;
        // Whether the focus ends in the edit, its text selected.
        bool editFocused;
    };
    const Case cases[] = {
        {"a click on a tab: the edit's exit says it once", [&] { Type("12a"); },
         [&] { ClickTab(1); }, false},
        {"Ctrl+PgDn in the edit", [&] { Type("12a"); },
         [&] { QTest::keyClick(Edit(), Qt::Key_PageDown, Qt::ControlModifier); }, true},
        {"Ctrl+Shift+Tab in the edit", [&] { Type("12a"); },
         [&] { QTest::keyClick(Edit(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); },
         true},
        {"a press on a tab by an assistive tool: the edit's exit says it once",
         [&] { Type("12a"); }, [&] { PressTab(1); }, false},
        {"Right on the tabs: the change says it once",
         [&] {
             Type("12a");
             // Shift+Tab moves the focus from the edit back to the tabs, so the edit's exit is
             // already over when Right is pressed and the tab change itself has to report the
             // text.
             QTest::keyClick(Edit(), Qt::Key_Backtab, Qt::ShiftModifier);
             // A failed ASSERT inside a lambda returns from that lambda only; the loop below still
             // goes on with the case.
             ASSERT_EQ(QApplication::focusWidget(), Tabs());
         },
         [&] { QTest::keyClick(Tabs(), Qt::Key_Right); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Drops whatever the preparation raised, such as a box from leaving the edit with
        // Shift+Tab, so that the count of one covers the pick alone.
        dialogs.calls.clear();
        c.pick();
        const auto boxes = dialogs.Of("box");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "''12a'' は整数ではありません.");
        EXPECT_EQ(boxes[0].caption, "Vcaredit");
        EXPECT_EQ(boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR);
        EXPECT_EQ(Tabs()->TabIndex(), 0) << "back on the tab the edit belongs to";
        EXPECT_EQ(Form1->PrevTabIndex(), 0);
        EXPECT_EQ(Edit()->Text(), "12a");
        EXPECT_EQ(ImageSlot(0), 1000);
        // Slots 1 and 3 are the neighbours the cases aim at: a step forward from tab 0 leads to 1,
        // and a step back wraps round to 3. Neither may have received anything from the failed
        // change.
        EXPECT_EQ(ImageSlot(1), 250000);
        EXPECT_EQ(ImageSlot(3), kMoney[3]);
        if (c.editFocused) {
            EXPECT_EQ(QApplication::focusWidget(), Edit());
            EXPECT_EQ(Edit()->selectedText(), Edit()->text());
        }
        Click("Button2"); // the amount as it was, for the next case
    }
}

// Amounts as a Japanese input method types them: the edit asks it for Latin
// digits, and full-width digits it still gives, committed from its pre-edit
// or as keys carrying them, are written as their number.
TEST_F(MainWindowTest, FullWidthDigitsFromAnInputMethodAreWrittenAsTheirNumber) {
    // Asks the edit the way an input method would: the event is delivered at once and the edit
    // puts its answer into it, so the value can be read straight after.
    QInputMethodQueryEvent query(Qt::ImHints);
    QCoreApplication::sendEvent(Edit(), &query);
    const auto hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
    EXPECT_TRUE(hints.testFlag(Qt::ImhPreferNumbers)) << hints;
    EXPECT_TRUE(hints.testFlag(Qt::ImhPreferLatin)) << hints;

    const QString typed = QStringLiteral("１２３４");
    struct Case {
        const char* name;
        std::function<void()> type;
    };
    const Case cases[] = {
        {"committed from the input method's pre-edit",
         [&] {
             // Pre-edit text is only shown in the edit while it is being composed. The commit
             // event that follows carries an empty pre-edit, which takes it away, and the commit
             // string, which enters the digits as real text.
             QInputMethodEvent preedit(typed, {});
             QCoreApplication::sendEvent(Edit(), &preedit);
             QInputMethodEvent commit;
             commit.setCommitString(typed);
             QCoreApplication::sendEvent(Edit(), &commit);
         }},
        {"keys carrying full-width text",
         [&] {
             // Sends one key per character with no known key code, so the edit can learn the digit
             // only from the text the event carries.
             for (const QChar c : typed) {
                 QTest::sendKeyEvent(QTest::Click, Edit(), Qt::Key_unknown, QString(c),
                                     Qt::NoModifier);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back before each load, because the case before has written 1234 into slot
        // 0.
        testsupport::WriteBytes(save, original);
        Load(save);
        QTest::mouseClick(Edit(), Qt::LeftButton);
        Edit()->selectAll();
        // Empties the edit first, so that the digits given next are the whole text and not an
        // addition to the amount loaded.
        QTest::keyClick(Edit(), Qt::Key_Backspace);
        c.type();
        EXPECT_EQ(Edit()->text(), typed);
        dialogs.calls.clear();
        Click("Button3");
        EXPECT_TRUE(dialogs.Of("box").empty()) << "neither the range rule nor a conversion error";
        ASSERT_EQ(dialogs.Of("message").size(), 1u);
        EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
        EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 1234));
        EXPECT_EQ(Edit()->text(), typed) << "the edit keeps the text as typed";
        // The text differs from "1234" character by character, so the modified mark has to come
        // from comparing numbers, not texts.
        EXPECT_FALSE(Form1->isWindowModified()) << "the slot holds what the edit shows";
    }
}

// Runs with no save loaded. Each key must lead to exactly one dialog call of the expected kind,
// with the text its button would give.
TEST_F(MainWindowTest, KeysActAsTheButtonsTheyStandFor) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string kind;
        std::string text;
    };
    const Case cases[] = {
        {"F1: help", Qt::Key_F1, Qt::NoModifier, "help", "VCAREDIT.hlp"},
        {"Ctrl+O: ファイル読み込み", Qt::Key_O, Qt::ControlModifier, "open", ""},
        {"Ctrl+Q: 終了 asks first", Qt::Key_Q, Qt::ControlModifier, "box", "作業を終了しますか？"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        ASSERT_EQ(dialogs.Of(c.kind).size(), 1u);
        EXPECT_EQ(dialogs.Of(c.kind)[0].text, c.text);
        EXPECT_TRUE(Form1->isVisible()) << "No to the question does nothing";
    }
    // The caption is compared whole, so a shortcut hint or a mnemonic mark added to it would fail
    // here.
    const std::string caption = Control<QPushButton>("Button1")->text().toStdString();
    EXPECT_EQ(caption, "ファイル読み込み") << "captions stay as they are";

    // Ctrl+S does nothing while nothing is loaded, as its button is disabled.
    dialogs.calls.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Enter and keypad Enter on a focused button do what a click does.
TEST_F(MainWindowTest, EnterOnAFocusedButtonClicksIt) {
    Load(save);
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // The main Enter key and the keypad's are different key codes in Qt, and the keypad one also
    // carries a modifier, so handling one does not cover the other.
    const Key keys[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    struct Case {
        const char* name;
        const char* button;
        // Tab presses from the money edit that reach the button; none: the
        // button is focused directly.
        int tabs;
        // Whether a new amount is typed for the button to act on.
        bool typesNew;
        std::function<void()> check;
    };
    // Builds a check that runs later, inside the loop. It copies kind and text, because the
    // strings passed in are temporaries that are gone once the table is built.
    const auto oneCall = [this](const std::string& kind, const std::string& text) {
        return [this, kind, text] {
            ASSERT_EQ(dialogs.Of(kind).size(), 1u) << kind;
            EXPECT_EQ(dialogs.Of(kind)[0].text, text);
        };
    };
    // The write check captures this by reference and so sees the value of the current run. It
    // grows by 111 with every case: the write is the third of seven, so it writes 333 in the first
    // round and 1110 in the second, and a write that did nothing would show.
    std::int32_t written = 0;
    // Each case leaves the edit holding what its slot holds, so that no
    // question about waiting changes comes in between.
    const Case cases[] = {
        {"ファイル読み込み opens the dialog", "Button1", 0, false, oneCall("open", "")},
        {"クリアー shows the slot again", "Button2", 0, false,
         [this] { EXPECT_EQ(Edit()->Text(), std::to_string(ImageSlot(0))); }},
        {"ファイル書き込み reached by Tab writes", "Button3", 3, true,
         [&] {
             ASSERT_EQ(dialogs.Of("message").size(), 1u);
             EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
             EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, written));
         }},
        {"履歴... shows the history box", "Button7", 0, false, oneCall("modal", "frmHistory")},
        {"Ｈｅｌｐ．．． asks for help", "Button4", 0, false, oneCall("help", "VCAREDIT.hlp")},
        {"Ａｂｏｕｔ．．． shows the About box", "Button5", 0, false,
         oneCall("modal", "frmAboutMan")},
        {"終了 asks first", "Button6", 0, false, oneCall("box", "作業を終了しますか？")},
    };
    for (const auto& k : keys) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(k.name) + " on " + c.name);
            written += 111;
            Type(c.typesNew ? std::to_string(written) : "555");
            // Button2 keeps the 555, which differs from the slot, so that it has something to
            // undo. The others get the slot's own amount typed back. Comparing with a std::string
            // compares the characters, not the addresses of two literals.
            if (!c.typesNew && c.button != std::string("Button2")) {
                Type(std::to_string(ImageSlot(0)));
            }
            for (int i = 0; i < c.tabs; ++i) {
                // The focused widget is looked up anew for each press, since every Tab moves the
                // focus on.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            if (c.tabs == 0) {
                Control(c.button)->setFocus(Qt::TabFocusReason);
            }
            // The key below is sent to the button directly and would arrive even without the
            // focus, so this is what proves that the button was reached.
            ASSERT_EQ(QApplication::focusWidget(), Control(c.button));
            dialogs.calls.clear();
            QTest::keyClick(Control(c.button), k.key, k.modifiers);
            c.check();
            EXPECT_TRUE(Form1->isVisible()) << "No to a question does nothing";
        }
    }
}

// Ctrl+S leaves the edit first, as a click does: the range rule refuses the
// amount and the write stops; the 0 it leaves is written by the next write.
TEST_F(MainWindowTest, CtrlSWritesAfterTheEditsExitAsAClickDoes) {
    Load(save);
    Type("100000000");
    QTest::keyClick(Edit(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.Of("box").size(), 1u) << "the range rule ran first";
    EXPECT_EQ(dialogs.Of("box")[0].caption, "入力確認");
    EXPECT_TRUE(dialogs.Of("message").empty()) << "and stopped the write";
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(std::filesystem::exists(files.File("SAVE1.BAK")));
    EXPECT_EQ(Edit()->Text(), "0");

    // The first Ctrl+S took the edit through its exit, so this one goes to whatever holds the
    // focus now. The 0 left behind is in range, which is why the count of boxes stays at one and
    // the write goes through.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 0));
    // The backup holds the file as it was before this write; the refused attempt made none.
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
}

// Covers the keys that step through the four companies, wrapping at both ends, and checks that
// they store and reload amounts through the same path as a click on a tab.
TEST_F(MainWindowTest, KeysChooseTheNextAndPreviousCompanyAsAClickDoes) {
    Load(save);
    Type("2000");
    QTest::keyClick(Edit(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Tabs()->TabIndex(), 1);
    EXPECT_EQ(Form1->PrevTabIndex(), 1);
    EXPECT_EQ(ImageSlot(0), 2000) << "the edit was stored first";
    EXPECT_EQ(ImageSlot(2), kMoney[2]);
    EXPECT_EQ(Edit()->Text(), "250000");

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int index;
    };
    // The cases build on each other, so their order matters: from tab 1 the index goes 2, 1, 0, 3,
    // 0, 3. The last one sends Shift+Tab as Key_Tab with Shift instead of Key_Backtab, and both
    // forms must step back.
    const Case cases[] = {
        {"Ctrl+PgDn", Qt::Key_PageDown, Qt::ControlModifier, 2},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
        {"Ctrl+PgUp", Qt::Key_PageUp, Qt::ControlModifier, 0},
        {"Ctrl+PgUp wraps to the last", Qt::Key_PageUp, Qt::ControlModifier, 3},
        {"Ctrl+Tab wraps to the first", Qt::Key_Tab, Qt::ControlModifier, 0},
        {"Ctrl+Shift+Tab as Shift+Tab", Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        EXPECT_EQ(Tabs()->TabIndex(), c.index);
        EXPECT_EQ(Form1->PrevTabIndex(), c.index);
        // Compared with the image and not with kMoney, because slot 0 now holds the 2000 stored
        // above.
        EXPECT_EQ(Edit()->Text(), std::to_string(ImageSlot(c.index)));
    }

    // From inside the edit the range rule runs before the change stores it.
    Type("100000000");
    QTest::keyClick(Edit(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    // The walk ended on tab 3, so the refused amount becomes 0 in slot 3, and Ctrl+PgDn then wraps
    // to tab 0.
    EXPECT_EQ(ImageSlot(3), 0);
    EXPECT_EQ(Tabs()->TabIndex(), 0);
}

// A company chosen by the keyboard leaves the focus in the money edit with
// its text selected, wherever the focus was: digits typed next replace the
// amount shown.
TEST_F(MainWindowTest, KeysChoosingACompanyLeaveTheAmountSelectedInTheEdit) {
    Load(save);
    struct Case {
        const char* name;
        const char* focusedBefore;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int index;
    };
    // Each index counts from the tab the case before ended on, starting at 0: 1, 2, 1, 0, 3. The
    // starting focus varies between buttons, tabs and edit.
    const Case cases[] = {
        {"Ctrl+Tab from a button", "Button1", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+PgDn from the tabs", "TabControl1", Qt::Key_PageDown, Qt::ControlModifier, 2},
        {"Ctrl+Shift+Tab from the edit", "Edit1", Qt::Key_Backtab,
         Qt::ControlModifier | Qt::ShiftModifier, 1},
        {"Ctrl+PgUp from a button", "Button6", Qt::Key_PageUp, Qt::ControlModifier, 0},
        {"Ctrl+Shift+Tab from the tabs", "TabControl1", Qt::Key_Tab,
         Qt::ControlModifier | Qt::ShiftModifier, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control(c.focusedBefore)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), Control(c.focusedBefore));
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        ASSERT_EQ(Tabs()->TabIndex(), c.index);
        EXPECT_EQ(QApplication::focusWidget(), Edit());
        // kMoney still holds for every slot only because the 42 typed in each case is taken back
        // before the next change. Otherwise the second case would store 42 in slot 1, and the
        // third, which returns to tab 1, would find it there.
        EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[static_cast<std::size_t>(c.index)]));
        EXPECT_EQ(Edit()->selectedText(), Edit()->text());
        // Sent to the focused widget without selecting anything first: the result is "42" alone
        // only if the shown amount was selected and is replaced.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("42"));
        EXPECT_EQ(Edit()->Text(), "42");
        Click("Button2"); // the amount as it was, for the next case
    }
    EXPECT_TRUE(dialogs.Of("box").empty());
}

} // namespace
