/*
 * Drives the main window's backup history box with clicks and keys, then checks what the player
 * reads, what is asked and what ends up on disk. The fixture gives each test a new main window and
 * a save in temporary directories; KeepCopies fills the history and the .BAK, Load brings the save
 * into the window, and OpenHistory opens the box and hands it to the test's lambda. A recording
 * dialog seam stands in for the modal displays, so an answer has to be queued before the click
 * that asks for it. Results are read from the recorded calls, the rows, the save's bytes and the
 * window.
 */
#include "HistoryBox.h"

#include "Unit1.h"
#include "backuphistory.h"
#include "boxdrivers.h"
#include "dialogs.h"
#include "forms.h"
#include "gamestandin.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "placement.h"
#include "recordingdialogs.h"
#include "savecopies.h"
#include "screenshots.h"
#include "stdctrls.h"
#include "testfiles.h"
#include "windowmanager.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using app::Form1;
using app::TfrmHistory;
using testsupport::Bytes;
using testsupport::kMoney;
using testsupport::ReadBytes;
using testsupport::ReadStoredPlacement;
using testsupport::RecordingDialogs;
using testsupport::SaveBytes;
using testsupport::ScopedEnv;
using testsupport::StoredPlacement;
using testsupport::TempDir;
using testsupport::WriteBytes;

// The amounts of SaveBytes(seed) as the list shows them.
std::vector<std::string> AmountTexts(std::uint8_t seed) {
    std::vector<std::string> texts;
    texts.reserve(kMoney.size());
    for (const std::int32_t money : kMoney) {
        // SaveBytes(seed) raises each amount by seed, so the same sum gives the expected text: an
        // amount of 5000 with seed 2 is listed as 5002.
        texts.push_back(std::to_string(money + seed));
    }
    return texts;
}
// The four amount columns of a copy that holds no whole save: the row is still listed, with a dash
// in place of each number.
const std::vector<std::string> kNoAmounts = {"-", "-", "-", "-"};

// A time as the list shows it, in the local time zone, formatted by the C
// library.
std::string LocalText(std::chrono::system_clock::time_point time) {
    // The list shows whole seconds, so the fraction is cut by floor before the conversion;
    // to_time_t alone may round or truncate, depending on the library.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // strftime gives the number of characters written, which becomes the string's length. The
    // format yields 19 characters for a four-digit year, well within the 32 of the buffer.
    return std::string(text, std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local));
}

// Sets access and modification time alike to a whole second, so that the time the list shows for
// the file is known beforehand. A failure ends only this helper, not the test that called it.
void SetModified(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// One row of the list as the player reads it.
struct Row {
    std::string id;
    std::string time;
    std::vector<std::string> amounts;
    std::string size;
    std::string kind;
    // Compares member by member, which lets a whole list of rows be checked with one EXPECT_EQ,
    // order included.
    friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failed comparison would print the rows as raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.time << ",";
    for (const auto& amount : row.amounts) {
        *out << " " << amount;
    }
    *out << ", " << row.size << ", " << row.kind << "}";
}

QTreeWidget& List(TfrmHistory& box) {
    return *box.findChild<QTreeWidget*>("CopyList");
}
QPushButton& Button(TfrmHistory& box, const char* name) {
    auto* button = box.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    return *button;
}

// Reads the rows from top to bottom as shown, so the result also tells the sort order. The columns
// are the time (0), four amounts (1 to 4), the size (5) and the kind (6).
std::vector<Row> Rows(TfrmHistory& box) {
    std::vector<Row> rows;
    QTreeWidget& list = List(box);
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem& item = *list.topLevelItem(i);
        Row row;
        // The id of a copy is not a visible text; it is stored as user data on the first column,
        // and Choose finds its row by the same data.
        row.id = item.data(0, Qt::UserRole).toString().toStdString();
        row.time = item.text(0).toStdString();
        for (int column = 1; column <= 4; ++column) {
            row.amounts.push_back(item.text(column).toStdString());
        }
        row.size = item.text(5).toStdString();
        row.kind = item.text(6).toStdString();
        rows.push_back(row);
    }
    return rows;
}

