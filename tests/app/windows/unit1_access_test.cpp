// The window as assistive tools read it, its help, and its placement from one
// start to the next.

#include "mainwindowtest.h"

#include "forms.h"
#include "messageflags.h"
#include "placement.h"
#include "registry.h"
#include "stdctrls.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Form1;
using testsupport::kMoney;
using testsupport::MainWindowTest;

// Reads the window through QAccessible interfaces instead of the widgets' own getters, so it sees
// what a screen reader is given. The window and the edit are checked before a load, the tabs and
// the status bar after it.
TEST_F(MainWindowTest, AssistiveToolsReadTheWindowTheCompaniesAndTheLoadedPath) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Form1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Velcaro");
    // The buddy link is what Qt takes the edit's accessible name from, so losing it would fail the
    // name check below as well.
    EXPECT_EQ(Control<QLabel>("Label1")->buddy(), Edit());
    QAccessibleInterface* money = QAccessible::queryAccessibleInterface(Edit());
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(money->text(QAccessible::Name), "所持金") << "named by its label";

    Load(save);
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Tabs());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
    const std::vector<QString> captions = {"プレイヤー", "ライバル会社１", "ライバル会社２",
                                           "ライバル会社３"};
    // After a load the first company is the one shown, so child 0 alone of the four tabs reports
    // itself selected.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs->child(i)->text(QAccessible::Name), captions[static_cast<std::size_t>(i)]);
        EXPECT_EQ(tabs->child(i)->state().selected, i == 0);
    }
    // Children 0 to 3 are the tabs, so the controls on the page go on from index 4, in the order
    // label, then edit.
    EXPECT_EQ(tabs->child(4)->object(), Control<QLabel>("Label1")) << "then the page's controls";
    EXPECT_EQ(tabs->child(5)->object(), Edit());

    QAccessibleInterface* status =
        QAccessible::queryAccessibleInterface(Control<platform::TStatusBar>("StatusBar1"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    // Child 0 stands for the path panel and child 1 for the disk note; both must say the same as
    // the panels' own text.
    EXPECT_EQ(status->child(0)->text(QAccessible::Name).toStdString(), Status());
    EXPECT_NE(Status().find("SAVE1.RSM"), std::string::npos) << Status();
    EXPECT_EQ(status->child(1)->text(QAccessible::Name).toStdString(), DiskStatus());
}

// Goes from company 0 straight to company 2. The typed 2000 has to reach slot 0 before the edit is
// filled from slot 2 with 99999999; in the other order the typed amount would be lost or land in
// the wrong slot.
TEST_F(MainWindowTest, APressOnATabByAnAssistiveToolChangesTheCompanyAsAClickDoes) {
    Load(save);
    Type("2000");
    PressTab(2);
    EXPECT_EQ(Tabs()->TabIndex(), 2);
    EXPECT_EQ(Form1->PrevTabIndex(), 2);
    EXPECT_EQ(Edit()->Text(), "99999999");
    EXPECT_EQ(ImageSlot(0), 2000) << "the edit was stored first";
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Tabs());
    EXPECT_FALSE(tabs->child(0)->state().selected);
    EXPECT_TRUE(tabs->child(2)->state().selected);

    // The range rule of the edit's exit runs before the change.
    Type("100000000");
    // Forgets the calls recorded so far, so that the one box expected below belongs to this press.
    dialogs.calls.clear();
    // 100000000 is one above the upper limit 99999999. The exit shows the box and resets the text
    // to 0, the change stores that 0 in slot 2, and then the edit shows the amount of company 3.
    PressTab(3);
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].caption, "入力確認");
    EXPECT_EQ(ImageSlot(2), 0) << "the reset text was stored by the tab change";
    EXPECT_EQ(Tabs()->TabIndex(), 3);
    EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[3]));
}

