/*
 * Gives the tests of the main window their common ground: a fixture that starts the window, works
 * its controls and waits until its looks at the disk are over, and a guard that puts a loaded save
 * back after a test has changed it. SetUp starts the window before the save is written, so a test
 * begins with nothing loaded and calls Load itself. The guard keeps a second hard link to the
 * loaded file, so that it can restore the very same file and not just equal bytes.
 */
#include "mainwindowtest.h"

#include "moneyslots.h"
#include "qmxfileio.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace testsupport {

using app::Form1;

namespace {

// Throws instead of asserting, because a constructor uses it and GoogleTest's fatal assertions
// cannot be used there.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot look at " + path);
    }
    return info;
}

} // namespace

LoadedSaveKept::LoadedSaveKept(std::string save)
    : save_(std::move(save)), kept_(save_ + ".kept"), bytes_(ReadBytes(save_)) {
    const struct stat info = StatOf(save_);
    mtimeSeconds_ = info.st_mtim.tv_sec;
    mtimeNanoseconds_ = info.st_mtim.tv_nsec;
    // A second name for the same file, not a copy: it keeps the file alive when save is replaced,
    // and shows the change when save is rewritten in place.
    std::filesystem::create_hard_link(save_, kept_);
}

LoadedSaveKept::~LoadedSaveKept() {
    std::error_code ignored;
    // A destructor must not throw, so an error in the removal is ignored.
    std::filesystem::remove(kept_, ignored);
}

// Undoes two kinds of change, contents first and name second. The contents are mended through
// kept_, which still leads to the loaded file whatever save_ names by now.
void LoadedSaveKept::PutBack() {
    const struct stat kept = StatOf(kept_);
    if (kept.st_mtim.tv_sec != mtimeSeconds_ || kept.st_mtim.tv_nsec != mtimeNanoseconds_ ||
        static_cast<std::size_t>(kept.st_size) != bytes_.size()) {
        // Rewritten in place: its bytes back, then its time.
        WriteBytes(kept_, bytes_);
        timespec times[2] = {};
        // Leaves the access time alone. The modification time has to be set after WriteBytes,
        // which changes it.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(mtimeSeconds_);
        times[1].tv_nsec = static_cast<long>(mtimeNanoseconds_);
        if (::utimensat(AT_FDCWD, kept_.c_str(), times, 0) != 0) {
            throw std::runtime_error("cannot set the time of " + kept_);
        }
    }
    if (!std::filesystem::equivalent(kept_, save_)) {
        // Replaced by another file: the one loaded goes back to its name.
        std::filesystem::rename(kept_, save_);
        // The rename used up the kept name, so it is made again for the next PutBack.
        std::filesystem::create_hard_link(save_, kept_);
    }
}

void MainWindowTest::SetUp() {
    platform::SetApplication(&application);
    StartWindow();
    save = files.File("SAVE1.RSM");
    original = SaveBytes(0);
    WriteBytes(save, original);
}

void MainWindowTest::TearDown() {
    delete Form1;
    platform::SetApplication(nullptr);
}

void MainWindowTest::StartWindow() {
    application.CreateForm(Form1);
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
}

platform::TEdit* MainWindowTest::Edit() {
    return Control<platform::TEdit>("Edit1");
}
platform::TTabControl* MainWindowTest::Tabs() {
    return Control<platform::TTabControl>("TabControl1");
}
std::string MainWindowTest::Status() {
    return Control<platform::TStatusBar>("StatusBar1")->PanelText(0);
}
std::string MainWindowTest::DiskStatus() {
    return Control<platform::TStatusBar>("StatusBar1")->PanelText(1);
}

// Waits until no look at the disk is due or running, so that a late one cannot bring up a box in
// the middle of the next step.
void MainWindowTest::SettleDisk() {
    auto* look = Form1->findChild<QTimer*>(QStringLiteral("DiskLook"));
    ASSERT_NE(look, nullptr);
    QCoreApplication::processEvents();
    // The timer's look runs off the window's thread and comes back to it.
    const auto settled = [look] { return !look->isActive() && !Form1->LookingAtDisk(); };
    ASSERT_TRUE(QTest::qWaitFor(settled, 5000));
    // A look re-arms the watch; that brings no further look.
    QCoreApplication::processEvents();
    ASSERT_FALSE(look->isActive());
    ASSERT_FALSE(Form1->LookingAtDisk());
}