// Picks the row of the copy id by a click.
void Choose(TfrmHistory& box, const std::string& id) {
    QTreeWidget& list = List(box);
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list.topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString().toStdString() == id) {
            // An item view takes mouse events on its viewport, and visualItemRect is in viewport
            // coordinates, so the click has to go there and not to the list itself.
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                              list.visualItemRect(item).center());
            // Shows that the click reached the row. Otherwise a later check of the buttons would
            // fail with no hint that nothing had been chosen.
            ASSERT_TRUE(item->isSelected()) << id;
            return;
        }
    }
    FAIL() << "no row for " << id;
}

// Makes the C library (and Qt through it) read TZ again when the test's zone
// is put back.
struct ZoneReread {
    // localtime_r need not look at TZ by itself, so the zone is read here explicitly. This works
    // because the fixture declares zoneReread after zoneEnv, which has set TZ by then.
    ZoneReread() { tzset(); }
    ~ZoneReread() { tzset(); }
    ZoneReread(const ZoneReread&) = delete;
    ZoneReread& operator=(const ZoneReread&) = delete;
};

// The .BAK's modification time of the save the fixture makes: 2001/02/03
// 13:04:05 in Japan, so it is the oldest copy.
constexpr std::time_t kOldBackUpTime = 981173045;
// 2099/12/20 15:04:05 in Japan, so it is the newest.
constexpr std::time_t kNewBackUpTime = 4101429845;

