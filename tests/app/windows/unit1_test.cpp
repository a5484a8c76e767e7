/*
 * Drives the editor's main window by simulated clicks, keys, drops and accessible actions, and
 * checks what it shows, asks and writes. A fixture builds a window for each test over a private
 * save, with the configuration and state folders in temporary directories. A test queues the
 * answers for the recorded dialogs before the act that opens them, then looks at the places an
 * amount passes through: the edit's text, the image in memory, the file. Changes by other programs
 * arrive through file events and a timer, so those tests let the window settle before judging.
 * Form1 is a global; a test that deletes it starts a new one before it ends.
 */
#include "Unit1.h"

#include "forms.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "placement.h"
#include "qmxfileio.h"
#include "recordingdialogs.h"
#include "registry.h"
#include "savelock.h"
#include "screenshots.h"
#include "stdctrls.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::kMoney;
using testsupport::ReadBytes;
using testsupport::RecordingDialogs;
using testsupport::SaveBytes;
using testsupport::TempDir;

// Returns a copy of the bytes with value stored at the slot's position, lowest byte first; taking
// bytes by value leaves the caller's array as it was. 4321 is 0x10E1, so the four bytes become E1
// 10 00 00. The cast to unsigned keeps the shifts plain bit moves for a negative value too.
Bytes WithSlot(Bytes bytes, std::size_t slot, std::int32_t value) {
    for (int b = 0; b < 4; ++b) {
        bytes[static_cast<std::size_t>(app::kSlotPositions[slot]) + static_cast<std::size_t>(b)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * b));
    }
    return bytes;
}

// Holds one window, its recorded dialogs and a save of its own. GoogleTest makes a new fixture
// object for each test, so files, settings and recorded calls do not carry over from one test to
// the next.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetApplication(&application);
        StartWindow();
        save = files.File("SAVE1.RSM");
        original = SaveBytes(0);
        testsupport::WriteBytes(save, original);
    }

    // The form goes first and the application is unset after it, the reverse of SetUp, so the
    // form's destructor still runs with an application in place.
    void TearDown() override {
        delete Form1;
        platform::SetApplication(nullptr);
    }

    // Makes the window and waits until it is active. The wait matters for the tests that read
    // QApplication::focusWidget() or send keys to it, because an inactive application has no focus
    // widget. ASSERT_TRUE returns from this function only; called from SetUp, a failure still
    // keeps the test body from running.
    void StartWindow() {
        application.CreateForm(Form1);
        Form1->show();
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

    // Finds a child by its object name and type. A wrong name or type is reported with the name;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    template <typename T = QWidget> T* Control(const char* name) {
        auto* control = Form1->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    platform::TEdit* Edit() { return Control<platform::TEdit>("Edit1"); }
    platform::TTabControl* Tabs() { return Control<platform::TTabControl>("TabControl1"); }
    // Panel 0 shows the path of the loaded save, panel 1 the notice that the file changed on disk.
    // Each is empty when there is nothing to tell.
    std::string Status() { return Control<platform::TStatusBar>("StatusBar1")->PanelText(0); }
    std::string DiskStatus() { return Control<platform::TStatusBar>("StatusBar1")->PanelText(1); }
    // Lets the window take in the save's file events so far and look at
    // them: the look waits for a burst of events to end.
    void SettleDisk() {
        auto* look = Form1->findChild<QTimer*>(QStringLiteral("DiskLook"));
        ASSERT_NE(look, nullptr);
        // File events start the timer, so they are taken in before the wait; otherwise the timer
        // could look idle while a change is still on its way.
        QCoreApplication::processEvents();
        // The 5000 ms are only the upper bound; the wait ends as soon as the timer stops.
        ASSERT_TRUE(QTest::qWaitFor([look] { return !look->isActive(); }, 5000));
        // A look re-arms the watch; that brings no further look.
        QCoreApplication::processEvents();
        ASSERT_FALSE(look->isActive());
    }
    // Waits until the window has asked count questions in all.
    void WaitForBoxes(std::size_t count) {
        // Waits for at least count, so one question too many does not run into the timeout.
        // SettleDisk then gives a surplus question time to come, and the tests compare the exact
        // number afterwards.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.Of("box").size() >= count; }, 5000));
        SettleDisk();
    }

    void Click(const char* button) { QTest::mouseClick(Control(button), Qt::LeftButton); }
    // Clicks the middle of the tab's rectangle, so the change runs the handlers a user's click
    // runs. SetTabIndex called from code runs none, as TabChangeStoresIntoTheImageOnly shows.
    void ClickTab(int index) {
        QTest::mouseClick(Tabs(), Qt::LeftButton, {}, Tabs()->TabRect(index).center());
    }
    // Presses a company's tab as an assistive tool does, through its
    // accessible action, and lets the press arrive.
    void PressTab(int index) {
        QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Tabs());
        ASSERT_NE(tabs, nullptr);
        // The first four accessible children of the tab control are its tabs, in order; the
        // controls of the page follow from 4 on, so index must be 0 to 3.
        QAccessibleInterface* tab = tabs->child(index);
        ASSERT_NE(tab, nullptr);
        ASSERT_NE(tab->actionInterface(), nullptr);
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
    }
    // Clicks into the money edit and replaces its text by typing.
    void Type(const std::string& text) {
        QTest::mouseClick(Edit(), Qt::LeftButton);
        ASSERT_TRUE(Edit()->hasFocus());
        Edit()->selectAll();
        // The old text is removed first: without this, 555 typed over 1000 could end up joined to
        // it. The click before gives the edit the focus, and with it the exit whose range rule
        // many tests wait for.
        QTest::keyClick(Edit(), Qt::Key_Backspace);
        QTest::keyClicks(Edit(), QString::fromStdString(text));
    }
    // Queues the path before the click, because the dialog is answered while the click is handled.
    // If an edit is waiting the window asks first, so a test in that state has to queue a box
    // answer as well.
    void Load(const std::string& path) {
        dialogs.openAnswers.push_back(path);
        Click("Button1");
    }
    // Reads a slot from the image in memory, not from the file. kSlotPositions counts from the
    // start of the file and ReadLong from the image's offset, hence the subtraction.
    std::int32_t ImageSlot(int slot) {
        return Form1->FileDump().ReadLong(app::kSlotPositions[static_cast<std::size_t>(slot)] -
                                          Form1->FileDump().Offset());
    }
    // Starts the window afresh over the original save, its history kept in
    // stateHere; a copy that may not be made has a folder where the .BAK
    // would go, or a file where the history's folders would.
    void RestartWithCopies(const TempDir& stateHere, bool backUpFile, bool history) {
        // The old window goes before the folders change, so the new one works with the new
        // XDG_STATE_HOME from its start. Deleting the form also drops a waiting edit without a
        // question.
        delete Form1;
        const std::string bak = files.File("SAVE1.BAK");
        // The round before may have left either a backup file or the blocking folder under this
        // name; remove_all takes away both kinds.
        std::filesystem::remove_all(bak);
        testsupport::WriteBytes(save, original);
        if (history) {
            ::setenv("XDG_STATE_HOME", stateHere.Path().c_str(), 1);
        } else {
            // A regular file stands where the state folder should be. No folder can be made below
            // a file, so the history has nowhere to go.
            testsupport::WriteBytes(stateHere.File("file"), {1});
            ::setenv("XDG_STATE_HOME", stateHere.File("file").c_str(), 1);
        }
        if (!backUpFile) {
            // A folder of the backup's own name keeps a file of that name from being written.
            std::filesystem::create_directory(bak);
        }
        StartWindow();
        dialogs.calls.clear();
    }
    // Before a load the money controls are hidden, while the buttons that need a save stay visible
    // and are only disabled. A refused first load has to leave exactly this state.
    void ExpectNothingLoaded() {
        EXPECT_FALSE(Tabs()->isVisible());
        EXPECT_FALSE(Edit()->isVisible());
        EXPECT_FALSE(Control<QLabel>("Label1")->isVisible());
        EXPECT_FALSE(Control("Button2")->isEnabled());
        EXPECT_FALSE(Control("Button3")->isEnabled());
        EXPECT_FALSE(Control("Button7")->isEnabled());
    }
    void ExpectLoaded() {
        EXPECT_TRUE(Tabs()->isVisible());
        EXPECT_TRUE(Edit()->isVisible());
        EXPECT_TRUE(Control("Button2")->isEnabled());
        EXPECT_TRUE(Control("Button3")->isEnabled());
        EXPECT_TRUE(Control("Button7")->isEnabled());
    }

    // The order of the fields matters: each directory stands before the ScopedEnv that takes its
    // path, and fields are destroyed in reverse, so the variable guard goes before its directory.
    // Both variables are set before the application and the window exist.
    TempDir config;
    testsupport::ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    TempDir state;
    testsupport::ScopedEnv stateEnv{"XDG_STATE_HOME", state.Path()};
    TempDir files;
    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/bin/vcaredit"};
    std::string save;
    // What the save held at the start. It is not changed after SetUp; expected files are built
    // from it with WithSlot, so whole files are compared and a stray byte anywhere shows.
    Bytes original;
};

