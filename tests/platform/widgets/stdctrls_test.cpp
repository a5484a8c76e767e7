/*
 * Drives a tab control, an edit, a status bar and the function that shortens text through Qt's
 * mouse, key, focus and accessibility calls, then checks the geometry, signals, accessible tree
 * and painted pixels that result. Each of the three fixtures builds a fresh window for every test
 * and waits until it is active, since focus checks mean nothing in an inactive window. Many tests
 * loop over a table of named cases on the same widgets, so a case either sets its own starting
 * state or builds on what the case before it left. Signal handlers and spies are attached after
 * that setup, so that only the step under test is counted.
 */
#include "stdctrls.h"

#include "screenshots.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::TEdit;
using platform::TStatusBar;
using platform::TTabControl;

// The tests below use the literal indexes 0 to 3 and expect End to land on 3, so adding or
// removing a caption means changing those numbers too.
const QStringList kCaptions = {"プレイヤー", "ライバル会社１", "ライバル会社２", "ライバル会社３"};

// The group box's font the tab control takes in the main window.
QFont LayoutFont() {
    // The size is given in pixels, so the caption widths do not shift with the screen's DPI.
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(15);
    font.setBold(true);
    return font;
}

// Returns void because a failed ASSERT leaves only the function it stands in. From SetUp a failure
// here makes gtest skip the test body; elsewhere the caller carries on unless it checks for fatal
// failures.
void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A failed EXPECT still returns the null pointer, as ASSERT cannot be used in a function that
// returns a value. Callers that go on to use the interface assert on it themselves. QAccessible
// keeps ownership, so nothing here deletes it.
QAccessibleInterface* Accessible(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

// Accessible rectangles are in screen coordinates. Only the corner needs mapping; the size is the
// same in both systems.
QRect GlobalRect(const QWidget& widget, const QRect& local) {
    return {widget.mapToGlobal(local.topLeft()), local.size()};
}

// Puts a tab control beside an edit, so that a test can start with the focus outside the tabs and
// watch it move.
class TabControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(420, 220);
        tabs = new TTabControl(&window);
        tabs->setFont(LayoutFont());
        tabs->setTabs(kCaptions);
        // The control covers x 16 to 328 and the edit starts at 340, so at this width a click
        // meant for one cannot land on the other.
        tabs->setGeometry(16, 32, 313, 145);
        edit = new TEdit(&window);
        edit->setGeometry(340, 32, 70, 23);
        // Comes last, when both children exist, so that they are shown along with the window.
        ShowActive(window);
    }

    // The rectangle is read at the moment of the click, because selecting a tab can move the rows;
    // one remembered from earlier could lie over a different tab.
    void ClickTab(int index) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->TabRect(index).center());
    }
    // How many times the edit exited and the tab changed while pick ran,
    // from the first tab with the edit focused and then before run; the
    // edit's exit refuses the pick where refuse is set.
    struct PickCounts {
        int exits = 0;
        int changes = 0;
    };
    // Hands its result back through counts because the ASSERT inside needs a void function.
    // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, which also catches assertions that fail
    // inside before and pick.
    void CountAroundPick(bool refuse, const std::function<void()>& before,
                         const std::function<void()>& pick, PickCounts& counts) {
        // Setting the index from the program emits no Changed, and no handler is connected yet, so
        // this reset leaves the counts alone.
        tabs->SetTabIndex(0);
        QTest::mouseClick(edit, Qt::LeftButton);
        ASSERT_TRUE(edit->hasFocus());
        // Runs once the edit has the focus but before the handlers are connected, so a focus
        // change that before causes, such as activating another window, is not counted as an exit
        // of the pick.
        before();
        counts = {};
        const auto onExit = QObject::connect(edit, &TEdit::Exited, [&] {
            ++counts.exits;
            if (refuse) {
                // Called from within the exit, that is, in the middle of the pick: the focus is
                // already leaving the edit, while the tab index is still the old one.
                tabs->RefusePick();
            }
        });
        const auto onChange =
            QObject::connect(tabs, &TTabControl::Changed, [&] { ++counts.changes; });
        pick();
        // Both handlers hold references to this call's parameters and would be left dangling if
        // they stayed connected after the return.
        QObject::disconnect(onExit);
        QObject::disconnect(onChange);
    }
    // What a tab needs to show its caption whole: the caption's advance plus
    // the style's padding on both sides.
    [[nodiscard]] int NeededWidth(const QString& caption) const {
        return QFontMetrics(tabs->font()).horizontalAdvance(caption) +
               tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
    }
    // The narrowest width that could hold the captions side by side. It counts no gaps between
    // tabs, so a test that wants one row adds a few pixels.
    [[nodiscard]] int NeededOneRowWidth() const {
        int total = 0;
        for (const QString& caption : kCaptions) {
            total += NeededWidth(caption);
        }
        return total;
    }
    // Checks the tabs against the current width and selection, so it can be called again after
    // each resize or pick.
    void ExpectCaptionsWholeAndApart() {
        const QRect inside = tabs->rect();
        for (int i = 0; i < kCaptions.size(); ++i) {
            SCOPED_TRACE(kCaptions[i].toStdString());
            const QRect rect = tabs->TabRect(i);
            EXPECT_GE(rect.width(), NeededWidth(kCaptions[i]));
            EXPECT_TRUE(inside.contains(rect)) << "the tab lies inside the control";
            // The room the style gives the caption when it draws this tab.
            QStyleOptionTab option;
            // Asks the style a second time in its own terms: a tab may be wide enough by the
            // padding metric and still get a text rectangle too small for its caption.
            option.initFrom(tabs);
            option.rect = rect;
            option.text = kCaptions[i];
            option.shape = QTabBar::RoundedNorth;
            const QRect textRect =
                tabs->style()->subElementRect(QStyle::SE_TabBarTabText, &option, tabs);
            EXPECT_GE(textRect.width(), QFontMetrics(tabs->font()).horizontalAdvance(kCaptions[i]));
            // Starting at i + 1 compares each pair once: 0 with 1, 2 and 3, then 1 with 2 and 3,
            // then 2 with 3.
            for (int j = i + 1; j < kCaptions.size(); ++j) {
                EXPECT_FALSE(rect.intersects(tabs->TabRect(j))) << "overlaps tab " << j;
            }
        }
    }
    // The row nearest the page is the lowest one, and it touches the page.
    void ExpectSelectedRowNextToThePage() {
        int lowest = 0;
        for (int i = 0; i < kCaptions.size(); ++i) {
            lowest = std::max(lowest, tabs->TabRect(i).bottom());
        }
        const QRect selected = tabs->TabRect(tabs->TabIndex());
        EXPECT_EQ(selected.bottom(), lowest);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a tab with top 0
        // and height 22 has bottom 21, and the page then has to start at 22.
        EXPECT_EQ(selected.bottom() + 1, tabs->DisplayRect().top());
    }

    QWidget window;
    TTabControl* tabs = nullptr;
    TEdit* edit = nullptr;
};