// Holds the surroundings of one test. Members are built in the order they are declared, and
// several depend on an earlier one: each ScopedEnv takes the path of its directory, and save lies
// in files.
class HistoryBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application is set before the form is created and taken away only after the form is
        // deleted, so the window has it for its whole life.
        platform::SetApplication(&application);
        // Folders are noted in opened instead of being shown in a file manager.
        app::SetFolderOpener([this](const std::string& folder) { opened.push_back(folder); });
        WriteBytes(save, SaveBytes(0));
        application.CreateForm(Form1);
        Form1->show();
        Form1->activateWindow();
        // Key presses and focus checks need an active window, and activation is only requested
        // above; the window system grants it later.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

    void TearDown() override {
        delete Form1;
        // The opener holds a pointer to this fixture, so it must not outlive the test.
        app::SetFolderOpener({});
        platform::SetApplication(nullptr);
    }

    // The ids of the copies kept of save, oldest first: a whole save with
    // amounts raised by 1, a file that holds no whole save, a whole save
    // raised by 2. The .BAK holds a save raised by 3, modified at bakTime;
    // the save itself is SaveBytes(0) again.
    struct Kept {
        std::string whole1, part, whole2;
    };
    Kept KeepCopies(std::time_t bakTime = kOldBackUpTime) {
        app::BackupHistory history = app::BackupHistory::ForUser();
        // Writes bytes to save, keeps that file in the history and gives the new copy's id. The
        // history lists oldest first, so the copy just kept is the last one; an empty id stands
        // for an empty list.
        const auto keep = [&](const Bytes& bytes) {
            WriteBytes(save, bytes);
            EXPECT_TRUE(history.Keep(save));
            const auto copies = history.List(save);
            return copies.empty() ? std::string() : copies.back().id;
        };
        Kept kept;
        kept.whole1 = keep(SaveBytes(1));
        // 100 bytes that are no whole save. The list test expects this copy's row to show dashes
        // for the amounts and 100 for the size.
        kept.part = keep(testsupport::Pattern(100, 9));
        kept.whole2 = keep(SaveBytes(2));
        const std::string bak = app::BackUpFileOf(save);
        WriteBytes(bak, SaveBytes(3));
        // Comes after the write, which would set the modification time to now.
        SetModified(bak, bakTime);
        // The keeps above have written other contents to save. This puts amounts into it that
        // differ from those of each copy, so a test can tell from the bytes alone whether a
        // restore took place.
        WriteBytes(save, SaveBytes(0));
        return kept;
    }

    // Loads save, giving up the edits a case before left waiting.
    void Load() {
        if (Form1->ChangesWait()) {
            // Queued only when the window will ask about unsaved edits. An answer left over would
            // be taken by the next box, perhaps the restore question of the test.
            dialogs.boxAnswers.push_back(platform::IDYES);
        }
        dialogs.openAnswers.push_back(save);
        QTest::mouseClick(Form1->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        // The first panel names the loaded file, so this tells that the load went through. As the
        // assertion ends only Load, the failure is recorded while the test goes on.
        ASSERT_EQ(Form1->findChild<platform::TStatusBar*>("StatusBar1")->PanelText(0), save);
    }

    // Opens the box by open (a click on 履歴... unless given); whileShown
    // runs while it is shown, and the box is closed after it unless it
    // closed itself. False when no box was shown.
    bool OpenHistory(const std::function<void(TfrmHistory&)>& whileShown,
                     const std::function<void()>& open = {}) {
        const std::size_t before = dialogs.Of("modal").size();
        // Runs in place of the modal display, inside the click or key that opens the box, so
        // whileShown has finished by the time open returns. An ASSERT that fails in whileShown
        // leaves only that lambda; the box is still closed here.
        dialogs.onModal = [&](QDialog& dialog) {
            auto* box = dynamic_cast<TfrmHistory*>(&dialog);
            EXPECT_NE(box, nullptr);
            if (box != nullptr) {
                box->show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                whileShown(*box);
                // A test may have closed the box itself to check that way of closing; a second
                // Close is then left out.
                if (box->isVisible()) {
                    box->Close();
                }
            }
            return int{QDialog::Rejected};
        };
        if (open) {
            open();
        } else {
            QTest::mouseClick(Form1->findChild<QPushButton*>("Button7"), Qt::LeftButton);
        }
        // The handler refers to locals and parameters of this call, so it has to be gone before
        // they are.
        dialogs.onModal = nullptr;
        EXPECT_EQ(Form1->findChild<TfrmHistory*>(), nullptr) << "destroyed after the display";
        // Exactly one more modal display than before. The comparison needs the earlier records to
        // be still there, which is why tests clear dialogs.calls before they call OpenHistory and
        // not within whileShown.
        return dialogs.Of("modal").size() == before + 1;
    }

    // A key pressed in the main window, active again after a box.
    static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
        // Sends the key where the keyboard would, to the focused widget, so that a shortcut is
        // also tried while a child such as the amount field has the focus. The window itself takes
        // it when nothing is focused.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : Form1, key, modifiers);
    }

    // The amount shown for the company whose tab is chosen; the player's when the first tab is.
    std::string Money() { return Form1->findChild<platform::TEdit*>("Edit1")->Text(); }

    TempDir config;
    // The three XDG directories point into temporary ones, so a test neither reads nor changes the
    // settings and history of the user who runs it.
    ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    TempDir state;
    ScopedEnv stateEnv{"XDG_STATE_HOME", state.Path()};
    TempDir runtime;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    // In the POSIX notation the sign is the reverse of the usual one: JST-9 is nine hours ahead of
    // UTC. The fixed zone makes the literal times in the tests hold on any machine.
    ScopedEnv zoneEnv{"TZ", std::string("JST-9")};
    ZoneReread zoneReread;
    TempDir files;
    std::string save = files.File("SAVE1.RSM");
    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/bin/vcaredit"};
    std::vector<std::string> opened;
};

TEST_F(HistoryBoxTest, OpensByTheButtonOrCtrlHOnlyWhileASaveIsLoaded) {
    struct Case {
        const char* name;
        bool load;
        std::function<void()> open;
    };
    const auto ctrlH = [] { Key(Qt::Key_H, Qt::ControlModifier); };
    const auto click = [] {
        QTest::mouseClick(Form1->findChild<QPushButton*>("Button7"), Qt::LeftButton);
    };
    // The order matters: the cases share one window, and once a save is loaded it stays so. The
    // two cases without a save therefore come first.
    const Case cases[] = {
        {"click, nothing loaded", false, click},
        {"Ctrl+H, nothing loaded", false, ctrlH},
        {"click, a save loaded", true, click},
        {"Ctrl+H, a save loaded", true, ctrlH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.load) {
            Load();
        }
        dialogs.calls.clear();
        bool shown = false;
        const bool throughSeam = OpenHistory(
            [&](TfrmHistory& box) {
                shown = true;
                EXPECT_EQ(box.parentWidget(), Form1) << "the main window owns the box";
                EXPECT_EQ(box.windowTitle().toStdString(), "バックアップ履歴");
            },
            c.open);
        // throughSeam counts the modal displays and shown tells that the box was really handed
        // over, so neither an unexpected dialog nor a missing one goes unnoticed.
        EXPECT_EQ(throughSeam, c.load);
        EXPECT_EQ(shown, c.load);
        EXPECT_EQ(Form1->findChild<QPushButton*>("Button7")->isEnabled(), c.load);
    }
}