TEST_F(MainWindowTest, StartsWithNothingLoadedAndTheDesignedLayout) {
    ExpectNothingLoaded();
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Form1->windowTitle(), "Velcaro");
    EXPECT_EQ(Form1->Width(), 387);
    EXPECT_EQ(Form1->Height(), 545);
    EXPECT_EQ(Tabs()->TabIndex(), 0);
    EXPECT_EQ(Form1->PrevTabIndex(), 0);

    struct Case {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // Each row gives the object name, the place relative to the parent widget and the caption. The
    // names are also the keys by which Control finds the widgets, so renaming a control breaks the
    // other tests too.
    const Case cases[] = {
        {"GroupBox1", {16, 8, 345, 201}, "エディット画面"},
        {"TabControl1", {16, 32, 313, 145}, ""},
        {"Label1", {24, 80, 49, 15}, "所持金"},
        {"Edit1", {128, 80, 121, 23}, "0"},
        {"Button1", {40, 224, 297, 25}, "ファイル読み込み"},
        {"Button2", {40, 264, 297, 25}, "クリアー"},
        {"Button3", {40, 304, 297, 25}, "ファイル書き込み"},
        {"Button7", {40, 344, 297, 25}, "履歴..."},
        {"Button4", {40, 384, 297, 25}, "Ｈｅｌｐ．．．"},
        {"Button5", {40, 424, 297, 25}, "Ａｂｏｕｔ．．．"},
        {"Button6", {40, 464, 297, 25}, "終了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = Control(c.name);
        EXPECT_EQ(control->geometry(), c.geometry);
        QString text;
        // Text is read through the accessor of each widget kind. TabControl1 falls through with an
        // empty text, as its row says; its captions and font are checked after the loop.
        if (auto* box = qobject_cast<QGroupBox*>(control)) {
            text = box->title();
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            text = button->text();
            EXPECT_EQ(button->font().pixelSize(), 16);
            EXPECT_TRUE(button->font().bold());
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            text = edit->text();
            EXPECT_EQ(edit->font().pixelSize(), 15) << "takes the group box's font";
        }
        EXPECT_EQ(text.toStdString(), c.text);
    }
    EXPECT_EQ(Tabs()->tabs(),
              (QStringList{"プレイヤー", "ライバル会社１", "ライバル会社２", "ライバル会社３"}));
    EXPECT_EQ(Tabs()->font().pixelSize(), 15);
    EXPECT_TRUE(Tabs()->font().bold());

    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-before-load.png");

    // The status bar lies along the bottom edge and follows the width.
    auto* status = Control("StatusBar1");
    // bottom() of a QRect is its last row, one less than top + height, so it is compared with the
    // window's height less one.
    EXPECT_EQ(status->geometry().bottom(), Form1->height() - 1);
    EXPECT_EQ(status->width(), Form1->width());
    // Growing the window by 100 by 60 must move and widen the bar alone; Button6 stands for the
    // controls that stay where they were.
    Form1->resize(Form1->width() + 100, Form1->height() + 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(status->geometry().bottom(), Form1->height() - 1);
    EXPECT_EQ(status->width(), Form1->width());
    EXPECT_EQ(Control("Button6")->geometry(), QRect(40, 464, 297, 25))
        << "the others keep their places";
}

// The load shows the amount of tab 0, which is slot 0 of the save, 1000. No message belongs to a
// load that works; the path in the status bar is the sign of it.
TEST_F(MainWindowTest, LoadShowsThePlayersMoney) {
    Load(save);
    ASSERT_EQ(dialogs.Of("open").size(), 1u);
    EXPECT_EQ(dialogs.Of("open")[0].text, "") << "the dialog starts with an empty name";
    EXPECT_EQ(dialogs.Of("open")[0].caption, "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM） (*.[rR][sS][mM])");
    EXPECT_TRUE(dialogs.Of("message").empty());
    ExpectLoaded();
    EXPECT_EQ(Tabs()->TabIndex(), 0);
    EXPECT_EQ(Edit()->Text(), "1000");
    EXPECT_EQ(Status(), save);
    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-after-load.png");
}

TEST_F(MainWindowTest, TabChangeStoresIntoTheImageOnly) {
    Load(save);
    Type("2000");
    // The change first stores the edit in the slot of the tab that is left, slot 0, and then shows
    // slot 1. The file must not change here: the image is written out only by the write button.
    ClickTab(1);
    EXPECT_EQ(Tabs()->TabIndex(), 1);
    EXPECT_EQ(Form1->PrevTabIndex(), 1);
    EXPECT_EQ(Edit()->Text(), "250000");
    EXPECT_EQ(ImageSlot(0), 2000);
    EXPECT_EQ(ReadBytes(save), original) << "nothing is written before the write button";

    // By keyboard too: the focus is on the tabs after the click.
    QTest::keyClick(Tabs(), Qt::Key_Right);
    EXPECT_EQ(Tabs()->TabIndex(), 2);
    EXPECT_EQ(Edit()->Text(), "99999999");
    // Setting the index from code runs no handler.
    Tabs()->SetTabIndex(3);
    EXPECT_EQ(Form1->PrevTabIndex(), 2);
    EXPECT_EQ(Edit()->Text(), "99999999");
}

TEST_F(MainWindowTest, AssistiveToolsReadTheWindowTheCompaniesAndTheLoadedPath) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Form1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Velcaro");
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
    // Only the loaded tab, 0, may report itself as selected; the four captions are read as a
    // screen reader would get them.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs->child(i)->text(QAccessible::Name), captions[static_cast<std::size_t>(i)]);
        EXPECT_EQ(tabs->child(i)->state().selected, i == 0);
    }
    EXPECT_EQ(tabs->child(4)->object(), Control<QLabel>("Label1")) << "then the page's controls";
    EXPECT_EQ(tabs->child(5)->object(), Edit());

    QAccessibleInterface* status =
        QAccessible::queryAccessibleInterface(Control<platform::TStatusBar>("StatusBar1"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    // The accessible children of the bar follow its panels, child 0 for the path and child 1 for
    // the disk notice, so both are compared with the panel texts instead of fixed strings.
    EXPECT_EQ(status->child(0)->text(QAccessible::Name).toStdString(), Status());
    EXPECT_NE(Status().find("SAVE1.RSM"), std::string::npos) << Status();
    EXPECT_EQ(status->child(1)->text(QAccessible::Name).toStdString(), DiskStatus());
}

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
    dialogs.calls.clear();
    PressTab(3);
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].caption, "入力確認");
    EXPECT_EQ(ImageSlot(2), 0) << "the reset text was stored by the tab change";
    EXPECT_EQ(Tabs()->TabIndex(), 3);
    EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[3]));
}