// Nothing is loaded here, so help has to work without a save.
TEST_F(MainWindowTest, HelpAsksForContextOneOfTheHelpFile) {
    Click("Button4");
    ASSERT_EQ(dialogs.Of("help").size(), 1u);
    EXPECT_EQ(dialogs.Of("help")[0].text, "VCAREDIT.hlp");
    EXPECT_EQ(dialogs.Of("help")[0].context, 1u);
}

// Presses the exit button twice: with no answer queued the question counts as No, and with IDYES
// queued the window closes and its bounds are kept for the next start.
TEST_F(MainWindowTest, ExitAsksFirstAndSavesThePlacement) {
    Click("Button6");
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "作業を終了しますか？");
    EXPECT_EQ(dialogs.Of("box")[0].caption, "終了");
    EXPECT_EQ(dialogs.Of("box")[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    EXPECT_TRUE(Form1->isVisible()) << "No does nothing";

    // These bounds differ from the designed 387 by 545, so a start that ignored the stored
    // placement could not pass by chance.
    Form1->SetLeft(123);
    Form1->SetTop(45);
    Form1->SetWidth(450);
    Form1->SetHeight(560);
    dialogs.boxAnswers.push_back(platform::IDYES);
    Click("Button6");
    EXPECT_FALSE(Form1->isVisible());

    // The next start opens with the same outer bounds (a window manager may
    // frame the window a moment after it is shown).
    delete Form1;
    // The new window must be a fresh object that knows the bounds just from what was stored.
    StartWindow();
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 450 && Form1->Height() == 560; }, 4000)); // checked below
    EXPECT_EQ(Form1->Left(), 123);
    EXPECT_EQ(Form1->Top(), 45);
    EXPECT_EQ(Form1->Width(), 450);
    EXPECT_EQ(Form1->Height(), 560);
    // A restored placement goes with poDesigned; poScreenCenter is the position used when none is
    // stored, and would move the window from 123, 45.
    EXPECT_EQ(Form1->Position(), platform::TPosition::poDesigned);
}

TEST_F(MainWindowTest, WithoutAStoredPlacementTheWindowIsCentredAtItsDesignedSize) {
    const QRect area = Form1->screen()->availableGeometry();
    EXPECT_EQ(Form1->Position(), platform::TPosition::poScreenCenter);
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 387 && Form1->Height() == 545; }, 4000)); // checked below
    EXPECT_EQ(Form1->Width(), 387);
    EXPECT_EQ(Form1->Height(), 545);
    // Halving whole numbers drops a half, as 387 / 2 gives 193, hence the tolerance of one pixel
    // below.
    const int centreX = Form1->Left() + Form1->Width() / 2;
    const int centreY = Form1->Top() + Form1->Height() / 2;
    EXPECT_NEAR(centreX, area.center().x(), 1);
    EXPECT_NEAR(centreY, area.center().y(), 1);
}

TEST_F(MainWindowTest, APlacementOffTheScreenOpensWhollyOnIt) {
    const QRect area = Form1->screen()->availableGeometry();
    delete Form1;
    {
        platform::TRegistry registry;
        registry.SetRootKey(app::kPlacementRootKey);
        // The true lets the key be created, since a user without a stored placement may not have
        // it yet.
        ASSERT_TRUE(registry.OpenKey(std::string(app::kPlacementKey) + "UNIT1", true));
        // With an available area of 1920 by 1080 at the origin this gives Top 979 and Left 2319:
        // just the upper part of the window would fit in height, and in width it would lie wholly
        // past the right edge.
        registry.WriteInteger("Top", area.bottom() - 100);
        registry.WriteInteger("Left", area.right() + 400);
        registry.WriteInteger("Width", 450);
        registry.WriteInteger("Height", 560);
    }
    StartWindow();
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 450 && Form1->Height() == 560; }, 4000)); // checked below
    // The frame counts too: the outer rectangle has to lie inside the area, and the stored width
    // and height are outer sizes, so it must come to exactly 450 by 560.
    const QRect outer = Form1->frameGeometry();
    EXPECT_TRUE(area.contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    EXPECT_EQ(outer.size(), QSize(450, 560)) << "a size that fits is kept";
}

} // namespace