TEST_F(HistoryBoxTest, AssistiveToolsReadADialog) {
    Load();
    // The accessible interface is asked for while the box is shown, as a screen reader would do.
    // Role and name are what it announces.
    EXPECT_TRUE(OpenHistory([](TfrmHistory& box) {
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&box);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name).toStdString(), "バックアップ履歴");
    }));
}

TEST_F(HistoryBoxTest, ListsTheCopiesNewestFirstWithTheirAmounts) {
    struct Case {
        const char* name;
        std::time_t bakTime;
        std::string bakText;
        bool bakFirst;
    };
    const Case cases[] = {
        {"the .BAK oldest", kOldBackUpTime, "2001/02/03 13:04:05", false},
        {"the .BAK newest", kNewBackUpTime, "2099/12/20 15:04:05", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Another save for each case, SAVEO.RSM and SAVEN.RSM, so that the copies kept in the
        // first case are not listed in the second.
        save = files.File(std::string("SAVE") + (c.bakFirst ? "N" : "O") + ".RSM");
        const Kept kept = KeepCopies(c.bakTime);
        const std::vector<app::SaveCopy> copies =
            app::ListCopies(app::BackupHistory::ForUser(), save);
        ASSERT_EQ(copies.size(), 4u);
        // Builds the expected row of a history copy from what ListCopies says about it, apart from
        // the amounts, which the test states itself.
        const auto row = [&](std::size_t index, std::vector<std::string> amounts) {
            const app::SaveCopy& copy = copies[index];
            return Row{copy.id, LocalText(copy.time), std::move(amounts), std::to_string(copy.size),
                       "履歴"};
        };
        // Holds in both cases: the history copies are at 1 to 3, so the .BAK is at 0 whatever its
        // time. Placing it by time is thus left to the box, and that is what the two cases tell
        // apart.
        ASSERT_EQ(copies[1].id, kept.whole1);
        const Row bak{"BAK", c.bakText, AmountTexts(3), std::to_string(SaveBytes(3).size()),
                      ".BAK"};
        // Newest first: the copy raised by 2, the 100 bytes without amounts, the copy raised by 1.
        // The .BAK then goes to the end when dated 2001 and to the front when dated 2099.
        std::vector<Row> expected = {row(3, AmountTexts(2)), row(2, kNoAmounts),
                                     row(1, AmountTexts(1))};
        expected.insert(c.bakFirst ? expected.begin() : expected.end(), bak);
        // Guards the expectation itself: a .BAK in front moves the other rows down by one, so
        // whole2 is at 1 instead of 0 and the 100 byte copy at 2 instead of 1.
        EXPECT_EQ(expected[c.bakFirst ? 1 : 0].id, kept.whole2);
        EXPECT_EQ(expected[c.bakFirst ? 2 : 1].size, "100");

        Load();
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            EXPECT_EQ(Rows(box), expected);
            QTreeWidgetItem& header = *List(box).headerItem();
            const char* const headers[] = {"日時",          "プレイヤー",    "ライバル会社1",
                                           "ライバル会社2", "ライバル会社3", "サイズ",
                                           "種類"};
            ASSERT_EQ(header.columnCount(), 7);
            for (int column = 0; column < 7; ++column) {
                EXPECT_EQ(header.text(column).toStdString(), headers[column]);
            }
            EXPECT_TRUE(List(box).selectedItems().isEmpty()) << "no copy is chosen for the player";
            // Restoring needs a chosen copy, while the folder can be opened without one.
            EXPECT_FALSE(Button(box, "RestoreButton").isEnabled());
            EXPECT_TRUE(Button(box, "OpenFolderButton").isEnabled());
            testsupport::SaveScreenshot(box.grab().toImage(), std::string("history-") +
                                                                  (c.bakFirst ? "new" : "old") +
                                                                  "-bak.png");
        }));
    }
}