TEST_F(MainWindowTest, LeavingTheEditAppliesTheRangeRuleBeforeTheNextControlActs) {
    Load(save);
    Type("100000000");
    // The click moves the focus off the edit before the tab changes. In this order slot 0 receives
    // the reset 0; the other way round the number out of range would have been stored.
    ClickTab(1);
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    const auto box = dialogs.Of("box")[0];
    EXPECT_EQ(box.text, "値が無効です。有効値は（0～99999999）です。");
    EXPECT_EQ(box.caption, "入力確認");
    EXPECT_EQ(box.flags, platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_EQ(ImageSlot(0), 0) << "the reset text was stored by the tab change";

    // Leaving by the keyboard, for a button.
    Type("-1");
    // Tab changes the focus and no company, so the reset text stays in view: -1 lies below the
    // range and becomes 0.
    QTest::keyClick(Edit(), Qt::Key_Tab);
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
    EXPECT_EQ(Edit()->Text(), "0");

    // Blanks around the number and leading zeros are accepted as 123, inside the range, so no
    // third question comes and the text is not rewritten.
    Type(" 00123 ");
    QTest::keyClick(Edit(), Qt::Key_Tab);
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
    EXPECT_EQ(Edit()->Text(), " 00123 ") << "an accepted text stays as typed";
}

// Another window taking the activation takes the focus from the edit as well, but must not count
// as leaving it: -5 would otherwise be reset to 0 when the user merely switches windows.
TEST_F(MainWindowTest, DeactivatingTheWindowIsNoExit) {
    Load(save);
    Type("-5");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(Edit()->Text(), "-5");
}

// Typing changes the edit and not the image, so the button can bring back 1000 by reading the slot
// again.
TEST_F(MainWindowTest, ClearShowsTheImagesValueAgain) {
    Load(save);
    Type("555");
    Click("Button2");
    EXPECT_EQ(Edit()->Text(), "1000");
}

TEST_F(MainWindowTest, WriteBacksUpTheOldFileThenWritesTheValue) {
    Load(save);
    // The edit belongs to the tab shown, so the amount typed after this goes into slot 2. The
    // whole files are compared below, which also proves the other slots unchanged.
    ClickTab(2);
    Type("12345");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 2, 12345));

    // A second write backs up the first write's result.
    Type("54321");
    Click("Button3");
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), WithSlot(original, 2, 12345));
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 2, 54321));
}

// With no queued path the open dialog acts as cancelled, and the window must stay as it started,
// buttons disabled and status empty.
TEST_F(MainWindowTest, CancelledLoadBeforeAnyLoadChangesNothing) {
    Click("Button1");
    EXPECT_EQ(dialogs.Of("open").size(), 1u);
    EXPECT_TRUE(dialogs.Of("message").empty()) << "a cancel shows nothing";
    EXPECT_EQ(Status(), "");
    ExpectNothingLoaded();
}

TEST_F(MainWindowTest, FailedLoadsAfterALoadKeepWritingTheLoadedFile) {
    struct Case {
        const char* name;
        std::string chosen;
        std::string message;
    };
    const std::string missing = files.File("missing.rsm");
    const std::string tiny = files.File("tiny.rsm");
    testsupport::WriteBytes(tiny, Bytes(100, 1));
    const Case cases[] = {
        {"cancel", "", ""}, // shows nothing
        {"missing file", missing, "ﾌｧｲﾙ " + missing + " は開けません"},
        {"file too short for the slots", tiny, app::TooShortMessage(tiny)},
    };
    // The rounds share one window and one save. Each starts with the save restored and the .BAK
    // removed, because the write at the end of the round before changed both.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(save, original);
        std::filesystem::remove(files.File("SAVE1.BAK"));
        dialogs.calls.clear();
        Load(save);
        Type("4321");
        if (!c.chosen.empty()) {
            dialogs.openAnswers.push_back(c.chosen);
        }
        // The question about the typed 4321 comes before the open dialog, so はい is needed to get
        // as far as the failure under test.
        dialogs.boxAnswers.push_back(platform::IDYES); // the edit may go
        Click("Button1");
        ASSERT_EQ(dialogs.Of("box").size(), 1u) << "asked whether the waiting edit may go";
        if (c.message.empty()) {
            EXPECT_TRUE(dialogs.Of("message").empty());
        } else {
            ASSERT_EQ(dialogs.Of("message").size(), 1u);
            EXPECT_EQ(dialogs.Of("message")[0].text, c.message);
        }
        ExpectLoaded();
        EXPECT_EQ(Status(), save) << "the status bar still names the loaded file";
        EXPECT_EQ(Form1->FileDump().FileName(), save);

        Click("Button3");
        // In the two rounds with a failure text this is the second message, so the last one is
        // compared.
        EXPECT_EQ(dialogs.Of("message").back().text, "データを書き換えました。");
        EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
        // はい allowed the edit to go, yet it goes only with a load that succeeds. After the failure
        // 4321 is still in the edit and is written to the loaded file, not to the chosen one.
        EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_EQ(ReadBytes(tiny), Bytes(100, 1));
    }
}

// Both questions of the write, each answered both ways, through the window.
TEST_F(MainWindowTest, TheWriteAsksWhenTheFileChangedOrNoCopyCanBeMade) {
    struct Case {
        const char* name;
        bool changeOnDisk; // else: no copy can be made
        int answer;
    };
    const Case cases[] = {
        {"changed on disk, いいえ", true, platform::IDNO},
        {"changed on disk, はい", true, platform::IDYES},
        {"no copy possible, いいえ", false, platform::IDNO},
        {"no copy possible, はい", false, platform::IDYES},
    };
    const std::string bak = files.File("SAVE1.BAK");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir stateHere;
        // One flag drives both copies. With a change on disk both can be made, so only the
        // question about the change comes; otherwise neither can, and only the one about the
        // copies comes.
        RestartWithCopies(stateHere, c.changeOnDisk, c.changeOnDisk);
        Load(save);
        Type("4321");
        Bytes onDisk = original;
        if (c.changeOnDisk) {
            // One flipped bit is enough to count as changed. The typed 4321 is still waiting, and
            // while an edit waits the disk watch asks nothing of its own, so the single box below
            // belongs to the write.
            onDisk[10] ^= 0x01; // what the game wrote meanwhile
            testsupport::WriteBytes(save, onDisk);
        }
        dialogs.boxAnswers.push_back(c.answer);
        Click("Button3");
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto box = dialogs.Of("box")[0];
        EXPECT_EQ(box.text,
                  c.changeOnDisk
                      ? "ファイル " + save +
                            " は読み込んだ後にほかのプログラムによって変更されています。"
                            "上書きしますか？"
                      : "バックアップを作成できませんでした。バックアップなしで書き込みますか？");
        EXPECT_EQ(box.caption, "上書き確認");
        EXPECT_EQ(box.flags,
                  platform::MB_YESNO | platform::MB_ICONWARNING | platform::MB_DEFBUTTON2);
        if (c.answer == platform::IDNO) {
            EXPECT_TRUE(dialogs.Of("message").empty());
            EXPECT_EQ(ReadBytes(save), onDisk) << "いいえ writes nothing";
            // is_regular_file is used and not exists, because in the rounds without copies a
            // folder of that name was put there on purpose.
            EXPECT_EQ(std::filesystem::is_regular_file(bak), false) << "and makes no backup";
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*") << "the changes still wait";
        } else {
            ASSERT_EQ(dialogs.Of("message").size(), 1u);
            EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
            // The write puts out the whole image, not just the slot: the byte changed on disk is
            // back at its loaded value, and the other program's version lives on in the .BAK
            // alone.
            EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321)) << "the editor's image";
            if (c.changeOnDisk) {
                EXPECT_EQ(ReadBytes(bak), onDisk) << "the game's version is kept";
            }
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
        }
    }
}