// The first two assertions guard the setup: with another substitute font, or captions that fit in
// one row, the widths in the table would no longer exercise wrapping.
TEST_F(TabControlTest, EveryCaptionIsWholeInRowsThatFitTheWidth) {
    ASSERT_EQ(QFontInfo(tabs->font()).family(), "IPAPGothic") << "the layout font's substitute";
    ASSERT_GT(NeededOneRowWidth(), tabs->width()) << "the layout's width cannot hold one row";
    EXPECT_LT(tabs->DisplayRect().top(), 80) << "the label and the edit at top 80 lie on the page";

    struct Case {
        const char* name;
        int width;
        bool oneRow;
    };
    const Case cases[] = {
        {"layout width", 313, false},
        {"narrow", 150, false},
        {"wide enough for one row", NeededOneRowWidth() + 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No events are processed between the resize and the checks, so the rows have to be laid
        // out anew by the time they are asked for.
        tabs->resize(c.width, 145);
        ExpectCaptionsWholeAndApart();
        if (c.oneRow) {
            EXPECT_EQ(tabs->RowCount(), 1);
        } else {
            EXPECT_GT(tabs->RowCount(), 1);
        }
    }
}

// Runs the same picks once through the mouse and once through the program, since both have to
// bring the selected row down.
TEST_F(TabControlTest, TheSelectedTabsRowMovesNextToThePage) {
    ASSERT_GT(tabs->RowCount(), 1);
    const std::function<void(int)> ways[] = {[this](int i) { ClickTab(i); },
                                             [this](int i) { tabs->SetTabIndex(i); }};
    for (const auto& select : ways) {
        // Each index differs from the one before it, also where the second way starts (1, then 3),
        // so from the second pick on a select is always a real change.
        for (const int index : {3, 0, 2, 1}) {
            SCOPED_TRACE(index);
            select(index);
            ASSERT_EQ(tabs->TabIndex(), index);
            ExpectSelectedRowNextToThePage();
            ExpectCaptionsWholeAndApart();
        }
    }
}

// Covers both sides of the rule: clicks and keys that move the selection emit Changed once, while
// a program's change, a pick of the current tab or a key at either end emits nothing.
TEST_F(TabControlTest, ChangedOnlyOnTheUsersChoice) {
    struct Case {
        const char* name;
        int start;
        std::function<void()> act;
        int index;
        int changes;
    };
    // The arrow keys stop at the ends: Left on 0 stays 0 and Right on 3 stays 3. StepByUser,
    // tested further down, wraps around instead.
    const Case cases[] = {
        {"click on another tab", 0, [this] { ClickTab(2); }, 2, 1},
        {"click on the selected tab", 1, [this] { ClickTab(1); }, 1, 0},
        {"click on the page", 0,
         [this] { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->DisplayRect().center()); }, 0,
         0},
        {"index set by the program", 0, [this] { tabs->SetTabIndex(3); }, 3, 0},
        {"Right", 1, [this] { QTest::keyClick(tabs, Qt::Key_Right); }, 2, 1},
        {"Left", 2, [this] { QTest::keyClick(tabs, Qt::Key_Left); }, 1, 1},
        {"Home", 3, [this] { QTest::keyClick(tabs, Qt::Key_Home); }, 0, 1},
        {"End", 0, [this] { QTest::keyClick(tabs, Qt::Key_End); }, 3, 1},
        {"Left on the first tab", 0, [this] { QTest::keyClick(tabs, Qt::Key_Left); }, 0, 0},
        {"Right on the last tab", 3, [this] { QTest::keyClick(tabs, Qt::Key_Right); }, 3, 0},
        {"Home on the first tab", 0, [this] { QTest::keyClick(tabs, Qt::Key_Home); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start index is set before connecting, so reaching it cannot add an entry to seen.
        tabs->SetTabIndex(c.start);
        tabs->setFocus();
        std::vector<int> seen; // the index a handler reads when Changed arrives
        const auto connection = QObject::connect(tabs, &TTabControl::Changed,
                                                 [&] { seen.push_back(tabs->TabIndex()); });
        c.act();
        // The handler writes to seen, which lives for one turn of the loop only. Left connected,
        // it would write to a dead vector in the next case.
        QObject::disconnect(connection);
        EXPECT_EQ(tabs->TabIndex(), c.index);
        // Checked apart from the loop below, which has nothing to look at when no signal came.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.changes));
        for (const int index : seen) {
            EXPECT_EQ(index, c.index) << "Changed comes after the new index is set";
        }
    }
}

TEST_F(TabControlTest, AClickTakesTheFocusFromTheEditBeforeTheTabChanges) {
    std::vector<std::string> order;
    // Each handler records the state it finds and not just its turn, so one comparison proves both
    // the order of the signals and what is already in place when each arrives.
    QObject::connect(edit, &TEdit::Exited, [&] {
        order.push_back(tabs->TabIndex() == 0 ? "exit on the old tab" : "exit on the new tab");
    });
    QObject::connect(tabs, &TTabControl::Changed, [&] {
        order.push_back(tabs->hasFocus() ? "change with the focus" : "change without the focus");
    });
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(edit->hasFocus());
    ClickTab(1);
    EXPECT_EQ(order, (std::vector<std::string>{"exit on the old tab", "change with the focus"}));
    EXPECT_TRUE(tabs->hasFocus());
}

// The exit of the control losing the focus to a pick may refuse the pick:
// no tab changes and no Changed follows. Refused anywhere else, nothing is.
TEST_F(TabControlTest, AnExitMayRefuseThePickThatTookTheFocus) {
    struct Case {
        const char* name;
        std::function<void()> pick;
        bool refuse;
        int index;
    };
    // Each case starts on tab 0 with the edit focused. A step of -1 from there wraps to the last
    // tab, which is why 3 is expected.
    const Case cases[] = {
        {"a click, refused", [this] { ClickTab(2); }, true, 0},
        {"a step, refused", [this] { tabs->StepByUser(1); }, true, 0},
        {"a click, let through", [this] { ClickTab(2); }, false, 2},
        {"a step, let through", [this] { tabs->StepByUser(-1); }, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PickCounts counts;
        ASSERT_NO_FATAL_FAILURE(CountAroundPick(
            c.refuse, [] {}, c.pick, counts));
        // The exit is counted for a refused pick as well: refusing stops the change of tab, not
        // the loss of the focus that led to it.
        EXPECT_EQ(counts.exits, 1);
        EXPECT_EQ(tabs->TabIndex(), c.index);
        EXPECT_EQ(counts.changes, c.refuse ? 0 : 1);
    }
    // A refusal outside a pick is forgotten: the next pick goes through.
    tabs->RefusePick();
    // The last case left tab 3 selected, so a step of 1 wraps to 0. Had the refusal been
    // remembered, the index would still be 3.
    tabs->StepByUser(1);
    EXPECT_EQ(tabs->TabIndex(), 0);
}

// A click on the page is no pick and takes no focus from the edit.
TEST_F(TabControlTest, AClickOnThePageLeavesTheFocusWhereItIs) {
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(edit->hasFocus());
    // Attached once the edit has the focus, so it counts only what the click on the page causes.
    QSignalSpy exits(edit, &TEdit::Exited);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->DisplayRect().bottomRight() - QPoint(2, 2));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(exits.count(), 0);
}

TEST_F(TabControlTest, AssistiveToolsReadAPageTabListOfTheCaptions) {
    // Added after the window was shown, so Qt leaves the label hidden; the list is expected to
    // count it as a child all the same.
    auto* label = new QLabel(QStringLiteral("所持金"), tabs);
    label->setGeometry(24, 80, 49, 15);
    QAccessibleInterface* list = Accessible(tabs);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_EQ(list->childCount(), kCaptions.size() + 1) << "the tabs, then the page's label";
    EXPECT_EQ(list->child(static_cast<int>(kCaptions.size()))->object(), label);
    // The four tabs take indexes 0 to 3, which puts the label at 4. Both directions are checked,
    // as a tool may walk the tree by index or look up an index from a child.
    EXPECT_EQ(list->indexOfChild(Accessible(label)), kCaptions.size());
    EXPECT_EQ(list->child(-1), nullptr);

    // Ends on 3 on purpose: the focus checks after the loop expect tab 3 to be the selected one.
    for (const int selected : {0, 2, 3}) {
        SCOPED_TRACE(selected);
        tabs->SetTabIndex(selected);
        for (int i = 0; i < kCaptions.size(); ++i) {
            SCOPED_TRACE(kCaptions[i].toStdString());
            QAccessibleInterface* tab = list->child(i);
            ASSERT_NE(tab, nullptr);
            // The same pointer has to come back on each request, since a tool, like the checks
            // below, may hold one and compare it with another.
            EXPECT_EQ(tab, list->child(i)) << "one interface per tab";
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->text(QAccessible::Name), kCaptions[i]);
            EXPECT_EQ(tab->parent(), list);
            EXPECT_EQ(list->indexOfChild(tab), i);
            EXPECT_TRUE(tab->state().selectable);
            EXPECT_EQ(tab->state().selected, i == selected);
            EXPECT_EQ(tab->rect(), GlobalRect(*tabs, tabs->TabRect(i)));
            const QPoint centre = tab->rect().center();
            // childAt takes screen coordinates, so the centre of the tab's own accessible
            // rectangle can be passed on unchanged.
            EXPECT_EQ(list->childAt(centre.x(), centre.y()), tab);
            ASSERT_NE(tab->actionInterface(), nullptr);
            EXPECT_EQ(tab->actionInterface()->actionNames(),
                      QStringList{QAccessibleActionInterface::pressAction()});
        }
    }
    // The focused control's focused part is its selected tab.
    tabs->setFocus();
    EXPECT_EQ(list->focusChild(), list->child(3));
    EXPECT_TRUE(list->child(3)->state().focused);
    EXPECT_FALSE(list->child(0)->state().focused);

    // Fewer captions: a tab beyond them is gone.
    QAccessibleInterface* last = list->child(3);
    tabs->setTabs(kCaptions.mid(0, 2));
    // Two tabs plus the label, which stays a child of the control.
    EXPECT_EQ(list->childCount(), 3);
    EXPECT_TRUE(last->state().invalid);
    EXPECT_EQ(last->text(QAccessible::Name), "");
}

// A press on a tab through its accessible action is a click on it: the
// exit of the control losing the focus runs first and may refuse it; it
// comes once the tool's call is answered; nothing happens where no click
// could reach the tab.
TEST_F(TabControlTest, APressOnATabPicksItAsAClickWould) {
    QAccessibleInterface* list = Accessible(tabs);
    ASSERT_NE(list, nullptr);
    // Both windows are declared ahead of the table because its lambdas capture them by reference,
    // and they are reused from case to case.
    QWidget other;
    other.resize(100, 100);
    QDialog modal;
    struct Case {
        const char* name;
        std::function<void()> before;
        bool refuse;
        int index;
        int exits;
    };
    const Case cases[] = {
        {"let through", [] {}, false, 2, 1},
        {"refused by the exit", [] {}, true, 0, 1},
        {"from another window",
         [&] {
             ShowActive(other);
             // A failure here leaves only the lambda; the ASSERT_NO_FATAL_FAILURE around
             // CountAroundPick then ends the test.
             ASSERT_TRUE(other.isActiveWindow());
         },
         false, 2, 1},
        {"hidden", [this] { tabs->hide(); }, false, 0, 0},
        {"disabled", [this] { tabs->setEnabled(false); }, false, 0, 0},
        {"under a modal box",
         [&] {
             // Shown with show() and not exec(), which would run its own event loop and keep the
             // press from being reached.
             modal.setModal(true);
             modal.show();
             ASSERT_EQ(QApplication::activeModalWidget(), &modal);
         },
         false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PickCounts counts;
        ASSERT_NO_FATAL_FAILURE(CountAroundPick(
            c.refuse, c.before,
            [&] {
                // The press only queues the pick. The index is therefore still 0 right after the
                // call, and it takes the processEvents below to carry the pick out.
                list->child(2)->actionInterface()->doAction(
                    QAccessibleActionInterface::pressAction());
                EXPECT_EQ(tabs->TabIndex(), 0) << "nothing before the call is answered";
                QCoreApplication::processEvents();
            },
            counts));
        EXPECT_EQ(counts.exits, c.exits);
        EXPECT_EQ(tabs->TabIndex(), c.index);
        // Cases start on tab 0, so an end index of 0 means that no pick took place and no Changed
        // may have come.
        EXPECT_EQ(counts.changes, c.index == 0 ? 0 : 1);
        if (c.index != 0) {
            EXPECT_TRUE(window.isActiveWindow()) << "the tab's window comes to the front";
            EXPECT_TRUE(tabs->hasFocus());
        }
        // Undoes whatever the case did before the next one starts. The modal box has to go first,
        // as it blocks input to the other windows; activating the window comes last, so that the
        // next click can focus the edit.
        modal.hide();
        other.hide();
        tabs->setEnabled(true);
        tabs->show();
        ShowActive(window);
    }
}

// Tries the first and the last tab, as the rows are arranged differently depending on the
// selection.
TEST_F(TabControlTest, TabDrawingLeavesThePageClear) {
    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        tabs->SetTabIndex(index);
        // Renders the widget into an image without reading the screen. The loops below use widget
        // coordinates as image pixels, which match at a device pixel ratio of 1.
        const QImage image = tabs->grab().toImage();
        testsupport::SaveScreenshot(image, "tabcontrol-tab" + std::to_string(index) + ".png");
        // Below the frame's top line and between its side lines the empty
        // page looks the same all along each row; a tab drawn into the page
        // breaks that under the tab.
        const int frame = tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
        // The bottom edge is not moved in: a frame line there runs along the whole row in one
        // colour and so does not count as stray.
        const QRect page = tabs->DisplayRect().adjusted(frame, frame, -frame, 0);
        // With an empty rectangle the loops would not run and the test would pass without looking
        // at a single pixel.
        ASSERT_GT(page.height(), 20);
        for (int y = page.top(); y <= page.bottom(); ++y) {
            // Each row is compared with its own leftmost pixel, so a background shaded from top to
            // bottom is accepted while a change along the row is not.
            const QRgb colour = image.pixel(page.left(), y);
            int stray = 0;
            for (int x = page.left(); x <= page.right(); ++x) {
                stray += image.pixel(x, y) != colour ? 1 : 0;
            }
            EXPECT_EQ(stray, 0) << "row " << y << " of a page from row " << page.top();
        }
    }
}

// Has three focusable controls in one window, with the edit focused at the start of each test.
// They are created in the order edit, other, button, which is also Qt's default tab order.
class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 120);
        edit = new TEdit(&window);
        edit->setGeometry(10, 10, 120, 23);
        other = new QLineEdit(&window);
        other->setGeometry(10, 40, 120, 23);
        button = new QPushButton(QStringLiteral("OK"), &window);
        button->setGeometry(10, 70, 120, 25);
        ShowActive(window);
        QTest::mouseClick(edit, Qt::LeftButton);
        ASSERT_TRUE(edit->hasFocus());
    }

    QWidget window;
    TEdit* edit = nullptr;
    QLineEdit* other = nullptr;
    QPushButton* button = nullptr;
};