// A restore asks first (the unsaved edits' question before its own when edits
// wait); any いいえ writes nothing, はい puts the copy back, keeps the save as
// it was in the history and shows the restored save in the window.
TEST_F(HistoryBoxTest, RestoreAsksAndPutsTheChosenCopyBack) {
    const std::string discard =
        "保存されていない変更があります。破棄してほかのファイルを読み込みますか？";
    struct Case {
        const char* name;
        bool editsWait;
        std::vector<int> answers;
        bool restored;
    };
    // The answers are given in the order of the questions. With edits waiting the discard is asked
    // first, so いいえ there needs no second answer, while はい leads on to the question about the
    // replacement.
    const Case cases[] = {
        {"いいえ", false, {platform::IDNO}, false},
        {"はい", false, {platform::IDYES}, true},
        {"edits wait: いいえ to the discard", true, {platform::IDNO}, false},
        {"edits wait: はい, then いいえ", true, {platform::IDYES, platform::IDNO}, false},
        {"edits wait: はい, はい", true, {platform::IDYES, platform::IDYES}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save = files.File("SAVE" + std::to_string(++n) + ".RSM");
        const Kept kept = KeepCopies();
        Load();
        // Typing makes the window differ from the file. The save on disk keeps its amounts, so 777
        // must turn up in the window and never in a copy.
        if (c.editsWait) {
            platform::TEdit* edit = Form1->findChild<platform::TEdit*>("Edit1");
            QTest::mouseClick(edit, Qt::LeftButton);
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("777"));
        }
        // Three history copies and the .BAK make 4 here; a restore adds the save as it was, so 5
        // rows are expected after it.
        const std::size_t before = app::ListCopies(app::BackupHistory::ForUser(), save).size();
        dialogs.calls.clear();
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            Choose(box, kept.whole1);
            EXPECT_TRUE(Button(box, "RestoreButton").isEnabled());
            // Queued here and not before Load, which may itself use an answer to give up the edits
            // of the case before.
            dialogs.boxAnswers.assign(c.answers.begin(), c.answers.end());
            QTest::mouseClick(&Button(box, "RestoreButton"), Qt::LeftButton);

            const auto boxes = dialogs.Of("box");
            std::vector<std::string> asked;
            asked.reserve(boxes.size());
            for (const auto& shown : boxes) {
                asked.push_back(shown.text);
            }
            std::vector<std::string> expected;
            if (c.editsWait) {
                expected.push_back(discard);
            }
            // The second question is expected unless the discard was refused. For "edits wait: はい,
            // then いいえ" both texts are expected, for "edits wait: いいえ to the discard" only the
            // first.
            if (!c.editsWait || c.answers.front() == platform::IDYES) {
                expected.push_back("選択したバックアップで " + save + " を置き換えますか？");
            }
            EXPECT_EQ(asked, expected);
            if (!boxes.empty() && boxes.back().text != discard) {
                EXPECT_EQ(boxes.back().caption, "確認");
                // いいえ is the default button, so an Enter pressed too early does not overwrite the
                // save.
                EXPECT_EQ(boxes.back().flags,
                          platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
            }
            EXPECT_TRUE(dialogs.Of("message").empty());

            // Read while the box is still open, so the new copy has to appear without opening the
            // box again.
            const std::vector<Row> rows = Rows(box);
            ASSERT_EQ(rows.size(), before + (c.restored ? 1 : 0)) << "listed again";
            if (c.restored) {
                const Row& newest = rows.front();
                EXPECT_NE(newest.id, kept.whole1);
                // The newest copy holds the bytes the file had, not the 777 of the window: dropped
                // edits do not get into the history.
                EXPECT_EQ(newest.amounts, AmountTexts(0)) << "the save as it was is kept";
                EXPECT_EQ(newest.kind, "履歴");
            }
        }));
        EXPECT_EQ(ReadBytes(save), c.restored ? SaveBytes(1) : SaveBytes(0));
        // A restore shows the first amount raised by 1, as whole1 holds it. Without one the window
        // keeps what it showed: the typed 777 or the loaded amount.
        EXPECT_EQ(Money(), c.restored ? std::to_string(kMoney[0] + 1)
                                      : (c.editsWait ? "777" : std::to_string(kMoney[0])));
        EXPECT_EQ(Form1->windowHandle()->title().endsWith('*'), c.editsWait && !c.restored)
            << "edits are dropped only by a restore";
        if (c.restored) {
            // The other companies show the restored amounts too.
            Key(Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_EQ(Money(), std::to_string(kMoney[1] + 1));
            // Turns back from the second company's tab, so the next case does not begin on it.
            Key(Qt::Key_PageUp, Qt::ControlModifier);
        }
    }
}