// The caption marks waiting changes; closing other than by 終了 asks while
// they wait, and 終了 asks once.
TEST_F(MainWindowTest, WaitingChangesMarkTheCaptionAndCloseOnlyWhenConfirmed) {
    struct Case {
        const char* name;
        std::function<void()> act;
        bool waiting;
    };
    // Waiting is judged by comparing amounts, not by whether something was typed. " 1000" reads as
    // the loaded 1000 and marks nothing; 4321 stored and then replaced by 1000 clears the mark
    // again. After a write the written amounts are what is compared with.
    const Case cases[] = {
        {"just loaded", [this] {}, false},
        {"typed", [this] { Type("4321"); }, true},
        {"typed the same value", [this] { Type(" 1000"); }, false},
        {"stored by a tab change",
         [this] {
             Type("4321");
             ClickTab(1);
         },
         true},
        {"typed back",
         [this] {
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
            // Rounds end with a closed window, so each starts with a new one and the save put
            // back. Deleting the form leaves no edit behind that could raise a question in Load.
            delete Form1;
            testsupport::WriteBytes(save, original);
            StartWindow();
            Load(save);
            EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
            c.act();
            EXPECT_EQ(Form1->windowHandle()->title(), c.waiting ? "Velcaro*" : "Velcaro");
            EXPECT_EQ(Form1->isWindowModified(), c.waiting);

            // いいえ first, then はい.
            dialogs.calls.clear();
            const auto close = [&] {
                // Both arms of the conditional must have type void; close() returns a bool, so it
                // is cast.
                closeBox ? static_cast<void>(Form1->close()) : Click("Button6");
            };
            // No answer is queued for the first try, and the recorded box then counts as いいえ. はい
            // is queued only for the second.
            close();
            // The close box asks only when something waits, 終了 in all cases. Just loaded, the
            // close box therefore gives no box and closes at once, while 終了 gives one.
            const bool asks = c.waiting || !closeBox;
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
            // The count is a total over both tries. Three boxes would mean that 終了 asked once
            // itself and once more through the close it starts.
            EXPECT_EQ(dialogs.Of("box").size(), 2u) << "asked once per close";
            EXPECT_FALSE(Form1->isVisible());
        }
    }
}

TEST_F(MainWindowTest, ShortFileBeforeAnyLoadIsRefused) {
    const std::string tiny = files.File("TINY.RSM");
    // A size of kMinimumSaveSize - 1 must be refused and kMinimumSaveSize accepted. The content is
    // all zeros both times, so nothing but the length can decide.
    testsupport::WriteBytes(tiny, Bytes(app::kMinimumSaveSize - 1, 0));
    Load(tiny);
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, app::TooShortMessage(tiny));
    ExpectNothingLoaded();
    // The smallest file that holds the slots is accepted.
    testsupport::WriteBytes(tiny, Bytes(app::kMinimumSaveSize, 0));
    Load(tiny);
    ExpectLoaded();
}

TEST_F(MainWindowTest, NoNumberInATabChangeKeepsTabEditAndSlotsInStep) {
    Load(save);
    struct Case {
        const char* name;
        // Leaves the edit holding "12a" with the focus where the case starts.
        std::function<void()> prepare;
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
             // Moves the focus back onto the tabs, so the edit has already been left when the case
             // begins and only the tab change remains to complain.
             QTest::keyClick(Edit(), Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), Tabs());
         },
         [&] { QTest::keyClick(Tabs(), Qt::Key_Right); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Cleared after prepare and before pick: a box raised while the case is set up is not
        // counted, and exactly one must come from the act itself, though both the edit's exit and
        // the tab change read the same text.
        dialogs.calls.clear();
        c.pick();
        const auto boxes = dialogs.Of("box");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "''12a'' は整数ではありません.");
        EXPECT_EQ(boxes[0].caption, "Vcaredit");
        EXPECT_EQ(boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR);
        // The refused change must put the tab back. If tab 1 stayed marked while the edit held
        // slot 0's text, the next store would go to the wrong company.
        EXPECT_EQ(Tabs()->TabIndex(), 0) << "back on the tab the edit belongs to";
        EXPECT_EQ(Form1->PrevTabIndex(), 0);
        EXPECT_EQ(Edit()->Text(), "12a");
        // Neither the slot being left nor the one asked for may take anything from the refused
        // text.
        EXPECT_EQ(ImageSlot(0), 1000);
        EXPECT_EQ(ImageSlot(1), 250000);
        EXPECT_EQ(ImageSlot(3), kMoney[3]);
        // Only the key combinations pressed in the edit bring the focus back there with the text
        // selected, so that typing replaces it; after a click or a press on a tab the focus is not
        // checked.
        if (c.editFocused) {
            EXPECT_EQ(QApplication::focusWidget(), Edit());
            EXPECT_EQ(Edit()->selectedText(), Edit()->text());
        }
        Click("Button2"); // the amount as it was, for the next case
    }
}

TEST_F(MainWindowTest, NoNumberInAWriteWritesNothing) {
    Load(save);
    // A blank inside the digits makes the text no number, unlike blanks around it. The last box is
    // compared because leaving the edit for the button may already have complained.
    Type("1 000");
    Click("Button3");
    EXPECT_EQ(dialogs.Of("box").back().text, "''1 000'' は整数ではありません.");
    EXPECT_TRUE(dialogs.Of("message").empty()) << "neither the success text nor ErrMsg";
    EXPECT_EQ(ReadBytes(save), original);
    // The backup is made before the edit is read, so the refused write still leaves a .BAK, equal
    // to the unchanged save.
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original) << "the backup was made first";
}

TEST_F(MainWindowTest, HelpAsksForContextOneOfTheHelpFile) {
    // Works with nothing loaded, as the help button does not depend on a save.
    Click("Button4");
    ASSERT_EQ(dialogs.Of("help").size(), 1u);
    EXPECT_EQ(dialogs.Of("help")[0].text, "VCAREDIT.hlp");
    EXPECT_EQ(dialogs.Of("help")[0].context, 1u);
}