TEST_F(EditTest, ExitedWhenTheFocusMovesToAnotherControlOfTheWindow) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    // Tab leads from the edit to the next control, and Shift+Tab wraps around from the first
    // control to the button, so both leave the edit.
    const Case cases[] = {
        {"Tab key", [this] { QTest::keyClick(edit, Qt::Key_Tab); }},
        {"Shift+Tab", [this] { QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier); }},
        {"click on an edit", [this] { QTest::mouseClick(other, Qt::LeftButton); }},
        {"click on a button", [this] { QTest::mouseClick(button, Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the focus back from wherever the previous case left it. The spy is made
        // afterwards, so the expected count is 1 in each case and does not add up.
        QTest::mouseClick(edit, Qt::LeftButton);
        ASSERT_TRUE(edit->hasFocus());
        QSignalSpy exits(edit, &TEdit::Exited);
        c.act();
        EXPECT_FALSE(edit->hasFocus());
        EXPECT_EQ(exits.count(), 1);
    }
}

// Losing the focus to another window is no exit: the edit remains its own window's focus widget
// and gets the focus back on return. Only the later move to a control of the same window counts.
TEST_F(EditTest, NoExitWhenAnotherWindowIsActivated) {
    QSignalSpy exits(edit, &TEdit::Exited);
    QWidget second;
    second.resize(100, 60);
    auto* secondEdit = new QLineEdit(&second);
    ShowActive(second);
    secondEdit->setFocus();
    ASSERT_TRUE(secondEdit->hasFocus());
    EXPECT_EQ(exits.count(), 0);

    // Back in the window the edit has the focus again, and leaving it counts.
    ShowActive(window);
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_EQ(exits.count(), 0);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(exits.count(), 1);
}

// A menu takes the keyboard for a while without the user having left the field, so neither opening
// nor closing it may count as an exit.
TEST_F(EditTest, NoExitWhenAPopupTakesTheFocus) {
    QSignalSpy exits(edit, &TEdit::Exited);
    QMenu menu(&window);
    menu.addAction(QStringLiteral("item"));
    // popup() returns at once, unlike exec(), so the test can go on to look at the spy while the
    // menu is open.
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
    EXPECT_EQ(exits.count(), 0);
    menu.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    EXPECT_EQ(exits.count(), 0);
}

// The bar starts at y 459 in a parent 478 high, which leaves exactly its height of 19 below. Its
// single panel of 500 is wider than the 379 that can be seen.
class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(379, 478);
        bar = new TStatusBar(&parent);
        bar->setGeometry(0, 459, 379, 19);
        bar->SetPanels({500});
        ShowActive(parent);
    }

    QWidget parent;
    TStatusBar* bar = nullptr;
};