// A restore that cannot be done says why and leaves the save and the window
// as they were.
TEST_F(HistoryBoxTest, AFailedRestoreSaysWhy) {
    struct Case {
        const char* name;
        // Spoils one thing after the row has been chosen, so the box works from a list that no
        // longer matches the disk.
        std::function<void(const std::string& save, const std::string& copy)> spoil;
        std::function<std::string(const std::string& save, const std::string& id)> message;
        bool saveStays;
    };
    const Case cases[] = {
        {"the copy was removed",
         [](const std::string&, const std::string& copy) { std::filesystem::remove(copy); },
         [](const std::string& file, const std::string& id) {
             return "ファイル " + file + " のバックアップ " + id + " はありません。";
         },
         true},
        {"the copy was changed",
         [](const std::string&, const std::string& copy) {
             // Gives the owner the right to write first, so the change below works even on a copy
             // kept read-only.
             std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::add);
             // SaveBytes(7) is itself a whole save. Its being refused as broken shows that the
             // copy is checked against what was kept and not just for the form of a save.
             WriteBytes(copy, SaveBytes(7));
         },
         [](const std::string&, const std::string& id) {
             return "バックアップ " + id + " は壊れています。何も変更していません。";
         },
         true},
        {"the save was removed",
         [](const std::string& file, const std::string&) { std::filesystem::remove(file); },
         [](const std::string& file, const std::string&) {
             return "ﾌｧｲﾙ " + file + " は開けません: " + std::strerror(ENOENT);
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save = files.File("FAIL" + std::to_string(++n) + ".RSM");
        const Kept kept = KeepCopies();
        std::string copyPath;
        // Keeping gives only an id, so the path of the copy's file is looked up in the list.
        for (const app::SaveCopy& copy : app::ListCopies(app::BackupHistory::ForUser(), save)) {
            if (copy.id == kept.whole1) {
                copyPath = copy.path;
            }
        }
        ASSERT_FALSE(copyPath.empty());
        Load();
        dialogs.calls.clear();
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            Choose(box, kept.whole1);
            c.spoil(save, copyPath);
            dialogs.boxAnswers = {platform::IDYES};
            QTest::mouseClick(&Button(box, "RestoreButton"), Qt::LeftButton);
            const auto boxes = dialogs.Of("box");
            // The first box is the question, answered はい; the second is the reason for the
            // failure.
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, c.message(save, kept.whole1));
            EXPECT_EQ(boxes[1].caption, "バックアップ履歴");
            EXPECT_EQ(boxes[1].flags, platform::MB_OK | platform::MB_ICONERROR);
            EXPECT_TRUE(box.isVisible()) << "the box stays for another choice";
        }));
        if (c.saveStays) {
            EXPECT_EQ(ReadBytes(save), SaveBytes(0));
        } else {
            // A restore must not bring back a save that has gone, even though the chosen copy is
            // still whole.
            EXPECT_FALSE(std::filesystem::exists(save)) << "no save is made";
        }
        EXPECT_EQ(Money(), std::to_string(kMoney[0])) << "the window keeps the loaded save";
    }
}