TEST_F(MainWindowTest, ExitAsksFirstAndSavesThePlacement) {
    Click("Button6");
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "作業を終了しますか？");
    EXPECT_EQ(dialogs.Of("box")[0].caption, "終了");
    EXPECT_EQ(dialogs.Of("box")[0].flags, platform::MB_YESNO | platform::MB_ICONQUESTION);
    EXPECT_TRUE(Form1->isVisible()) << "No does nothing";

    // Bounds that differ from the designed 387x545, so a start that ignored the stored placement
    // could not pass.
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
    StartWindow();
    // The result is dropped on purpose: on a timeout the comparisons below fail and name the
    // actual numbers, which a failed wait would not.
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 450 && Form1->Height() == 560; }, 4000)); // checked below
    EXPECT_EQ(Form1->Left(), 123);
    EXPECT_EQ(Form1->Top(), 45);
    EXPECT_EQ(Form1->Width(), 450);
    EXPECT_EQ(Form1->Height(), 560);
    EXPECT_EQ(Form1->Position(), platform::TPosition::poDesigned);
}

TEST_F(MainWindowTest, WithoutAStoredPlacementTheWindowIsCentredAtItsDesignedSize) {
    const QRect area = Form1->screen()->availableGeometry();
    EXPECT_EQ(Form1->Position(), platform::TPosition::poScreenCenter);
    // A window manager may settle the frame a little after the show, so the size is awaited before
    // the centre is worked out from it.
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 387 && Form1->Height() == 545; }, 4000)); // checked below
    EXPECT_EQ(Form1->Width(), 387);
    EXPECT_EQ(Form1->Height(), 545);
    const int centreX = Form1->Left() + Form1->Width() / 2;
    const int centreY = Form1->Top() + Form1->Height() / 2;
    // One pixel of tolerance covers the rounding: 387 / 2 is 193 in integers, and QRect::center
    // rounds as well.
    EXPECT_NEAR(centreX, area.center().x(), 1);
    EXPECT_NEAR(centreY, area.center().y(), 1);
}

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
        // The key goes to the widget that has the focus, as from a keyboard, so the shortcut must
        // work wherever the focus lies. With no answer queued, the open dialog is cancelled and
        // the question of Ctrl+Q counts as No.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        ASSERT_EQ(dialogs.Of(c.kind).size(), 1u);
        EXPECT_EQ(dialogs.Of(c.kind)[0].text, c.text);
        EXPECT_TRUE(Form1->isVisible()) << "No to the question does nothing";
    }
    const std::string caption = Control<QPushButton>("Button1")->text().toStdString();
    EXPECT_EQ(caption, "ファイル読み込み") << "captions stay as they are";

    // Ctrl+S does nothing while nothing is loaded, as its button is disabled.
    dialogs.calls.clear();
    // The shortcut must respect the disabled state of Button3. No call of any kind may be
    // recorded, neither a message nor a question.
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
    // Builds a check for a single recorded call. kind and text are captured by value, since the
    // returned function runs long after this one has ended.
    const auto oneCall = [this](const std::string& kind, const std::string& text) {
        return [this, kind, text] {
            ASSERT_EQ(dialogs.Of(kind).size(), 1u) << kind;
            EXPECT_EQ(dialogs.Of(kind)[0].text, text);
        };
    };
    // Shared by the loop, which raises it, and the write case's check, which captures it by
    // reference and so sees the amount of the current round.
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
            // Raised in each round, also where nothing is written, so the write gets a new amount
            // per key: 333 in the third round for Enter, 1110 in the tenth for keypad Enter. A
            // write that did nothing could not pass on the older bytes.
            written += 111;
            Type(c.typesNew ? std::to_string(written) : "555");
            // For クリアー the 555 stays, so the button has something to undo. For the others the
            // slot's own amount is typed again, which leaves nothing waiting. std::string makes
            // this compare the text and not the pointers.
            if (!c.typesNew && c.button != std::string("Button2")) {
                Type(std::to_string(ImageSlot(0)));
            }
            for (int i = 0; i < c.tabs; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            if (c.tabs == 0) {
                Control(c.button)->setFocus(Qt::TabFocusReason);
            }
            // Proves that the Tab presses or setFocus ended on the intended button; otherwise
            // Enter might be judged on another control.
            ASSERT_EQ(QApplication::focusWidget(), Control(c.button));
            dialogs.calls.clear();
            QTest::keyClick(Control(c.button), k.key, k.modifiers);
            c.check();
            EXPECT_TRUE(Form1->isVisible()) << "No to a question does nothing";
        }
    }
}

TEST_F(MainWindowTest, CtrlSWritesAfterTheEditsExitAsAClickDoes) {
    Load(save);
    Type("100000000");
    // A shortcut does not move the focus by itself, so the edit would not be left as it is by a
    // click on the button. The range rule has to run all the same: 100000000 is reset to 0, and 0
    // is what reaches the file.
    QTest::keyClick(Edit(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs.Of("box").size(), 1u) << "the range rule ran first";
    EXPECT_EQ(dialogs.Of("box")[0].caption, "入力確認");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 0));
    EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
}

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
    // The rows build on each other: from tab 1 the keys lead to 2, 1, 0, round to 3, to 0 and
    // round to 3 again. The last row sends Tab with Shift in place of Backtab, as both forms of
    // the key press can occur.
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
        EXPECT_EQ(Edit()->Text(), std::to_string(ImageSlot(c.index)));
    }

    // From inside the edit the range rule runs before the change stores it.
    Type("100000000");
    QTest::keyClick(Edit(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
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
    // Each index follows from the row before, starting at tab 0: 1, 2, back to 1, 0, then round to
    // 3. The widget in focusedBefore gets the focus first, so the move into the edit is seen from
    // buttons, tabs and the edit itself.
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
        EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[static_cast<std::size_t>(c.index)]));
        EXPECT_EQ(Edit()->selectedText(), Edit()->text());
        // Sent to the focused widget without selecting anything first. Only a selected amount is
        // replaced by 42; otherwise the digits would be added to it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("42"));
        EXPECT_EQ(Edit()->Text(), "42");
        // Without this the next tab change would store 42 in the slot, and the comparison with
        // kMoney would fail once that tab is shown again.
        Click("Button2"); // the amount as it was, for the next case
    }
    EXPECT_TRUE(dialogs.Of("box").empty());
}