TEST_F(StatusBarTest, FollowsTheParentsBottomEdgeAndWidth) {
    // Grows, shrinks and then returns to the starting size. For 487 by 538 the bar has to lie at y
    // 519, which is 538 - 19, and be 487 wide.
    for (const QSize size : {QSize(487, 538), QSize(200, 120), QSize(379, 478)}) {
        SCOPED_TRACE(size.width());
        parent.resize(size);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->geometry(), QRect(0, size.height() - 19, size.width(), 19));
    }
}

TEST_F(StatusBarTest, PanelTextsAreKeptAsSet) {
    bar->SetPanels({120, 80});
    struct Case {
        const char* name;
        std::size_t index;
        std::string text;
        std::string first;
        std::string second;
    };
    // The cases build on one another: first and second give the state of both panels after all the
    // writes so far. Writing to index 2 is dropped and adds no panel, so the count stays 2.
    const Case cases[] = {
        {"first panel", 0, "/home/user/ｾｰﾌﾞ/SAVE1.RSM", "/home/user/ｾｰﾌﾞ/SAVE1.RSM", ""},
        {"second panel", 1, "二つ目", "/home/user/ｾｰﾌﾞ/SAVE1.RSM", "二つ目"},
        {"no such panel", 2, "lost", "/home/user/ｾｰﾌﾞ/SAVE1.RSM", "二つ目"},
        {"emptied", 0, "", "", "二つ目"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->SetPanelText(c.index, c.text);
        EXPECT_EQ(bar->PanelText(0), c.first);
        EXPECT_EQ(bar->PanelText(1), c.second);
        EXPECT_EQ(bar->PanelText(2), "");
        EXPECT_EQ(bar->PanelCount(), 2u);
    }
}

TEST_F(StatusBarTest, ALongTextIsShortenedWithinItsPanel) {
    const int panel = 120;
    // Both panels are 120 wide, which the pixel scan below relies on when it takes 2 * panel as
    // the end of the second one.
    bar->SetPanels({panel, 120});
    bar->SetPanelText(0, std::string(80, 'M'));
    const QImage image = bar->grab().toImage();
    testsupport::SaveScreenshot(image, "statusbar-cut.png");
    const QColor ink = bar->palette().color(QPalette::WindowText);
    const auto isInk = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        // Counts a pixel as text when its lightness is near the text colour's; faint edge pixels
        // from smoothing fall outside the limit of 60.
        return qAbs(c.lightness() - ink.lightness()) < 60;
    };
    // Shortened in its middle: its start and its end are shown.
    const QString shown = bar->ShownPanelText(0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("MM"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("MM"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Six pixels of the panel are kept free of text, so at most 114 of its 120 may be used.
    EXPECT_LE(QFontMetrics(bar->font()).horizontalAdvance(shown), panel - 6);
    // Nothing of the first panel's text lands in the second panel.
    for (int x = panel + 4; x < 2 * panel - 4; ++x) {
        for (int y = 4; y < bar->height() - 4; ++y) {
            ASSERT_FALSE(isInk(x, y)) << "ink at " << x << "," << y;
        }
    }
}

TEST_F(StatusBarTest, ALongPathKeepsItsFileNameAndShowsItWholeAsTooltip) {
    // The panel is wider than the bar, as in the main window: what counts is
    // the part that can be seen.
    const std::string path =
        "/home/user/ゲーム/Velcaro/セーブデータ/バックアップ/2026年12月/SAVE1.RSM";
    bar->SetPanelText(0, path);
    const QString shown = bar->ShownPanelText(0);
    testsupport::SaveScreenshot(bar->grab().toImage(), "statusbar-path.png");
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/SAVE1.RSM"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The limit comes from the bar and not from the panel: 379 - 6 = 373. Text cut to the panel's
    // 500 would run out of sight.
    EXPECT_LE(QFontMetrics(bar->font()).horizontalAdvance(shown), bar->width() - 6);
    EXPECT_EQ(bar->PanelText(0), path) << "the panel keeps the whole text";

    // Sends the tooltip request straight to the bar and so needs no hover delay. The event carries
    // the same point twice, in widget and in screen coordinates, and x 40 lies in the first panel.
    QHelpEvent help(QEvent::ToolTip, QPoint(40, bar->height() / 2),
                    bar->mapToGlobal(QPoint(40, bar->height() / 2)));
    QCoreApplication::sendEvent(bar, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), path);
    // The tooltip is shared by the whole application, so it is taken down before it can reach
    // another test.
    QToolTip::hideText();

    // A short path is shown as it is.
    bar->SetPanelText(0, "/data/SAVE1.RSM");
    EXPECT_EQ(bar->ShownPanelText(0).toStdString(), "/data/SAVE1.RSM");
}

// Tools are to read what was set and not what fits: a path too long for its 120 pixels still comes
// back whole as the panel's name.
TEST_F(StatusBarTest, AssistiveToolsReadEachPanelAsAStaticText) {
    bar->SetPanels({120, 80});
    QAccessibleInterface* iface = Accessible(bar);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    // The size grip is a real child widget and follows the panels, so its index equals the panel
    // count.
    ASSERT_EQ(iface->childCount(), 3) << "two panels, then the size grip";
    EXPECT_EQ(iface->child(2)->object(), bar->findChild<QSizeGrip*>());

    const std::string path = "/home/user/ゲーム/Velcaro/セーブデータ/バックアップ/SAVE1.RSM";
    struct Case {
        const char* name;
        std::size_t index;
        std::string text;
    };
    const Case cases[] = {
        {"a path longer than its panel", 0, path},
        {"the second panel", 1, "ディスク上で変更されました"},
        {"emptied", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->SetPanelText(c.index, c.text);
        QAccessibleInterface* panel = iface->child(static_cast<int>(c.index));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel, iface->child(static_cast<int>(c.index))) << "one interface per panel";
        EXPECT_EQ(panel->role(), QAccessible::StaticText);
        EXPECT_EQ(panel->text(QAccessible::Name).toStdString(), c.text) << "the whole text";
        EXPECT_EQ(panel->parent(), iface);
        EXPECT_EQ(iface->indexOfChild(panel), static_cast<int>(c.index));
        EXPECT_EQ(panel->rect(), GlobalRect(*bar, bar->PanelRect(c.index)));
    }
    // The later cases wrote only to the second panel, so the first must still hold its path.
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name).toStdString(), path);
    EXPECT_EQ(bar->PanelRect(0), QRect(0, 0, 120, 19));
    // Panels lie side by side: the second starts where the first ends, at 120, and takes the bar's
    // full height of 19. An index past the last panel gives a null rectangle.
    EXPECT_EQ(bar->PanelRect(1), QRect(120, 0, 80, 19));
    EXPECT_EQ(bar->PanelRect(2), QRect());
}