// A restore over a save another program holds open for writing is refused
// as a write is, whichever copy it would put back.
TEST_F(HistoryBoxTest, ARestoreOverASaveAnotherProgramHoldsOpenIsRefused) {
    const Kept kept = KeepCopies();
    testsupport::StandInOptions idle;
    idle.idle = true; // holds it open for writing, not saving
    // One copy from the history and the .BAK, as both have to pass the same check for other
    // programs.
    for (const std::string& id : {kept.whole1, std::string(app::kBackUpFileId)}) {
        SCOPED_TRACE(id);
        Load();
        // Started after Load, so the save is free while it is loaded and held only when the
        // restore is tried. Ready is awaited because the file has to be open before the click.
        testsupport::GameStandIn game(testsupport::GameStandIn::Mode::Writes, save, idle);
        ASSERT_TRUE(game.Ready()) << game.Errors();
        dialogs.calls.clear();
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            Choose(box, id);
            dialogs.boxAnswers = {platform::IDYES};
            QTest::mouseClick(&Button(box, "RestoreButton"), Qt::LeftButton);
            const auto boxes = dialogs.Of("box");
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, "ファイル " + save +
                                         " はほかのプログラム（game_standin）が書き込み用に開い"
                                         "ています。ゲームを終了してから書き込んでください。");
            // Caption and warning icon differ from those of a failed restore, which has the title
            // of the box and an error icon: here the save is in use, and trying again later can
            // work.
            EXPECT_EQ(boxes[1].caption, "上書き確認");
            EXPECT_EQ(boxes[1].flags, platform::MB_OK | platform::MB_ICONWARNING);
            EXPECT_TRUE(box.isVisible()) << "the box stays for another choice";
        }));
        EXPECT_EQ(ReadBytes(save), SaveBytes(0)) << "the save stays the game's";
        EXPECT_EQ(Money(), std::to_string(kMoney[0]));
        EXPECT_TRUE(game.Stop().has_value()) << game.Errors();
    }
}

TEST_F(HistoryBoxTest, TheFolderButtonOpensTheSavesHistoryFolder) {
    struct Case {
        const char* name;
        bool copiesKept;
        std::function<void(TfrmHistory&)> press;
    };
    const auto click = [](TfrmHistory& box) {
        QTest::mouseClick(&Button(box, "OpenFolderButton"), Qt::LeftButton);
    };
    // The first case presses the button as well, but it is disabled then, so the click must open
    // nothing.
    const Case cases[] = {
        {"no copy kept yet: no folder", false, click},
        {"a click", true, click},
        {"Enter on the focused button", true,
         [](TfrmHistory& box) {
             Button(box, "OpenFolderButton").setFocus();
             QTest::keyClick(&Button(box, "OpenFolderButton"), Qt::Key_Return);
         }},
        {"keypad Enter on the focused button", true,
         [](TfrmHistory& box) {
             Button(box, "OpenFolderButton").setFocus();
             // The keypad's Enter is a key of its own in Qt, Key_Enter instead of Key_Return, so
             // it gets its own case.
             QTest::keyClick(&Button(box, "OpenFolderButton"), Qt::Key_Enter, Qt::KeypadModifier);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save = files.File("DIR" + std::to_string(++n) + ".RSM");
        if (c.copiesKept) {
            static_cast<void>(KeepCopies());
        } else {
            WriteBytes(save, SaveBytes(0));
        }
        Load();
        opened.clear();
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            EXPECT_EQ(Button(box, "OpenFolderButton").isEnabled(), c.copiesKept);
            c.press(box);
            EXPECT_TRUE(box.isVisible());
        }));
        const std::optional<std::string> folder = app::BackupHistory::ForUser().FolderOf(save);
        // A path is given even for a save without copies, so having one does not mean that the
        // folder exists. What was opened is compared with this path when copies were kept.
        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(opened,
                  c.copiesKept ? std::vector<std::string>{*folder} : std::vector<std::string>{});
    }
}