TEST_F(MainWindowTest, ASaveDroppedOnTheWindowIsLoadedAsIfChosen) {
    // Builds a drag's content: a list of URLs, a text, or either alone. The unique_ptr lives until
    // the end of the calling expression, so the data outlasts both events sent with it.
    const auto mime = [](const std::vector<QUrl>& urls, const QString& text = {}) {
        auto data = std::make_unique<QMimeData>();
        if (!urls.empty()) {
            data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
        }
        if (!text.isEmpty()) {
            data->setText(text);
        }
        return data;
    };
    // A drag over target; true when the window takes it, and then dropped.
    const auto drop = [](QWidget* target, const QMimeData& data) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // A window that refuses the enter event gets no drop from Qt, so none is sent here either.
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        // The window loads a drop only once the event loop runs again. Without this the checks
        // right after drop would still see the old state.
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    };
    const QUrl saveUrl = QUrl::fromLocalFile(QString::fromStdString(save));

    // Refused: what is no single local file.
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, SaveBytes(5));
    EXPECT_FALSE(drop(Form1, *mime({saveUrl, QUrl::fromLocalFile(QString::fromStdString(other))})))
        << "two files";
    EXPECT_FALSE(drop(Form1, *mime({QUrl(QStringLiteral("https://example.org/SAVE1.RSM"))})))
        << "a web address";
    EXPECT_FALSE(drop(Form1, *mime({}, QString::fromStdString(save)))) << "plain text";
    ExpectNothingLoaded();

    ASSERT_TRUE(drop(Form1, *mime({saveUrl})));
    ExpectLoaded();
    EXPECT_EQ(Status(), save);
    EXPECT_EQ(Edit()->Text(), "1000");
    EXPECT_TRUE(dialogs.Of("open").empty()) << "no dialog";
    EXPECT_TRUE(dialogs.Of("message").empty());

    // Over the money edit too, which does not take the file as text.
    Type("777");
    dialogs.boxAnswers.push_back(platform::IDYES); // the edit may go
    // The child under the mouse gets the events first, so the edit must let the file through to
    // the window. The new save was made with SaveBytes(5) and shows 1005 in place of 777.
    ASSERT_TRUE(drop(Edit(), *mime({QUrl::fromLocalFile(QString::fromStdString(other))})));
    EXPECT_EQ(Status(), other);
    EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + 5));

    // A file too short fails as it does when chosen in the dialog.
    const std::string tiny = files.File("tiny.rsm");
    testsupport::WriteBytes(tiny, Bytes(100, 1));
    // Being taken and being loadable are two things: a single local file is accepted as a drop,
    // and its length is refused in the load, with the same message as from the dialog.
    ASSERT_TRUE(drop(Form1, *mime({QUrl::fromLocalFile(QString::fromStdString(tiny))})));
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, app::TooShortMessage(tiny));
    EXPECT_EQ(Status(), other) << "the loaded file stays the one a write goes to";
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
        // Exactly one of the two copies can be made in each round: the flags are opposites, the
        // first for the .BAK, the second for the history.
        RestartWithCopies(stateHere, !c.noBackUpFile, c.noBackUpFile);
        Load(save);
        Type("4321");
        Click("Button3");
        EXPECT_TRUE(dialogs.Of("box").empty()) << "one copy is enough to write without asking";
        ASSERT_EQ(dialogs.Of("message").size(), 1u);
        // The second line names the copy that failed and where the old data can still be found;
        // with both copies made, the text ends after the first line.
        EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。\n" + c.second);
        EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    }
}

// Another writer of the same save is waited for; the write then goes ahead.
TEST_F(MainWindowTest, TheWriteWaitsForAnotherWriterOfTheSave) {
    Load(save);
    Type("4321");
    std::optional<app::SaveLock> other = app::SaveLock::Take(save);
    // Checked before the thread is started: a failing ASSERT returns at once, and returning with a
    // thread not yet joined would end the whole program.
    ASSERT_TRUE(other->Held());
    std::atomic<bool> released{false};
    std::thread release([&other, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the lock is let go. The other way round, the write could finish between the
        // two steps and still read false. It is atomic because two threads touch it.
        released = true;
        other.reset();
    });
    dialogs.calls.clear();
    // The click returns only when the write is done, so it has to outlast the 300 ms for which the
    // other writer holds the lock.
    Click("Button3");
    EXPECT_TRUE(released.load()) << "the write went ahead only once the other writer let go";
    // Joined before the next ASSERT, which may leave the function while the thread still refers to
    // its local variables.
    release.join();
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, "データを書き換えました。");
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
}

// Loading another save while edits wait asks first, whichever way the file
// comes; いいえ keeps the loaded save and its edits, and shows no open dialog.
TEST_F(MainWindowTest, LoadingOverWaitingEditsAsksFirst) {
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, SaveBytes(5));
    const auto dropOther = [&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
        const QPoint at = Form1->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &dropped);
        // data and the events are local to this function, so the wait for the delayed load takes
        // place before they go out of scope.
        QTest::qWait(50); // the drop is loaded once the event loop comes back
    };
    struct Case {
        const char* name;
        std::function<void()> load;
        bool throughDialog;
    };
    const Case cases[] = {
        {"ファイル読み込み", [&] { Click("Button1"); }, true},
        {"Ctrl+O", [&] { QTest::keyClick(Form1, Qt::Key_O, Qt::ControlModifier); }, true},
        {"a dropped file", dropOther, false},
    };
    for (const auto& c : cases) {
        for (const int answer : {platform::IDNO, platform::IDYES}) {
            SCOPED_TRACE(std::string(c.name) + (answer == platform::IDYES ? ", はい" : ", いいえ"));
            // Before the first load the button is disabled and there is nothing to undo. Later an
            // いいえ round leaves 777 waiting, and Load would then ask a question of its own.
            if (Control("Button2")->isEnabled()) {
                Click("Button2"); // クリアー: the edit of the round before is gone
            }
            Load(save);
            ASSERT_EQ(Status(), save);
            Type("777");
            dialogs.calls.clear();
            dialogs.boxAnswers.push_back(answer);
            if (c.throughDialog) {
                // Queued also when いいえ is the answer: should the dialog open against the rule, the
                // other save would be loaded and the status check would catch it.
                dialogs.openAnswers.push_back(other);
            }
            c.load();
            ASSERT_EQ(dialogs.Of("box").size(), 1u);
            const auto box = dialogs.Of("box")[0];
            EXPECT_EQ(box.text,
                      "保存されていない変更があります。破棄してほかのファイルを読み込みますか？");
            EXPECT_EQ(box.caption, "確認");
            EXPECT_EQ(box.flags,
                      platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
            if (answer == platform::IDNO) {
                EXPECT_TRUE(dialogs.Of("open").empty()) << "asked before the dialog";
                // Takes out the path that no dialog asked for, so that it cannot answer the next
                // round's Load in place of the save.
                dialogs.openAnswers.clear();
                EXPECT_EQ(Status(), save);
                EXPECT_EQ(Edit()->Text(), "777") << "the edit stays";
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*");
            } else {
                // A drop names its file already, so even after はい it opens no dialog; the button
                // and Ctrl+O open one.
                EXPECT_EQ(dialogs.Of("open").size(), c.throughDialog ? 1u : 0u);
                EXPECT_EQ(Status(), other);
                EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + 5));
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
            }
        }
    }
    // Without waiting edits nothing is asked.
    dialogs.calls.clear();
    // The round before ended with the other save loaded and no edit in the way, so two plain loads
    // in a row must pass without a box.
    Load(other);
    Load(save);
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(Status(), save);
}