TEST(ShortenInMiddle, KeepsTheFileNameAndBothEndsOfTheText) {
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        int width;
        std::function<bool(const QString&)> expected;
    };
    const QString longPath = QStringLiteral("/home/user/folder/sub/deeper/deepest/SAVE1.RSM");
    const QString longName = QStringLiteral("/d/") + QString(60, QLatin1Char('N')) + ".RSM";
    // The widths come mostly from the metrics themselves, so the cases hold for whatever font is
    // found. They go from no cut at all, through cutting folders only, to cutting into the file
    // name once even that is too wide for 100 pixels.
    const Case cases[] = {
        {"fits", QStringLiteral("/data/SAVE1.RSM"), 400,
         [](const QString& s) { return s == QStringLiteral("/data/SAVE1.RSM"); }},
        {"a long path keeps its name", longPath, metrics.horizontalAdvance(longPath) / 2,
         [&](const QString& s) {
             return s.startsWith(QStringLiteral("/ho")) &&
                    s.endsWith(QStringLiteral("/SAVE1.RSM")) && s.contains(ellipsis);
         }},
        {"only the name fits", longPath, metrics.horizontalAdvance(ellipsis + "/SAVE1.RSM") + 1,
         [&](const QString& s) { return s == ellipsis + QStringLiteral("/SAVE1.RSM"); }},
        {"a name too long by itself", longName, 100,
         [&](const QString& s) {
             return s.startsWith(QStringLiteral("NN")) && s.endsWith(QStringLiteral(".RSM")) &&
                    s.contains(ellipsis);
         }},
        {"no folder", QString(60, QLatin1Char('N')), 100,
         [&](const QString& s) { return s.contains(ellipsis) && s.startsWith(QLatin1Char('N')); }},
        {"surrogate pairs stay whole",
         QStringLiteral("/") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(30) +
             QStringLiteral("/SAVE1.RSM"),
         metrics.horizontalAdvance(QStringLiteral("/SAVE1.RSM")) + 60,
         [](const QString& s) {
             for (qsizetype i = 0; i < s.size(); ++i) {
                 // Each repeated character takes two UTF-16 units, so a cut by unit count can
                 // split one. A high half without a low one after it, or a low half without a high
                 // one before it, shows such a split.
                 if (s[i].isHighSurrogate() && (i + 1 == s.size() || !s[i + 1].isLowSurrogate())) {
                     return false;
                 }
                 if (s[i].isLowSurrogate() && (i == 0 || !s[i - 1].isHighSurrogate())) {
                     return false;
                 }
             }
             return s.endsWith(QStringLiteral("/SAVE1.RSM"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = platform::ShortenInMiddle(c.text, metrics, c.width);
        EXPECT_TRUE(c.expected(shown)) << shown.toStdString();
        // Holds for each case, whatever its own check says: the ellipsis has to fit in the width
        // as well.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width) << shown.toStdString();
    }
}

} // namespace