// Enter on the list chooses nothing to press: no restore is asked for and the
// box stays; on a focused button it presses that button.
TEST_F(HistoryBoxTest, EnterPressesOnlyAFocusedButton) {
    const Kept kept = KeepCopies();
    Load();
    dialogs.calls.clear();
    ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
        Choose(box, kept.whole1);
        // A chosen row and the focus on the list are the state right after a click. A default
        // button would take Enter here and start a restore, which is what the next checks rule
        // out.
        List(box).setFocus();
        ASSERT_EQ(box.focusWidget(), &List(box));
        QTest::keyClick(&List(box), Qt::Key_Return);
        EXPECT_TRUE(dialogs.Of("box").empty());
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(box.isVisible());
        // Keypad Enter on 元に戻す asks its question (answered No).
        Button(box, "RestoreButton").setFocus();
        QTest::keyClick(&Button(box, "RestoreButton"), Qt::Key_Enter, Qt::KeypadModifier);
        // Exactly one box: the question was asked, and いいえ brought no further one.
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        EXPECT_EQ(dialogs.Of("box")[0].text,
                  "選択したバックアップで " + save + " を置き換えますか？");
        EXPECT_TRUE(box.isVisible());
        Button(box, "CloseButton").setFocus();
        QTest::keyClick(&Button(box, "CloseButton"), Qt::Key_Return);
        EXPECT_FALSE(box.isVisible()) << "閉じる closed the box";
    }));
    EXPECT_EQ(ReadBytes(save), SaveBytes(0));
}

TEST_F(HistoryBoxTest, EveryWayOfClosingStoresThePlacementAndTheNextBoxOpensThere) {
    Load();
    struct Case {
        const char* way;
        std::function<void(TfrmHistory&)> close;
    };
    const Case cases[] = {
        {"閉じる",
         [](TfrmHistory& box) { QTest::mouseClick(&Button(box, "CloseButton"), Qt::LeftButton); }},
        {"close box", [](TfrmHistory& box) { box.close(); }},
    };
    int shift = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Another place for each way of closing, (90, 70) and then (100, 90), so the second way
        // cannot pass on what the first one stored.
        const QPoint place(90 + shift, 70 + 2 * shift);
        shift += 10;
        QSize outer;
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            EXPECT_EQ(box.size(), QSize(640, 320));
            box.move(place);
            // Measured while the box is shown and has its frame. Width and Height include the
            // frame, unlike size(), which stays 640 by 320.
            outer = QSize(box.Width(), box.Height());
            c.close(box);
            EXPECT_FALSE(box.isVisible());
        }));
        const StoredPlacement stored = ReadStoredPlacement(app::kHistoryBoxSubkey);
        EXPECT_TRUE(stored.restored);
        EXPECT_EQ(QPoint(stored.left, stored.top), place);
        EXPECT_EQ(QSize(stored.width, stored.height), outer) << "frame included";
        ASSERT_TRUE(OpenHistory([&](TfrmHistory& box) {
            EXPECT_EQ(box.Position(), platform::TPosition::poDesigned);
            EXPECT_EQ(QPoint(box.Left(), box.Top()), place);
            // The stored size includes the frame, so the frame has to be taken off again on
            // opening. Otherwise the box would grow by it each time.
            EXPECT_EQ(box.size(), QSize(640, 320));
        }));
    }
    EXPECT_FALSE(ReadStoredPlacement(app::kAboutBoxSubkey).restored)
        << "the box has a placement of its own";
}

// As the About box: a window manager that offers minimise on any window
// (openbox does) must not hide the program behind a minimised modal box.
TEST_F(HistoryBoxTest, AMinimisedHistoryBoxComesBackAtOnceAndIsReachable) {
    Load();
    // The box is looked up by a function because it does not exist until the click, which runs
    // until the box is closed. The real dialogs are needed here: the recording ones show no modal
    // box for a window manager to act on.
    const testsupport::MinimisedBox box = testsupport::MinimiseBoxOpenedBy(
        "Button7", [] { return static_cast<QWidget*>(Form1->findChild<TfrmHistory*>()); }, dialogs);
    testsupport::ExpectReachable(box, *Form1);
}

} // namespace