TEST_F(MainWindowTest, APlacementOffTheScreenOpensWhollyOnIt) {
    const QRect area = Form1->screen()->availableGeometry();
    // Gone before the values are written, so that they are in place when the next window starts
    // and reads them.
    delete Form1;
    {
        platform::TRegistry registry;
        registry.SetRootKey(app::kPlacementRootKey);
        ASSERT_TRUE(registry.OpenKey(std::string(app::kPlacementKey) + "UNIT1", true));
        // Only about 100 of the 560 rows would fit below this top, and the left edge lies 400
        // pixels beyond the screen, so the window has to be moved in both directions.
        registry.WriteInteger("Top", area.bottom() - 100);
        registry.WriteInteger("Left", area.right() + 400);
        registry.WriteInteger("Width", 450);
        registry.WriteInteger("Height", 560);
    }
    StartWindow();
    static_cast<void>(QTest::qWaitFor(
        [] { return Form1->Width() == 450 && Form1->Height() == 560; }, 4000)); // checked below
    const QRect outer = Form1->frameGeometry();
    // The frame counts, not just the client area: title bar and borders must lie on the screen
    // too. The message gives the bounds as x,y and size.
    EXPECT_TRUE(area.contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    EXPECT_EQ(outer.size(), QSize(450, 560)) << "a size that fits is kept";
}

// What another program does to the loaded save.
void RewriteInPlace(const std::string& path, const Bytes& bytes) {
    testsupport::WriteBytes(path, bytes);
}
// Writes a new file beside the save and moves it over the name. The name then leads to another
// file, so a watch on the old one hears nothing of later writes and has to be set again. The
// temporary lies in the same folder, as a rename cannot cross file systems.
void ReplaceByRename(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".tmp";
    testsupport::WriteBytes(temporary, bytes);
    std::filesystem::rename(temporary, path);
}

const std::string kChangedOnDisk = "ディスク上で変更されました";

// The expected question. path is the name as shown, so for a file name that is not plain text the
// caller passes the readable form and not the raw bytes.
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
        // Putting the save back is itself a write from outside. Its events are let through here,
        // before the records are cleared, so they cannot pass for the change under test.
        SettleDisk();
        ASSERT_EQ(Edit()->Text(), "1000");
        ASSERT_EQ(DiskStatus(), "");
        dialogs.calls.clear();

        const Bytes game = WithSlot(original, 0, 5555);
        dialogs.boxAnswers.push_back(c.answer);
        c.write(save, game);
        WaitForBoxes(1);
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto box = dialogs.Of("box")[0];
        EXPECT_EQ(box.text, ReloadQuestion(save));
        EXPECT_EQ(box.caption, "確認");
        EXPECT_EQ(box.flags, platform::MB_YESNO | platform::MB_ICONQUESTION)
            << "はい is the default";
        EXPECT_TRUE(dialogs.Of("message").empty());
        if (c.answer == platform::IDYES) {
            EXPECT_EQ(Edit()->Text(), "5555");
            EXPECT_EQ(ImageSlot(0), 5555);
            EXPECT_EQ(DiskStatus(), "");
            EXPECT_EQ(Status(), save);
            // After はい the image equals the file again, so there is no notice to look at and the
            // rest of the round does not apply.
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

        // The file changes once more, in place (which only the watch on the
        // file itself sees): asked again, the watch re-armed on the file
        // there after the first change.
        dialogs.boxAnswers.push_back(platform::IDNO);
        // 6666 differs from the 5555 that was declined, so this is a new change and gets a
        // question of its own, the second in all. The edit keeps 1000, as the answer is いいえ again.
        RewriteInPlace(save, WithSlot(original, 0, 6666));
        WaitForBoxes(2);
        EXPECT_EQ(dialogs.Of("box").size(), 2u);
        EXPECT_EQ(Edit()->Text(), "1000");
    }
}

TEST_F(MainWindowTest, ABurstOfWritesAsksOnce) {
    Load(save);
    SettleDisk();
    dialogs.calls.clear();
    dialogs.boxAnswers.push_back(platform::IDYES);
    // Each write's events are taken in before the next write, as from a
    // game that writes its save in several steps.
    for (std::int32_t step = 1; step <= 5; ++step) {
        RewriteInPlace(save, WithSlot(original, 0, 100 * step));
        QCoreApplication::processEvents();
    }
    WaitForBoxes(1);
    // One question for five writes, and 500 in the edit shows that the file was read after the
    // last of them.
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(Edit()->Text(), "500") << "loaded as the burst left it";
    EXPECT_EQ(DiskStatus(), "");
}

TEST_F(MainWindowTest, TheEditorsOwnWriteAsksNothing) {
    Load(save);
    Type("4321");
    Click("Button3");
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    ASSERT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    // The own write raises file events like any other. The window has to know the result as its
    // own, or each write would be followed by a question.
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), "");

    // The watch follows the written file (a new one, renamed over the old).
    dialogs.boxAnswers.push_back(platform::IDNO);
    // Were the watch still on the file that was replaced, this write in place would go unseen and
    // WaitForBoxes would time out.
    RewriteInPlace(save, WithSlot(original, 0, 77));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);
}

TEST_F(MainWindowTest, WithChangesWaitingTheChangeOnlyShowsAndTheWriteAsks) {
    Load(save);
    Type("4321");
    // The other program changes slot 1 while the editor's change is in slot 0, so the bytes on
    // disk tell at each step whose version is there.
    const Bytes game = WithSlot(original, 1, 42);
    RewriteInPlace(save, game);
    // No box is expected, so the wait is for the notice in the status bar.
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "the edits are not put at risk by a question";
    EXPECT_EQ(Edit()->Text(), "4321");

    dialogs.boxAnswers.push_back(platform::IDNO);
    Click("Button3");
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text,
              "ファイル " + save +
                  " は読み込んだ後にほかのプログラムによって変更されています。上書きしますか？");
    EXPECT_EQ(ReadBytes(save), game);
    // いいえ leaves the file as the other program wrote it, and the refusal must not set off a
    // question from the disk watch either; the notice stays.
    SettleDisk();
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);

    dialogs.boxAnswers.push_back(platform::IDYES);
    Click("Button3");
    ASSERT_EQ(dialogs.Of("box").size(), 2u);
    // The 42 in slot 1 is overwritten: the image was loaded before that change, so the write
    // brings back the loaded amount there.
    EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
    EXPECT_EQ(DiskStatus(), "") << "written";
    SettleDisk();
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
    EXPECT_EQ(DiskStatus(), "");
}

TEST_F(MainWindowTest, ADeletedSaveShowsAsChangedWithoutAQuestion) {
    Load(save);
    // Without a file there is nothing to read, so only the notice appears. The image stays in
    // memory and the window stays usable.
    std::filesystem::remove(save);
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "there is nothing to load again";
    ExpectLoaded();

    // Back again, but not as loaded: now it may be loaded again.
    dialogs.boxAnswers.push_back(platform::IDYES);
    // The file is back with 31 in slot 0, which is neither the loaded state nor the deleted one,
    // so it counts as a new change. No edit is waiting, so the question may come.
    testsupport::WriteBytes(save, WithSlot(original, 0, 31));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(Edit()->Text(), "31");
    EXPECT_EQ(DiskStatus(), "");
}

TEST_F(MainWindowTest, NoQuestionWhileAModalBoxIsOpen) {
    Load(save);
    QDialog modal(Form1);
    modal.setWindowModality(Qt::ApplicationModal);
    // show() and not exec(), which would block here; the test has to go on while the box is open.
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);

    dialogs.boxAnswers.push_back(platform::IDNO);
    RewriteInPlace(save, WithSlot(original, 0, 5555));
    EXPECT_TRUE(QTest::qWaitFor([&] { return DiskStatus() == kChangedOnDisk; }, 5000));
    EXPECT_TRUE(dialogs.Of("box").empty());
    // The timer stays active for as long as the box is open, which puts the question off without
    // losing it. SettleDisk cannot be used at this point, as it waits for the timer to stop.
    EXPECT_TRUE(Form1->findChild<QTimer*>(QStringLiteral("DiskLook"))->isActive())
        << "looked at again later";

    modal.hide();
    // The next look finds no modal box and asks; the answer queued before the change is used only
    // now.
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
}

TEST_F(MainWindowTest, NothingLoadedWatchesNothingAndEachLoadWatchesItsFile) {
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, SaveBytes(3));
    Load(save);
    // The second load must move the watch along: the first save is no longer the one the window
    // answers for.
    Load(other);
    SettleDisk();
    dialogs.calls.clear();

    // Only the loaded file is asked about.
    RewriteInPlace(save, WithSlot(original, 0, 5555));
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(DiskStatus(), "");
    dialogs.boxAnswers.push_back(platform::IDNO);
    RewriteInPlace(other, WithSlot(SaveBytes(3), 0, 5555));
    WaitForBoxes(1);
    EXPECT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(DiskStatus(), kChangedOnDisk);
}