// Waits for at least count boxes in all, counted since the records were last cleared, then lets
// the disk settle so that a surplus box has turned up too.
void MainWindowTest::WaitForBoxes(std::size_t count) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.Of("box").size() >= count; }, 5000));
    SettleDisk();
}

void MainWindowTest::Click(const char* button) {
    QTest::mouseClick(Control(button), Qt::LeftButton);
}
void MainWindowTest::ClickTab(int index) {
    QTest::mouseClick(Tabs(), Qt::LeftButton, {}, Tabs()->TabRect(index).center());
}

// Presses the tab through its accessibility action, as assistive tools do, without mouse or focus.
void MainWindowTest::PressTab(int index) {
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Tabs());
    ASSERT_NE(tabs, nullptr);
    QAccessibleInterface* tab = tabs->child(index);
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->actionInterface(), nullptr);
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
}

void MainWindowTest::Type(const std::string& text) {
    QTest::mouseClick(Edit(), Qt::LeftButton);
    ASSERT_TRUE(Edit()->hasFocus());
    Edit()->selectAll();
    // Empties the field first, so that Type("") leaves it empty instead of keeping the selected
    // text.
    QTest::keyClick(Edit(), Qt::Key_Backspace);
    QTest::keyClicks(Edit(), QString::fromStdString(text));
}

void MainWindowTest::Load(const std::string& path) {
    // Queued before the click, which asks for the file at once.
    dialogs.openAnswers.push_back(path);
    Click("Button1");
}

std::int32_t MainWindowTest::ImageSlot(int slot) {
    // Slot positions count from the start of the file, the dump from its own offset: position 100
    // with offset 40 is read at 60.
    return Form1->FileDump().ReadLong(app::kSlotPositions[static_cast<std::size_t>(slot)] -
                                      Form1->FileDump().Offset());
}

// Starts a new window in which either kind of copy can be made impossible. A regular file as
// XDG_STATE_HOME leaves no place for the history, and a directory named SAVE1.BAK stands in the
// way of the .BAK. The variable stays set afterwards.
void MainWindowTest::RestartWithCopies(const TempDir& stateHere, bool backUpFile, bool history) {
    delete Form1;
    const std::string bak = files.File("SAVE1.BAK");
    // Removes a file as well as the directory that an earlier call may have left.
    std::filesystem::remove_all(bak);
    WriteBytes(save, original);
    if (history) {
        ::setenv("XDG_STATE_HOME", stateHere.Path().c_str(), 1);
    } else {
        WriteBytes(stateHere.File("file"), {1});
        ::setenv("XDG_STATE_HOME", stateHere.File("file").c_str(), 1);
    }
    if (!backUpFile) {
        std::filesystem::create_directory(bak);
    }
    StartWindow();
    dialogs.calls.clear();
}

void MainWindowTest::ExpectNothingLoaded() {
    EXPECT_FALSE(Tabs()->isVisible());
    EXPECT_FALSE(Edit()->isVisible());
    EXPECT_FALSE(Control<QLabel>("Label1")->isVisible());
    EXPECT_FALSE(Control("Button2")->isEnabled());
    EXPECT_FALSE(Control("Button3")->isEnabled());
    EXPECT_FALSE(Control("Button7")->isEnabled());
}

void MainWindowTest::ExpectLoaded() {
    EXPECT_TRUE(Tabs()->isVisible());
    EXPECT_TRUE(Edit()->isVisible());
    EXPECT_TRUE(Control("Button2")->isEnabled());
    EXPECT_TRUE(Control("Button3")->isEnabled());
    EXPECT_TRUE(Control("Button7")->isEnabled());
}

} // namespace testsupport