// Names of any bytes a file system allows, as saves unpacked from archives
// have them: each is found by its bytes and shown as a person reads it.
struct OddName {
    const char* what;
    // The name as it stands on disk. It is joined to the folder as raw bytes and never passes
    // through a text conversion in the test.
    std::string bytes;
    std::string shown;
};

// The second name is not valid UTF-8, since 0x83 cannot begin a character there, and is shown
// decoded as Shift-JIS. 0xFF fits neither and is spelled out as the four characters \xff; the
// newline becomes a backslash and an n, which keeps the status bar to one line.
const OddName kOddNames[] = {
    {"valid UTF-8", "セーブ01.RSM", "セーブ01.RSM"},
    {"Shift-JIS bytes", "\x83\x5A\x81\x5B\x83\x75.RSM", "セーブ.RSM"},
    {"an undecodable byte", "bad\xFF.RSM", "bad\\xff.RSM"},
    {"a newline", "a\nb.RSM", "a\\nb.RSM"},
};

// A file URI as a file manager writes it, every byte but the unreserved ones
// percent-encoded.
QByteArray FileUri(const std::string& path) {
    QByteArray uri("file://");
    for (const char c : path) {
        // The cast keeps std::isalnum within its defined range, as a plain char may be negative.
        // The test against 0x80 leaves out letters that some locales see in the upper half.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (std::isalnum(byte) != 0 && byte < 0x80) || c == '/' || c == '.' ||
                                c == '-' || c == '_' || c == '~';
        if (unreserved) {
            uri.append(c);
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // High half first, then the low one: a newline, 0x0A, gives %0A and 0xFF gives %FF, so
            // a and b with a newline between them become a%0Ab.
            uri.append('%').append(kDigits[byte >> 4U]).append(kDigits[byte & 0x0FU]);
        }
    }
    return uri;
}

TEST_F(MainWindowTest, ASaveOfAnyNameIsDroppedShownAndWatched) {
    std::uint8_t seed = 1;
    for (const auto& name : kOddNames) {
        SCOPED_TRACE(name.what);
        const std::string path = files.File(name.bytes);
        // The save gets the seed before it is raised, so each file has its own first amount: 1001,
        // 1002, 1003, 1004. An edit still showing the save before could not pass.
        const Bytes bytes = SaveBytes(seed++);
        testsupport::WriteBytes(path, bytes);

        QMimeData data;
        // Set as the raw list and not through setUrls, which takes QUrl objects, so the window
        // gets exactly the bytes a file manager would send. Each entry of a text/uri-list ends in
        // CR LF.
        data.setData(QStringLiteral("text/uri-list"), FileUri(path) + "\r\n");
        const QPoint at = Form1->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1, &dropped);
        // The load comes after the event loop has run, hence the wait. The name is compared byte
        // for byte with the path on disk; the decoded form belongs to the texts only.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form1->FileDump().FileName() == path; }, 5000));
        EXPECT_TRUE(dialogs.Of("message").empty());
        ExpectLoaded();
        // seed was already raised above, so the amount in this file is one step behind it: in the
        // first round seed is 2 and 1001 is expected.
        EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + seed - 1));
        EXPECT_EQ(Status(), files.Path() + "/" + name.shown);
        auto* bar = Control<platform::TStatusBar>("StatusBar1");
        EXPECT_FALSE(bar->ShownPanelText(0).contains(QLatin1Char('\n'))) << "one line";
        SettleDisk();

        // Another program's write is seen, and asked about by the shown name.
        dialogs.calls.clear();
        dialogs.boxAnswers.push_back(platform::IDNO);
        RewriteInPlace(path, WithSlot(bytes, 0, 5555));
        WaitForBoxes(1);
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        // The question uses the readable name although the watch and the read work on the raw
        // bytes.
        EXPECT_EQ(dialogs.Of("box")[0].text, ReloadQuestion(files.Path() + "/" + name.shown));
        EXPECT_EQ(DiskStatus(), kChangedOnDisk);
        dialogs.calls.clear();
    }
}

// Loaded, written and restored under a Shift-JIS name: the save, its .BAK
// and its history copy are the files of those bytes, and every text shows
// the name decoded.
TEST_F(MainWindowTest, ASaveWithAShiftJisNameIsLoadedAndWrittenEndToEnd) {
    const std::string sjis = files.File("\x83\x5A\x81\x5B\x83\x75.RSM"); // セーブ.RSM
    // Only the ending changes; the base name has to stay the same bytes, not be written anew in
    // UTF-8.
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
    // Files under the decoded names would mean that the text meant for display had been used as a
    // path.
    EXPECT_FALSE(std::filesystem::exists(files.File("セーブ.RSM")));
    EXPECT_FALSE(std::filesystem::exists(files.File("セーブ.BAK")));
    EXPECT_EQ(Status(), shown);
    SettleDisk();
    EXPECT_TRUE(dialogs.Of("box").empty()) << "the editor's own write asks nothing";
    testsupport::SaveScreenshot(Form1->grab().toImage(), "main-shift-jis-name.png");

    // The history box lists both copies and restores the history's one.
    dialogs.calls.clear();
    // Answers the question the history box raises before it restores. It is queued here because
    // that question comes up inside onModal, during the click on Button7.
    dialogs.boxAnswers.push_back(platform::IDYES);
    // Runs in place of the modal loop: it gets the history box, works it like a user and returns
    // the dialog's result. The box is shown first, so that it can take the mouse click.
    dialogs.onModal = [&](QDialog& box) {
        box.show();
        auto* list = box.findChild<QTreeWidget*>(QStringLiteral("CopyList"));
        EXPECT_NE(list, nullptr);
        if (list == nullptr) {
            // ASSERT cannot be used in a function that returns a value, so a null list is handled
            // by hand. int{} gives all returns one type, which the lambda needs to deduce its own.
            return int{QDialog::Rejected};
        }
        EXPECT_EQ(list->topLevelItemCount(), 2);
        QTreeWidgetItem* kept = nullptr;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            // The row's user data tells the two kinds of copy apart: BAK marks the file beside the
            // save, and the other row is the copy kept in the history.
            if (item->data(0, Qt::UserRole).toString() == QStringLiteral("BAK")) {
                EXPECT_EQ(item->toolTip(0).toStdString(), files.Path() + "/セーブ.BAK");
            } else {
                kept = item;
            }
        }
        EXPECT_NE(kept, nullptr);
        if (kept != nullptr) {
            list->setCurrentItem(kept);
            // The current row decides what is restored, so it is set before the click. By then the
            // .BAK and the history copy hold the same bytes; taking the history row tests the way
            // through the history.
            QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("RestoreButton")),
                              Qt::LeftButton);
        }
        box.hide();
        return int{QDialog::Rejected};
    };
    Click("Button7");
    // The function refers to local variables of this test, and dialogs outlives them, so it is
    // taken out again as soon as it has served.
    dialogs.onModal = nullptr;
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "選択したバックアップで " + shown + " を置き換えますか？");
    // The restore replaces the written 4321 with the bytes from before the write and loads the
    // save again, so that file and edit agree on 1000.
    EXPECT_EQ(ReadBytes(sjis), original) << "the copy kept before the write is back";
    EXPECT_EQ(Edit()->Text(), "1000") << "and loaded again";
    EXPECT_TRUE(dialogs.Of("message").empty());
}

} // namespace
