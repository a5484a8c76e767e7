/*
 * Exercises the platform layer's open-file dialog, message boxes, application object and help
 * viewer, mostly as real Qt windows. A blocking call is made with a ModalDriver already waiting:
 * its timer fires inside the dialog's own event loop, hands the window to a callback that records
 * and ends it, and only then does the call return for the test to compare. Tests that care about
 * the request rather than the window put a RecordingDialogs in place and read back the recorded
 * calls. The registered application is shared state, so fixtures that use its title set it in
 * SetUp and take it away in TearDown. The help search depends on the program's own folder, so it
 * is tested by a copy of this program run in a child process.
 */
#include "dialogs.h"

#include "filenames.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "messageflags.h"
#include "opendialog.h"
#include "recordingdialogs.h"
#include "screenshots.h"
#include "sysutils.h"
#include "testfiles.h"
#include "windowmanager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QtMath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::RecordingDialogs;
using testsupport::TempDir;

// A description and a pattern with a bar between them. The description holds a pattern of its own
// in full-width brackets, so tests using it also show that only the part after the bar is
// rewritten.
const std::string kSaveFilter = "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM）|*.rsm";

// The project's own help file, as it lies in the source tree.
std::string RealHelpFile() {
    // The path is a macro, so it is fixed when the test program is built.
    return VCAREDIT_HELP_FILE;
}

// A file that cannot be opened gives an empty string and no error, because the stream iterator
// then starts at its end. A caller that needs the content has to check for emptiness itself.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drives the next modal window from inside its event loop, so that a test can
// run a blocking dialog without blocking: drive sees the window and is to end
// it; a window drive leaves open is rejected, so that no test hangs.
class ModalDriver {
public:
    // The timer starts here but can only fire once an event loop runs, so the driver has to be
    // built before the blocking call and must outlive it. The connection captures this, which is
    // fine because the timer is a member and goes with the driver.
    explicit ModalDriver(std::function<void(QWidget&)> drive) : drive_(std::move(drive)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    // Tells that a modal window came up and was handed to drive, not that drive reached its end: a
    // failed ASSERT inside the callback leaves this true.
    [[nodiscard]] bool Ran() const noexcept { return ran_; }

private:
    // Looks on each tick for a visible modal window and hands over the first one found. One driver
    // serves one window, since its timer is not started again.
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            // At 10 ms a tick this gives up after about five seconds without a window, and Ran()
            // then stays false.
            if (++idleTicks_ > 500) {
                timer_.stop(); // nothing came up
            }
            return;
        }
        // Stopped before drive is called, because drive may wait in an event loop of its own and a
        // tick in there would drive the same window a second time.
        timer_.stop();
        ran_ = true;
        drive_(*modal);
        // The pointer is only compared at first; the window is touched again only if it is still
        // the active modal one, so a drive that ended it is not followed by a second closing.
        if (QApplication::activeModalWidget() == modal) {
            ADD_FAILURE() << "the driver left the window open";
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->done(QDialog::Rejected);
            }
        }
    }

    std::function<void(QWidget&)> drive_;
    QTimer timer_;
    int idleTicks_ = 0;
    bool ran_ = false;
};

// ---------------------------------------------------------------------------
// The open-file dialog

TEST(ToQtNameFilters, EachPatternMatchesAnyLetterCase) {
    // filter is in the form with bars, expected in Qt's form with the patterns in brackets.
    struct Case {
        const char* name;
        std::string filter;
        std::string expected;
    };
    // In "Saves|*.rsm;*.Bak" the semicolon becomes a space and each ASCII letter a pair with the
    // small letter first, so ".Bak" turns into ".[bB][aA][kK]" whatever case it was written in.
    // Dots, wildcards, digits and kana pass through. Pairs are joined with ";;", and a description
    // left over at the end has no pattern and goes.
    const Case cases[] = {
        {"the save filter", kSaveFilter, "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM） (*.[rR][sS][mM])"},
        {"several pairs", "ｾｰﾌﾞﾃﾞｰﾀ|*.rsm|全てのﾌｧｲﾙ|*.*",
         "ｾｰﾌﾞﾃﾞｰﾀ (*.[rR][sS][mM]);;全てのﾌｧｲﾙ (*.*)"},
        {"patterns separated by ;", "Saves|*.rsm;*.Bak", "Saves (*.[rR][sS][mM] *.[bB][aA][kK])"},
        {"digits, wildcards and non-ASCII stay", "Data|x?9_ｾｰﾌﾞ.dat",
         "Data ([xX]?9_ｾｰﾌﾞ.[dD][aA][tT])"},
        {"no filter", "", ""},
        {"a description without a pattern is dropped", "Saves|*.rsm|Other",
         "Saves (*.[rR][sS][mM])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ToQtNameFilters(c.filter), c.expected);
    }
}

// A folder with two saves whose extensions differ in case and one file the filter must leave out.
// The tests go by names alone, so the contents do not matter.
class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"SAVE1.RSM", "save2.rsm", "other.txt"}) {
            testsupport::WriteBytes(folder.File(name), {1, 2, 3});
        }
    }

    // Runs the Qt open dialog on the fixture folder; chooses typed, or
    // cancels when typed is empty. Records the names the dialog listed.
    std::string Run(const std::string& typed) {
        // The callback captures by reference; that holds because it runs only while OpenFile below
        // is blocking, when typed and the fixture are still there.
        ModalDriver driver([&](QWidget& window) {
            auto* dialog = qobject_cast<platform::TOpenFileDialog*>(&window);
            // A failed ASSERT in the callback leaves only the callback. ModalDriver then finds the
            // window still open, reports that as well and rejects it, so OpenFile returns all the
            // same.
            ASSERT_NE(dialog, nullptr) << "an open-file dialog is shown";
            // OpenFile is called with an empty start name, so the dialog is sent to the fixture
            // folder here, once it is up.
            ASSERT_TRUE(dialog->SetFolder(folder.Path()));
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(combo, nullptr);
            shownFilter = combo->currentText().toStdString();
            auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            // Counts only enabled rows below the view's root index, that is, entries of the shown
            // folder that a user could pick. It is asked afresh each time because rows may still
            // be arriving.
            const auto choosable = [view] {
                std::set<std::string> names;
                const QModelIndex root = view->rootIndex();
                for (int row = 0; row < view->model()->rowCount(root); ++row) {
                    const QModelIndex index = view->model()->index(row, 0, root);
                    if ((view->model()->flags(index) & Qt::ItemIsEnabled) != 0) {
                        names.insert(index.data().toString().toStdString());
                    }
                }
                return names;
            };
            // The folder is read in the background.
            EXPECT_TRUE(QTest::qWaitFor([&] { return choosable().size() >= 2; }, 5000));
            // Two names are enough to end the wait above. The extra moment gives a third, unwanted
            // entry the chance to arrive, so that the comparison of listed can catch it.
            QTest::qWait(50);
            listed = choosable();
            // The list has been recorded by now, so a cancelled run leaves listed and shownFilter
            // filled too.
            if (typed.empty()) {
                dialog->reject();
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(typed));
            QTest::keyClick(name, Qt::Key_Return);
        });
        // Blocks until the callback has ended the dialog, so the recorded members are complete
        // when this returns.
        std::string chosen =
            qtDialogs.OpenFile(nullptr, platform::ToQtNameFilters(kSaveFilter), "");
        EXPECT_TRUE(driver.Ran());
        return chosen;
    }

    TempDir folder;
    platform::QtDialogs qtDialogs;
    // Written by Run while the dialog is up; it means nothing before the first Run.
    std::set<std::string> listed;
    std::string shownFilter;
};

// Only the bare name is typed; the dialog has to put its current folder in front of it.
TEST_F(OpenFileTest, ListsSaveFilesOfAnyCaseAndReturnsTheChosenOne) {
    EXPECT_EQ(Run("SAVE1.RSM"), folder.File("SAVE1.RSM"));
    EXPECT_EQ(listed, (std::set<std::string>{"SAVE1.RSM", "save2.rsm"}));
    // The combo shows the description alone, without the "(*.[rR][sS][mM])" that ToQtNameFilters
    // puts after it.
    EXPECT_EQ(shownFilter, "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM）") << "the user sees the layout's description";
}

// The dialog takes a name that is not in the folder, so whoever calls it has to be ready for a
// missing file.
TEST_F(OpenFileTest, AcceptsTheNameOfAFileThatDoesNotExist) {
    EXPECT_EQ(Run("missing.rsm"), folder.File("missing.rsm"));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing.rsm"))) << "nothing is created";
}

// An empty string is how OpenFile reports a cancel; there is no separate flag.
TEST_F(OpenFileTest, ACancelReturnsAnEmptyName) {
    EXPECT_EQ(Run(""), "");
}

// Names of any bytes a folder may hold: listed as a person reads them, and
// given back as the bytes they are, however the row is chosen.
struct OddName {
    const char* what;
    // The name as it lies on disk, which need not be valid UTF-8.
    std::string bytes;
    // The UTF-8 text expected in the list for those bytes.
    std::string shown;
};

// Bytes that are not UTF-8 are read as Shift-JIS; a byte that fits neither is written out as text,
// so 0xFF shows as the four characters \xff, and a newline shows as \n to keep the row on one
// line. When adding names, mind that a C++ hex escape swallows every hex digit after it:
// "\xFF.RSM" ends at the dot, "\xFFa" would not end at FF.
const OddName kOddNames[] = {
    {"valid UTF-8", "セーブ01.RSM", "セーブ01.RSM"},
    {"Shift-JIS bytes", "\x83\x5A\x81\x5B\x83\x75.RSM", "セーブ.RSM"},
    {"an undecodable byte", "bad\xFF.RSM", "bad\\xff.RSM"},
    {"a newline", "a\nb.RSM", "a\\nb.RSM"},
};

class OddNamesTest : public ::testing::Test {
protected:
    // Gives the listing one row for the folder and one for each save. The .txt file has an odd
    // name as well, so that the filter is tried on undecodable bytes, and the save inside the
    // folder is there for the test that enters it.
    void SetUp() override {
        for (const auto& name : kOddNames) {
            testsupport::WriteBytes(folder.File(name.bytes), {1, 2, 3});
        }
        testsupport::WriteBytes(folder.File("bad\xFF.txt"), {1});                   // not a save
        std::filesystem::create_directory(folder.File("\x83\x51\x81\x5B\x83\x80")); // ゲーム
        testsupport::WriteBytes(folder.File("\x83\x51\x81\x5B\x83\x80/\x83\x5A.RSM"), {1});
    }

    // Runs the dialog on the fixture folder; drive acts in it.
    std::string Run(const std::function<void(platform::TOpenFileDialog&, QTreeView&)>& drive) {
        ModalDriver driver([&](QWidget& window) {
            auto* dialog = qobject_cast<platform::TOpenFileDialog*>(&window);
            ASSERT_NE(dialog, nullptr);
            // The callbacks read the rows straight after this call, with no wait in between.
            ASSERT_TRUE(dialog->SetFolder(folder.Path()));
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            drive(*dialog, *view);
            // A callback that only looks can leave the dialog open: it is cancelled here and Run
            // returns an empty string. One that chooses a file has already closed it.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        std::string chosen =
            qtDialogs.OpenFile(nullptr, platform::ToQtNameFilters(kSaveFilter), "");
        EXPECT_TRUE(driver.Ran());
        return chosen;
    }

    // Reads the model's top rows in list order. The tests use column 0 for the name and column 2
    // for the type.
    static std::vector<std::string> Column(QTreeView& view, int column) {
        std::vector<std::string> texts;
        for (int row = 0; row < view.model()->rowCount(); ++row) {
            texts.push_back(view.model()->index(row, column).data().toString().toStdString());
        }
        return texts;
    }
    // A double click as a hand makes it: a click, then the second one.
    static void DoubleClick(QTreeView& view, const QModelIndex& row) {
        // visualRect answers in viewport coordinates, so the clicks go to the viewport and not to
        // the view around it.
        const QPoint at = view.visualRect(row).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
        // Lets whatever the double click has queued run before the caller looks at the dialog.
        QCoreApplication::processEvents();
    }
    // Finds a row by the text shown, not by the bytes on disk. It returns an invalid index if
    // there is none, so callers check isValid() before they click.
    static QModelIndex RowOf(QTreeView& view, const std::string& shown) {
        for (int row = 0; row < view.model()->rowCount(); ++row) {
            const QModelIndex index = view.model()->index(row, 0);
            if (index.data().toString().toStdString() == shown) {
                return index;
            }
        }
        return {};
    }

    TempDir folder;
    platform::QtDialogs qtDialogs;
};

// The columns are copied out while the dialog is up and compared after it has ended.
TEST_F(OddNamesTest, EachNameIsListedAsReadWithItsFolderFirst) {
    std::vector<std::string> names;
    std::vector<std::string> types;
    Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
        names = Column(view, 0);
        types = Column(view, 2);
        testsupport::SaveScreenshot(dialog.grab().toImage(), "open-dialog-odd-names.png");
    });
    // Needed before front() and begin() + 1 below, which are undefined on an empty list.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "ゲーム") << "the folder first, decoded";
    EXPECT_EQ(types.front(), "フォルダー");
    // A set, so the order of the files among themselves is left open; only the folder's place at
    // the top is fixed.
    const std::set<std::string> files(names.begin() + 1, names.end());
    std::set<std::string> expected;
    for (const auto& name : kOddNames) {
        expected.insert(name.shown);
    }
    EXPECT_EQ(files, expected) << "every save, and what the filter leaves out is not listed";
    // Starts at 1 because row 0 is the folder, whose type was checked above. names and types come
    // from the same rows, so one index serves both.
    for (std::size_t row = 1; row < types.size(); ++row) {
        EXPECT_EQ(types[row], platform::files::TypeDescription(names[row])) << names[row];
    }
}

// The list and the name field hold decoded text, so a dialog that built its answer from that text
// would return "セーブ.RSM" where the file is really named by Shift-JIS bytes. Each of the four names
// is chosen in each of the four ways, sixteen dialogs in all, and the answer has to be the bytes
// on disk.
TEST_F(OddNamesTest, TheChosenRowGivesBackItsBytesHoweverItIsChosen) {
    struct Way {
        const char* what;
        std::function<void(platform::TOpenFileDialog&, QTreeView&, const QModelIndex&)> choose;
    };
    const Way ways[] = {
        {"a click and 開く",
         [](platform::TOpenFileDialog& dialog, QTreeView& view, const QModelIndex& row) {
             // The click picks the row; the open button then acts on that choice.
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
             auto* open = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                              ->button(QDialogButtonBox::Open);
             QTest::mouseClick(open, Qt::LeftButton);
         }},
        {"a click and Enter in the name",
         [](platform::TOpenFileDialog& dialog, QTreeView& view, const QModelIndex& row) {
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
             auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
             // Nothing is typed here: Enter has to accept what the click on the row left in the
             // field.
             name->setFocus();
             QTest::keyClick(name, Qt::Key_Return);
         }},
        {"a double click", [](platform::TOpenFileDialog&, QTreeView& view,
                              const QModelIndex& row) { DoubleClick(view, row); }},
        {"Enter on the list",
         [](platform::TOpenFileDialog&, QTreeView& view, const QModelIndex& row) {
             view.setFocus();
             // Makes the row current without a mouse, so the key alone does the choosing.
             view.setCurrentIndex(row);
             QTest::keyClick(&view, Qt::Key_Return);
         }},
    };
    for (const auto& name : kOddNames) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(name.what) + ", " + way.what);
            const std::string chosen = Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
                // Looked up anew in each run, since a model index belongs to the dialog it came
                // from and each run opens another one.
                const QModelIndex row = RowOf(view, name.shown);
                ASSERT_TRUE(row.isValid()) << name.shown;
                way.choose(dialog, view, row);
                // Checked inside the callback because Run cancels a dialog that is still open,
                // which would hide that the choice did nothing.
                EXPECT_FALSE(dialog.isVisible()) << "chosen";
            });
            EXPECT_EQ(chosen, folder.File(name.bytes));
        }
    }
}

// Walks into the folder by key, out by the button and in again by double click, so both ways of
// entering are covered in one dialog.
TEST_F(OddNamesTest, AFolderOfAnyNameIsEnteredAndLeft) {
    std::string shownFolder;
    const std::string chosen = Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
        const QModelIndex row = RowOf(view, "ゲーム");
        ASSERT_TRUE(row.isValid());
        view.setFocus();
        view.setCurrentIndex(row);
        QTest::keyClick(&view, Qt::Key_Return);
        ASSERT_TRUE(dialog.isVisible()) << "a folder is entered, not chosen";
        // Folder() gives the raw bytes, while the field read next shows the same folder decoded;
        // the two are checked apart because file access needs the first and the user the second.
        EXPECT_EQ(dialog.Folder(), folder.File("\x83\x51\x81\x5B\x83\x80"));
        shownFolder =
            dialog.findChild<QLineEdit*>(QStringLiteral("FolderEdit"))->text().toStdString();
        EXPECT_EQ(Column(view, 0), (std::vector<std::string>{"セ.RSM"}));

        // Up and back in again, then the file inside.
        QTest::mouseClick(dialog.findChild<QToolButton*>(QStringLiteral("UpButton")),
                          Qt::LeftButton);
        // Going up has to give back the path exactly as it was set, without a trailing slash or a
        // decoded part.
        EXPECT_EQ(dialog.Folder(), folder.Path());
        // Lets the view take up the rows of the parent folder before DoubleClick asks for a row's
        // rectangle.
        QCoreApplication::processEvents();
        DoubleClick(view, RowOf(view, "ゲーム"));
        const QModelIndex inside = RowOf(view, "セ.RSM");
        ASSERT_TRUE(inside.isValid());
        DoubleClick(view, inside);
    });
    EXPECT_EQ(shownFolder, folder.Path() + "/ゲーム");
    // Both the folder part and the file part are undecoded bytes, so the path can be opened as it
    // stands.
    EXPECT_EQ(chosen, folder.File("\x83\x51\x81\x5B\x83\x80/\x83\x5A.RSM"));
}

// Measures each text of columns 1 to 3 in the view's font. That is the bare text without cell
// padding, so it is the least a column can have; the name column is not tested.
TEST_F(OddNamesTest, TheColumnsAreWideEnoughForTheirTexts) {
    Run([&](platform::TOpenFileDialog&, QTreeView& view) {
        QCoreApplication::processEvents(); // as the dialog is first painted
        const QFontMetrics metrics(view.font());
        for (const int column : {1, 2, 3}) {
            for (const auto& text : Column(view, column)) {
                EXPECT_GE(view.header()->sectionSize(column),
                          metrics.horizontalAdvance(QString::fromStdString(text)))
                    << "column " << column << ": " << text;
            }
        }
    });
}

// Tests the component on top of the dialog: what it asks for, and that a cancel neither clears nor
// changes the name it holds.
TEST(TOpenDialog, TakesTheChosenNameAndKeepsItsNameOnCancel) {
    struct Case {
        const char* name;
        std::string before;
        std::string answer; // "" is a cancel
        bool result;
        std::string after;
    };
    const Case cases[] = {
        {"choice from empty", "", "/data/SAVE1.RSM", true, "/data/SAVE1.RSM"},
        {"choice replaces a name", "/data/SAVE1.RSM", "/data/new.rsm", true, "/data/new.rsm"},
        {"cancel keeps the name", "/data/SAVE1.RSM", "", false, "/data/SAVE1.RSM"},
        {"cancel from empty", "", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDialogs dialogs;
        // A cancel is played by queuing no answer at all, not by queuing an empty one.
        if (!c.answer.empty()) {
            dialogs.openAnswers.push_back(c.answer);
        }
        platform::TOpenDialog dialog(nullptr);
        dialog.SetFilter(kSaveFilter);
        dialog.SetFileName(c.before);
        EXPECT_EQ(dialog.Execute(nullptr), c.result);
        EXPECT_EQ(dialog.FileName(), c.after);
        // Has to be an ASSERT, as the lines below index the first recorded call.
        ASSERT_EQ(dialogs.Of("open").size(), 1u);
        EXPECT_EQ(dialogs.Of("open")[0].text, c.before) << "the dialog starts at the name";
        // The filter is recorded in the caption field, and it arrives already converted to Qt's
        // form.
        EXPECT_EQ(dialogs.Of("open")[0].caption, platform::ToQtNameFilters(kSaveFilter));
    }
}

// ---------------------------------------------------------------------------
// Message boxes

struct ShownBox {
    std::string caption;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Stays NoButton if the box names no default button.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // True only if the text label was found and is set to plain text, so a label that cannot be
    // found fails the test.
    bool plainText = false;
    // Kept to compare with the expected owner.
    QWidget* parent = nullptr;
    QPoint centre;
    // What the window frame adds to the box's own width and height; zero if the window has no
    // frame.
    QSize frameExtra;
};

// Drives the next message box: records what it shows, then presses answer
// (the key when answer is NoButton).
std::unique_ptr<ModalDriver> AnswerBox(ShownBox& shown, QMessageBox::StandardButton answer,
                                       Qt::Key key = Qt::Key_Escape) {
    // Made on the heap because a ModalDriver cannot be moved: it holds a QTimer and its connection
    // keeps its address. shown is captured by reference and has to outlive the driver; answer and
    // key are copied, since they are gone when the callback runs.
    return std::make_unique<ModalDriver>([&shown, answer, key](QWidget& window) {
        auto* box = qobject_cast<QMessageBox*>(&window);
        ASSERT_NE(box, nullptr) << "a message box is shown";
        shown.caption = box->windowTitle().toStdString();
        shown.text = box->text().toStdString();
        shown.icon = box->icon();
        shown.buttons = box->standardButtons();
        if (box->defaultButton() != nullptr) {
            shown.defaultButton = box->standardButton(box->defaultButton());
        }
        // Qt gives the label with the main text this object name. The format is read there because
        // the label is what draws the text; text() returns the same string whether or not it is
        // drawn as markup.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown.plainText = label != nullptr && label->textFormat() == Qt::PlainText;
        shown.parent = box->parentWidget();
        shown.centre = box->frameGeometry().center();
        shown.frameExtra = box->frameGeometry().size() - box->size();
        if (answer == QMessageBox::NoButton) {
            QTest::keyClick(box, key);
        } else {
            QTest::mouseClick(box->button(answer), Qt::LeftButton);
        }
    });
}

// Registers the application by pointer for each test. TearDown clears the pointer while the member
// still lives, so the platform layer is never left with a dead one.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override { platform::SetApplication(nullptr); }

    // The title "Vcaredit" that the tests expect is made from the last part of this path.
    platform::TApplication application{"/usr/bin/vcaredit"};
    platform::QtDialogs qtDialogs;
};

// Runs one real box for each combination of flags and checks both directions: what the flags make
// the box show, and which code a button comes back as.
TEST_F(MessageBoxTest, ShowsCaptionTextIconAndButtonsAsTheFlagsAsk) {
    using platform::IDNO;
    using platform::IDOK;
    using platform::IDYES;
    using platform::MB_DEFBUTTON2;
    using platform::MB_ICONERROR;
    using platform::MB_ICONINFORMATION;
    using platform::MB_ICONQUESTION;
    using platform::MB_ICONWARNING;
    using platform::MB_OK;
    using platform::MB_YESNO;
    struct Case {
        const char* name;
        unsigned flags;
        // NoButton stands for a key press in place of a click.
        QMessageBox::StandardButton press;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int result;
        Qt::Key key = Qt::Key_Escape; // pressed when press is NoButton
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // none checked
    };
    const auto ok = QMessageBox::StandardButtons(QMessageBox::Ok);
    const auto yesNo = QMessageBox::Yes | QMessageBox::No;
    // Escape on a yes/no box counts as No, and on a box with only OK it counts as OK: the "no
    // icon" case presses no button and still expects IDOK.
    const Case cases[] = {
        {"error", MB_OK | MB_ICONERROR, QMessageBox::Ok, QMessageBox::Critical, ok, IDOK},
        {"information", MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, QMessageBox::Information, ok,
         IDOK},
        {"question, Yes", MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, QMessageBox::Question,
         yesNo, IDYES},
        {"question, No", MB_YESNO | MB_ICONQUESTION, QMessageBox::No, QMessageBox::Question, yesNo,
         IDNO},
        {"question, Escape", MB_YESNO | MB_ICONQUESTION, QMessageBox::NoButton,
         QMessageBox::Question, yesNo, IDNO},
        {"no icon", MB_OK, QMessageBox::NoButton, QMessageBox::NoIcon, ok, IDOK},
        {"warning, Yes", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, QMessageBox::Yes,
         QMessageBox::Warning, yesNo, IDYES, Qt::Key_Escape, QMessageBox::No},
        {"warning, Enter takes the second button", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
         QMessageBox::NoButton, QMessageBox::Warning, yesNo, IDNO, Qt::Key_Return, QMessageBox::No},
    };
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so nothing recorded from the last box can pass for this one.
        ShownBox shown;
        const auto driver = AnswerBox(shown, c.press);
        EXPECT_EQ(qtDialogs.MessageBox(&owner, "作業を終了しますか？", "終了", c.flags), c.result);
        // If no box came up, the fields below hold only their defaults and comparing them would
        // mislead.
        ASSERT_TRUE(driver->Ran());
        EXPECT_EQ(shown.caption, "終了");
        EXPECT_EQ(shown.text, "作業を終了しますか？");
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
        // Cases that leave defaultButton at NoButton make no claim about it; those with
        // MB_DEFBUTTON2 expect the second button, No.
        if (c.defaultButton != QMessageBox::NoButton) {
            EXPECT_EQ(shown.defaultButton, c.defaultButton);
        }
        EXPECT_EQ(shown.parent, &owner) << "owned by the window it was asked for";
    }
}

TEST_F(MessageBoxTest, ThePlainMessageHasTheTitleOneOkAndNoIconCentredOnTheScreen) {
    ShownBox shown;
    const auto driver = AnswerBox(shown, QMessageBox::Ok);
    qtDialogs.ShowMessage("すでに起動しています");
    ASSERT_TRUE(driver->Ran());
    EXPECT_EQ(shown.caption, "Vcaredit");
    EXPECT_EQ(shown.text, "すでに起動しています");
    EXPECT_EQ(shown.icon, QMessageBox::NoIcon);
    EXPECT_EQ(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Centred up to the window frame, whose size is only known once shown.
    const QPoint offset =
        shown.centre - QGuiApplication::primaryScreen()->availableGeometry().center();
    // The box may be off by half of what the frame adds, plus a pixel for rounding. With a frame
    // that adds 8 pixels to the width, an offset of up to 5 is accepted.
    EXPECT_LE(std::abs(offset.x()), shown.frameExtra.width() / 2 + 1) << offset.x();
    EXPECT_LE(std::abs(offset.y()), shown.frameExtra.height() / 2 + 1) << offset.y();
}

// The text holds a tag and an entity, either of which would vanish or change if Qt took the
// message for rich text. Both kinds of box are tried, as they are separate calls.
TEST_F(MessageBoxTest, TextsAreShownAsTheyStandNeverAsMarkup) {
    // A file name is part of many messages and may hold anything.
    const std::string text = "ﾌｧｲﾙ /home/u/<b>a</b>&lt;.rsm は開けません";
    ShownBox message;
    const auto messageDriver = AnswerBox(message, QMessageBox::Ok);
    qtDialogs.ShowMessage(text);
    ASSERT_TRUE(messageDriver->Ran());
    // This alone would not prove it, since the box returns the string it was given in either
    // format; the check of plainText below does.
    EXPECT_EQ(message.text, text);
    EXPECT_TRUE(message.plainText) << "the plain message dialog";

    ShownBox box;
    const auto boxDriver = AnswerBox(box, QMessageBox::Ok);
    qtDialogs.MessageBox(nullptr, text, "<i>x</i>", platform::MB_OK | platform::MB_ICONERROR);
    ASSERT_TRUE(boxDriver->Ran());
    EXPECT_TRUE(box.plainText) << "the system message box";
}

// grab() paints the window's own content, so the frame drawn by the window manager is not in the
// picture.
void SaveShot(QWidget& window, const std::string& name) {
    testsupport::SaveScreenshot(window.grab().toImage(), name);
}

// Qt's Japanese catalogue for the life of the object, and the default locale
// put back afterwards.
class JapaneseQt {
public:
    // Installs the catalogue and, as the tests rely on, makes Japanese the default locale. It has
    // to exist before a window is built whose texts are to be Japanese.
    JapaneseQt() : catalogue_(platform::InstallQtTranslations()) {}
    ~JapaneseQt() {
        // This object owns the translator. Deleting it also takes it out of the application, and
        // deleting a null pointer, when no catalogue was found, does nothing.
        delete catalogue_;
        QLocale::setDefault(previous_);
    }
    // A copy would delete the same translator a second time.
    JapaneseQt(const JapaneseQt&) = delete;
    JapaneseQt& operator=(const JapaneseQt&) = delete;
    [[nodiscard]] bool Loaded() const noexcept { return catalogue_ != nullptr; }

private:
    // Must stay declared before catalogue_: members are initialised in this order, and a
    // default-made QLocale copies the default locale of that moment. The other way round it would
    // keep the Japanese one and the destructor would restore nothing.
    QLocale previous_;
    QTranslator* catalogue_;
};

// The texts a window shows on its buttons and labels.
std::vector<std::string> ShownTexts(QWidget& window) {
    // Buttons come first, then labels, each in the order Qt finds them. Hidden and empty ones are
    // left out; text in fields, combo boxes and lists is not gathered, so a caller that wants it
    // adds it.
    std::vector<std::string> texts;
    for (const auto* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && !button->text().isEmpty()) {
            texts.push_back(button->text().toStdString());
        }
    }
    for (const auto* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && !label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        }
    }
    return texts;
}

// Whether a text holds an English word: three ASCII letters in a row.
bool HasEnglishWord(const std::string& text) {
    // Counts letters since the last character that was not one. A unit such as "KB" gets to 2 and
    // passes, as does the N in "いいえ(&N)"; "Open" reaches 3 at the e and is reported.
    int run = 0;
    for (const char c : text) {
        // The cast is needed because isalpha is undefined for negative values, and the bytes of
        // Japanese UTF-8 text are negative where char is signed.
        run = std::isalpha(static_cast<unsigned char>(c)) != 0 ? run + 1 : 0;
        if (run >= 3) {
            return true;
        }
    }
    return false;
}

// Goes through a question box, the open dialog and the help window in turn, all under one
// catalogue, and saves a picture of each.
TEST_F(MessageBoxTest, QtsOwnTextsAreJapaneseOnceItsCatalogueIsLoaded) {
    const JapaneseQt japanese;
    ASSERT_TRUE(japanese.Loaded())
        << "qtbase_ja.qm in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);

    // A question box.
    std::vector<std::string> boxTexts;
    const ModalDriver boxDriver([&](QWidget& window) {
        // A cast to a reference throws if another kind of window came up, so the lines below need
        // no null check.
        auto& box = dynamic_cast<QMessageBox&>(window);
        boxTexts = {box.button(QMessageBox::Yes)->text().toStdString(),
                    box.button(QMessageBox::No)->text().toStdString()};
        SaveShot(box, "question-box.png");
        box.done(QMessageBox::No);
    });
    static_cast<void>(qtDialogs.MessageBox(nullptr, "作業を終了しますか？", "終了",
                                           platform::MB_YESNO | platform::MB_ICONQUESTION));
    ASSERT_TRUE(boxDriver.Ran());
    EXPECT_EQ(boxTexts, (std::vector<std::string>{"はい(&Y)", "いいえ(&N)"}));

    // The open dialog.
    TempDir folder;
    testsupport::WriteBytes(folder.File("SAVE1.RSM"), {1});
    std::vector<std::string> dialogTexts;
    // The earlier driver is still alive but stopped its timer when its box came up, so it cannot
    // take this window.
    const ModalDriver openDriver([&](QWidget& window) {
        auto& dialog = dynamic_cast<platform::TOpenFileDialog&>(window);
        dialogTexts = ShownTexts(dialog);
        // The file list, filled a moment later: sizes and dates too.
        auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        // Row 0, column 1 is the first file's size; it comes in after the row itself, so the wait
        // is for a text in it and not just for a valid index.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QModelIndex size = list->model()->index(0, 1, list->rootIndex());
            return size.isValid() && !size.data().toString().isEmpty();
        }));
        // Starts at 1 because the name column would hold "SAVE1.RSM", whose letters would count as
        // an English word.
        for (int column = 1; column < list->model()->columnCount(list->rootIndex()); ++column) {
            dialogTexts.push_back(
                list->model()->index(0, column, list->rootIndex()).data().toString().toStdString());
        }
        SaveShot(dialog, "open-dialog.png");
        dialog.reject();
    });
    static_cast<void>(qtDialogs.OpenFile(nullptr, platform::ToQtNameFilters(kSaveFilter),
                                         folder.File("SAVE1.RSM")));
    ASSERT_TRUE(openDriver.Ran());
    for (const char* expected : {"開く(&O)", "キャンセル"}) {
        EXPECT_NE(std::find(dialogTexts.begin(), dialogTexts.end(), expected), dialogTexts.end())
            << expected;
    }
    // Takes in all gathered texts, so a button or column nobody listed above is caught if it was
    // left untranslated.
    for (const auto& text : dialogTexts) {
        EXPECT_FALSE(HasEnglishWord(text)) << text;
    }

    // The help window.
    ASSERT_TRUE(platform::WinHelpA(nullptr, RealHelpFile(), platform::HELP_CONTEXT, 1));
    QWidget* viewer = nullptr;
    // The help window is not modal, so WinHelpA has returned with it open and no driver is needed.
    // It is found by its object name among the top-level windows; the visibility check passes over
    // one already closed but not yet deleted.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("HelpViewer") && window->isVisible()) {
            viewer = window;
        }
    }
    ASSERT_NE(viewer, nullptr);
    SaveShot(*viewer, "help-viewer.png");
    const auto viewerTexts = ShownTexts(*viewer);
    // The whole list is compared, so a further button or label in the viewer would fail here.
    EXPECT_EQ(viewerTexts, (std::vector<std::string>{"閉じる"}));
    viewer->close();
    // No event loop runs in this test to carry out a deletion put off by the closing, so it is
    // carried out here, before the catalogue and locale are taken away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A box minimised by the window manager (which may offer minimise whatever
// a window asks) comes back at once; it asks for the close box only.
TEST_F(MessageBoxTest, AMinimisedBoxComesBackAtOnceAndIsReachable) {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    // The owner has to be on the screen first, or its not being minimised at the end would say
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    // The two kinds of box are shown by separate calls, so each has to prove that it comes back.
    const Case cases[] = {
        {"question box",
         [&] {
             static_cast<void>(
                 qtDialogs.MessageBox(&owner, "作業を終了しますか？", "終了",
                                      platform::MB_YESNO | platform::MB_ICONQUESTION));
         }},
        {"plain message", [&] { qtDialogs.ShowMessage("データを書き換えました。"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool cameBack = false;
        Qt::WindowFlags flags;
        // Stays empty if the window manager's allowed actions cannot be read; the checks on it are
        // then skipped, not failed.
        std::optional<std::string> actions;
        const ModalDriver driver([&](QWidget& box) {
            flags = box.windowFlags();
            // The window manager states the allowed actions for a window it has taken over, so
            // they are read only after the box is exposed.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            actions = testsupport::AllowedActions(box);
            box.showMinimized();
            // A minimised window can still count as visible, so both conditions are asked for,
            // within five seconds.
            cameBack = QTest::qWaitFor([&] { return box.isVisible() && !box.isMinimized(); }, 5000);
            dynamic_cast<QDialog&>(box).done(0);
        });
        c.show();
        ASSERT_TRUE(driver.Ran());
        EXPECT_TRUE(cameBack) << "the box shows itself again";
        EXPECT_FALSE(owner.isMinimized()) << "and its owner with it";
        // This hint switches off the title bar buttons a dialog gets by default, so that only
        // those asked for by name remain.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Nothing is asserted about a minimise action, since the window manager may offer it
        // regardless. Searching for the maximise name also finds its horizontal and vertical
        // forms, which begin the same way.
        if (actions) {
            EXPECT_NE(actions->find("_NET_WM_ACTION_CLOSE"), std::string::npos) << *actions;
            EXPECT_EQ(actions->find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << *actions;
            EXPECT_EQ(actions->find("_NET_WM_ACTION_RESIZE"), std::string::npos) << *actions;
        }
    }
}

TEST_F(MessageBoxTest, ABoxIsWideEnoughForItsCaption) {
    const std::string caption = "Velcaro 所持金エディタ - セーブデータの確認";
    int width = 0;
    const ModalDriver driver([&](QWidget& box) {
        width = box.width();
        dynamic_cast<QDialog&>(box).done(0);
    });
    // The message is only two characters long, so the width cannot come from the text and has to
    // come from the caption.
    static_cast<void>(qtDialogs.MessageBox(nullptr, "はい", caption, platform::MB_OK));
    ASSERT_TRUE(driver.Ran());
    // Measured in bold, as title bars often draw captions so; bold text is usually the wider.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The caption, the window icon and the close box at least.
    EXPECT_GE(width,
              metrics.horizontalAdvance(QString::fromStdString(caption)) + 2 * metrics.height());
    // The box must also be as wide as the platform layer's own figure for this caption, not only
    // the rough minimum above.
    EXPECT_GE(width, platform::CaptionRoom(QString::fromStdString(caption)));
}

// ---------------------------------------------------------------------------
// The application object

TEST(ApplicationTitleFor, FileNameWithoutFolderAndExtensionFirstLetterUpper) {
    struct Case {
        const char* path;
        const char* title;
    };
    // The folder goes first, then the last extension, then the letters are set: "VCAREDIT.EXE"
    // loses ".EXE", keeps its first capital and has the rest made small. Cutting the extension
    // first would turn "/opt/v1.2/tool" into "/opt/v1".
    const Case cases[] = {
        {"/usr/bin/vcaredit", "Vcaredit"},
        {"VCAREDIT.EXE", "Vcaredit"},
        {"./my.prog.bin", "My.prog"}, // only the last extension goes
        {"/opt/v1.2/tool", "Tool"},   // a dot in a folder is no extension
        {"/x/.hidden", ".hidden"},    // a leading dot starts the name
        {"/x/name.", "Name"},         // an empty extension goes too
        {"/opt/ｴﾃﾞｨﾀ.bin", "ｴﾃﾞｨﾀ"},  // non-ASCII bytes stay as they are
        {"", ""},                     // nothing to take a title from
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ApplicationTitleFor(c.path), c.title);
    }
}

// The test entry installed the layouts' fonts as the program does. With the
// substitution taken away, the layout's name alone must reach the IPA font,
// and draw exactly what that font draws.
TEST(InstallFontSubstitutes, TheLayoutNamesAreTheInstalledFontsWithoutASubstitution) {
    struct Case {
        const char* layoutFamily;
        const char* installedFamily;
    };
    const Case cases[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"},
        {"ＭＳ ゴシック", "IPAGothic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layoutFamily);
        const QString layoutFamily = QString::fromUtf8(c.layoutFamily);
        const QString installedFamily = QString::fromUtf8(c.installedFamily);
        // Stands before the substitutions are touched, so leaving the test here changes nothing
        // for later ones.
        ASSERT_TRUE(QFontDatabase::hasFamily(installedFamily)) << "fonts-ipafont-gothic is needed";
        // Kept to be put back below: the substitution table belongs to the whole process, and
        // other tests draw with these names too.
        const QStringList substitutes = QFont::substitutes(layoutFamily);
        QFont::removeSubstitutions(layoutFamily);
        // A size no other test uses, so no font resolved before is reused.
        QFont layout(layoutFamily);
        layout.setPixelSize(23);
        layout.setBold(true);
        QFont installed(installedFamily);
        installed.setPixelSize(23);
        installed.setBold(true);
        // family() on a QFont gives back the name that was asked for; QFontInfo tells which font
        // was really found. It has to be asked while the substitution is off.
        const QString resolved = QFontInfo(layout).family();
        // Draws kanji, Latin letters and digits in black on white, so that equal pictures mean the
        // same font for each kind of character.
        const auto draw = [](const QFont& font) {
            QImage image(240, 40, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(4, 30, QStringLiteral("所持金 Velcaro 99999999"));
            return image;
        };
        const QImage layoutPicture = draw(layout);
        const QImage installedPicture = draw(installed);
        // Restored as soon as both pictures are drawn; the comparisons below work on values
        // already taken.
        QFont::insertSubstitutions(layoutFamily, substitutes);
        EXPECT_EQ(resolved, installedFamily);
        EXPECT_EQ(layout.family(), layoutFamily) << "the font keeps the layout's name";
        EXPECT_TRUE(layoutPicture == installedPicture) << "the same pixels as the IPA font";
    }
}

// Error boxes go to RecordingDialogs here, so nothing blocks and no driver is needed.
class EscapedErrorTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override { platform::SetApplication(nullptr); }

    // Constructing it is enough for the platform's dialog calls to land in it.
    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/local/bin/vcaredit"};
};

// Runs a handler wrapped by Guarded that throws, and looks at the box that results.
TEST_F(EscapedErrorTest, AFailureIsShownAsItsTextAndAStopWithTheTitle) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string shown; // "" for nothing shown
    };
    // A full stop is added to the exception's text, so "失敗" is shown as "失敗.". EAbort is the one
    // failure that shows nothing.
    const Case cases[] = {
        {"conversion error", [] { throw platform::EConvertError("''12a'' は整数ではありません"); },
         "''12a'' は整数ではありません."},
        {"stream error", [] { throw platform::EFOpenError("ﾌｧｲﾙ x は開けません"); },
         "ﾌｧｲﾙ x は開けません."},
        {"the common base", [] { throw platform::Exception("失敗"); }, "失敗."},
        {"silent abort", [] { throw platform::EAbort("Operation aborted"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all the cases, so earlier calls are dropped first.
        dialogs.calls.clear();
        bool after = false;
        auto handler = platform::Guarded([&] {
            c.fail();
            // Reached only if fail returns, so it shows whether the handler went on after the
            // error.
            after = true;
        });
        EXPECT_NO_THROW(handler());
        EXPECT_FALSE(after) << "the handler ends at the failing step";
        const auto boxes = dialogs.Of("box");
        if (c.shown.empty()) {
            EXPECT_TRUE(dialogs.calls.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.shown);
        EXPECT_EQ(boxes[0].caption, "Vcaredit");
        EXPECT_EQ(boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR);
        // Of("box") picks out one kind of call; the total shows that nothing else was asked for
        // beside it.
        EXPECT_EQ(dialogs.calls.size(), 1u);
    }
}

// SetTitle overrides the title taken from the path. Two exceptions go in and one box comes out,
// because EAbort stays silent here as it does under Guarded.
TEST_F(EscapedErrorTest, ShowExceptionUsesTheTitleInUse) {
    application.SetTitle("Velcaro");
    application.ShowException(platform::EConvertError("x"));
    application.ShowException(platform::EAbort("y"));
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "x.");
    EXPECT_EQ(dialogs.Of("box")[0].caption, "Velcaro");
}

// Guarded catches only the platform's own exceptions; a standard one passes through to the caller
// and no box is shown.
TEST_F(EscapedErrorTest, OtherFailuresAreNotSwallowed) {
    auto handler = platform::Guarded([] { throw std::runtime_error("not ours"); });
    EXPECT_THROW(handler(), std::runtime_error);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Qt does not support exceptions that leave a slot, so the wrapper has to stop them. The second
// click shows that the button still works after the first one failed.
TEST_F(EscapedErrorTest, ASignalHandlerUnderTheWrapperLeavesTheLoopRunning) {
    QPushButton button;
    std::vector<bool> seen;
    QObject::connect(&button, &QPushButton::clicked, platform::Guarded([&](bool checked) {
        // Recorded before the throw, so both calls are counted. The button is not checkable, which
        // is why the argument is false both times.
        seen.push_back(checked);
        throw platform::EConvertError("''a'' は整数ではありません");
    }));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(seen, (std::vector<bool>{false, false})) << "the signal's argument arrives";
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
}

// ---------------------------------------------------------------------------
// Help

TEST(ParseHelpFile, TheRealHelpFileHasTheMainTopicAtContextOne) {
    // An empty result would mean that the file could not be read, so it is ruled out before
    // parsing.
    const std::string content = ReadText(RealHelpFile());
    ASSERT_FALSE(content.empty()) << RealHelpFile();
    const auto topics = platform::ParseHelpFile(content);
    const auto main = std::find_if(topics.begin(), topics.end(),
                                   [](const platform::HelpTopic& t) { return t.context == 1; });
    // Has to be an ASSERT, as the iterator is dereferenced below.
    ASSERT_NE(main, topics.end());
    EXPECT_NE(main->title.find("所持金"), std::string::npos) << main->title;
    // It tells how to open, edit and write a save file, the backup and the range.
    for (const char* part :
         {"ファイル読み込み", "ファイル書き込み", "所持金", ".BAK", "99999999"}) {
        EXPECT_NE(main->text.find(part), std::string::npos) << part;
    }
    std::set<unsigned long> contexts;
    for (const auto& topic : topics) {
        // insert() reports false for a number already in the set, so two topics with the same
        // context fail here.
        EXPECT_TRUE(contexts.insert(topic.context).second) << "context " << topic.context;
        // The parser keeps a # line inside a topic as text, so a comment placed after the first
        // topic in the shipped file would be shown to the user.
        EXPECT_EQ(topic.text.find('#'), std::string::npos) << "no comment in topic text";
    }
}

TEST(ParseHelpFile, TopicsCommentsAndLineEnds) {
    struct Topic {
        unsigned long context;
        std::string title;
        std::string text;
    };
    struct Case {
        const char* name;
        std::string content;
        std::vector<Topic> topics;
    };
    // A line of @, a number and a title starts a topic; what comes before the first one is
    // dropped, comment or not. In "@1 A\na\n\n@20 B" the blank line before the next topic goes and
    // the text is "a", while line breaks within a text stay. "@x" has no number and so is text.
    const Case cases[] = {
        {"one topic", "@1 使い方\n本文\n二行目\n", {{1, "使い方", "本文\n二行目"}}},
        {"CRLF lines", "@1 使い方\r\n本文\r\n二行目\r\n", {{1, "使い方", "本文\n二行目"}}},
        {"comments before the first topic", "# note\n#\n@1 A\ntext\n", {{1, "A", "text"}}},
        {"a # inside a topic is text", "@1 A\n# not a comment\n", {{1, "A", "# not a comment"}}},
        {"several topics",
         "@1 A\na\n\n@20 B\nb\n@300 C\n",
         {{1, "A", "a"}, {20, "B", "b"}, {300, "C", ""}}},
        {"@ without a number is text", "@1 A\n@ mail\n@x\n", {{1, "A", "@ mail\n@x"}}},
        {"no topic at all", "# only a comment\ntext\n", {}},
        {"last line without an end", "@7 T\nlast", {{7, "T", "last"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto topics = platform::ParseHelpFile(c.content);
        // The sizes have to agree before the loop indexes both lists.
        ASSERT_EQ(topics.size(), c.topics.size());
        for (std::size_t i = 0; i < topics.size(); ++i) {
            EXPECT_EQ(topics[i].context, c.topics[i].context);
            EXPECT_EQ(topics[i].title, c.topics[i].title);
            EXPECT_EQ(topics[i].text, c.topics[i].text);
        }
    }
}

// A name with a folder in it is checked only where it points; a bare name is searched for. Either
// way, not found is an empty string.
TEST(FindHelpFile, APathIsTakenAsItIs) {
    TempDir folder;
    testsupport::WriteBytes(folder.File("HELP.hlp"), {'@', '1', ' ', 'x', '\n'});
    EXPECT_EQ(platform::FindHelpFile(folder.File("HELP.hlp")), folder.File("HELP.hlp"));
    EXPECT_EQ(platform::FindHelpFile(folder.File("MISSING.hlp")), "");
    EXPECT_EQ(platform::FindHelpFile("vcaredit-no-such-help-7f3a.hlp"), "");
}

// Where a bare name is looked for depends on where the running program lies,
// so a copy of this test program runs from a folder of its own and reports
// what it finds there.
struct HelpProbe {
    bool timedOut = false;
    // Stays -1 until a child's result is filled in.
    int exitCode = -1;
    // What the copy printed, used only as the message when it fails.
    std::string log;
    // The path the copy reported, empty if it found nothing.
    std::string found;
};

// Copies the running program into programFolder and has the copy run the single test named below.
// That test sees the environment variable, writes what FindHelpFile gave it to the report and
// ends. programFolder must exist and hold no file named probe, as copy_file refuses to overwrite.
HelpProbe FindHelpFileFromCopyIn(const std::string& programFolder, const TempDir& scratch) {
    const std::string probe = programFolder + "/probe";
    std::filesystem::copy_file("/proc/self/exe", probe);
    // The report and the output go to the scratch folder, so the program's folder holds only what
    // the test put there.
    const std::string report = scratch.File("report");
    const std::string output = scratch.File("output");
    // The variable, the redirected output and the exec concern the child alone; this process keeps
    // its own environment and streams.
    const auto outcome = testsupport::RunInChild(
        [&] {
            ::setenv("VCAREDIT_HELP_PROBE_REPORT", report.c_str(), 1);
            // Opened before the exec so that the copy inherits it: all that it prints lands in the
            // log and not among this run's output.
            const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl(probe.c_str(), probe.c_str(),
                    "--gtest_filter=FindHelpFile.ABareNameIsFoundBesideTheExecutable",
                    static_cast<char*>(nullptr));
            // execl returns only when it fails, so this code means that the copy never started.
            return 127;
        },
        std::chrono::seconds(60));
    // In the order of HelpProbe's fields. A report that was never written reads as an empty
    // string, just like nothing found, so callers look at timedOut and exitCode as well.
    return {outcome.timedOut, outcome.exitCode, ReadText(output), ReadText(report)};
}

TEST(FindHelpFile, ABareNameIsFoundBesideTheExecutable) {
    // The copy runs this same test and takes this branch, which also keeps it from starting a copy
    // of its own. The test's name is repeated in the filter passed to execl, so the two have to be
    // changed together.
    if (const char* report = std::getenv("VCAREDIT_HELP_PROBE_REPORT")) {
        std::ofstream(report) << platform::FindHelpFile("PROBE.hlp");
        return;
    }
    TempDir folder;
    TempDir scratch;
    // Lies in the folder the copy runs from, not in the one this program was started from.
    testsupport::WriteBytes(folder.File("PROBE.hlp"), {'@', '1', ' ', 'x', '\n'});
    const auto probe = FindHelpFileFromCopyIn(folder.Path(), scratch);
    ASSERT_FALSE(probe.timedOut);
    EXPECT_EQ(probe.exitCode, 0) << probe.log;
    EXPECT_EQ(probe.found, folder.File("PROBE.hlp"));
}

// An installed tree keeps the help file in the data folder beside the
// executable's folder (share/vcaredit beside bin); wherever the tree is
// moved, the program finds it from its own folder. A copy beside the
// executable comes first.
TEST(FindHelpFile, ABareNameIsFoundInTheDataFolderBesideTheProgramFolder) {
    struct Case {
        const char* name;
        // The three flags say where a PROBE.hlp is put before the copy runs; the places are
        // independent of each other.
        bool besideProgram;
        bool inDataFolder;
        bool inWrongFolder;
        const char* expected; // "program", "data" or ""
    };
    const Case cases[] = {
        {"only in the data folder", false, true, false, "data"},
        {"only beside the program", true, false, false, "program"},
        {"in both: the one beside the program", true, true, false, "program"},
        {"in neither", false, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case, so a help file or a probe from the last one cannot be found
        // or be in the way.
        TempDir tree;
        TempDir scratch;
        // A tree of its own below the temp folder, as an install moved there.
        const std::filesystem::path programFolder =
            std::filesystem::path(tree.Path()) / "moved" / "tree" / "bin";
        // Has to exist before the program is copied into it.
        std::filesystem::create_directories(programFolder);
        // The macro holds the way from the program folder to the data folder. If it begins with
        // "..", as in ../share/vcaredit, weakly_canonical resolves that, so the result can be
        // compared as text; it also accepts a path whose last parts do not exist yet, as here.
        const std::filesystem::path dataFolder =
            std::filesystem::weakly_canonical(programFolder / VCAREDIT_DATADIR_FROM_BINDIR);
        std::filesystem::create_directories(dataFolder);
        const testsupport::Bytes help = {'@', '1', ' ', 'x', '\n'};
        if (c.besideProgram) {
            testsupport::WriteBytes((programFolder / "PROBE.hlp").string(), help);
        }
        if (c.inDataFolder) {
            testsupport::WriteBytes((dataFolder / "PROBE.hlp").string(), help);
        }
        if (c.inWrongFolder) {
            // The data folder's parent is not looked in.
            testsupport::WriteBytes((dataFolder.parent_path() / "PROBE.hlp").string(), help);
        }
        const auto probe = FindHelpFileFromCopyIn(programFolder.string(), scratch);
        ASSERT_FALSE(probe.timedOut);
        EXPECT_EQ(probe.exitCode, 0) << probe.log;
        // Turns the case's word into the full path in this tree; a case with no word expects an
        // empty result.
        const std::string expected =
            std::string(c.expected) == "program" ? (programFolder / "PROBE.hlp").string()
            : std::string(c.expected) == "data"  ? (dataFolder / "PROBE.hlp").string()
                                                 : std::string();
        EXPECT_EQ(probe.found, expected);
    }
}

// Keeps the tests apart: a help window is not modal and would outlive the test that opened it, and
// the next request would bring that old window forward.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override {
        // topLevelWidgets() returns a list of its own, so closing windows inside the loop does not
        // disturb it.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("HelpViewer")) {
                window->close();
            }
        }
        // Carries out the deletions put off by closing, while the application is still registered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::SetApplication(nullptr);
    }
    // Returns the first visible help window, or null if there is none; closed ones awaiting
    // deletion do not count.
    static QWidget* Viewer() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("HelpViewer") && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }

    platform::TApplication application{"/usr/bin/vcaredit"};
};

// The file name is handed on just as it was set, without being looked up; finding the file is left
// to whoever shows the help.
TEST_F(HelpTest, HelpContextAsksForTheApplicationsHelpFile) {
    RecordingDialogs dialogs;
    application.SetHelpFile("VCAREDIT.hlp");
    EXPECT_TRUE(application.HelpContext(1));
    ASSERT_EQ(dialogs.Of("help").size(), 1u);
    EXPECT_EQ(dialogs.Of("help")[0].text, "VCAREDIT.hlp");
    EXPECT_EQ(dialogs.Of("help")[0].context, 1u);
}

TEST_F(HelpTest, WinHelpAnswersOnlyAContextRequestForAFile) {
    RecordingDialogs dialogs;
    struct Case {
        const char* name;
        std::string file;
        unsigned command;
        bool result;
    };
    // Only a context request with a file name is passed on. For the others the answer is false and
    // no dialog call is made.
    const Case cases[] = {
        {"context", "VCAREDIT.hlp", platform::HELP_CONTEXT, true},
        {"another command", "VCAREDIT.hlp", 0x0002u, false},
        {"no file", "", platform::HELP_CONTEXT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        EXPECT_EQ(platform::WinHelpA(nullptr, c.file, c.command, 1), c.result);
        EXPECT_EQ(dialogs.Of("help").size(), c.result ? 1u : 0u);
    }
}

TEST_F(HelpTest, TheViewerOpensAtTheTopicOfTheContext) {
    const std::string help = RealHelpFile();
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    QWidget* viewer = Viewer();
    ASSERT_NE(viewer, nullptr);
    // The same file is parsed here to get the expected text, so the test holds when the help text
    // is reworded. It relies on the topic with context 1 being the first.
    const auto topics = platform::ParseHelpFile(ReadText(help));
    ASSERT_FALSE(topics.empty());
    auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(), topics[0].text);
    EXPECT_NE(viewer->windowTitle().toStdString().find(topics[0].title), std::string::npos);
    // rfind with position 0 tests whether the title begins with the application's name.
    EXPECT_EQ(viewer->windowTitle().toStdString().rfind("Vcaredit", 0), 0u);

    // A second request brings the same window forward.
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    // The same pointer shows that the open window was used again and no second one made.
    EXPECT_EQ(Viewer(), viewer);
}

TEST_F(HelpTest, AMissingFileOrTopicIsReportedByTheViewer) {
    TempDir folder;
    const std::string help = folder.File("SMALL.hlp");
    // Holds topic 1 only, so asking for context 2 finds the file but not the topic.
    testsupport::WriteBytes(help, {'@', '1', ' ', 'A', '\n'});
    struct Case {
        const char* name;
        std::string file;
        unsigned long context;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", folder.File("VCAREDIT.hlp"), 1,
         "ヘルプファイル " + folder.File("VCAREDIT.hlp") + " が見つかりません。"},
        {"missing topic", help, 2, "ヘルプファイル " + help + " に項目 2 がありません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownBox shown;
        const auto driver = AnswerBox(shown, QMessageBox::Ok);
        // The report is a modal box, so this call blocks until the driver has pressed OK. The
        // result is true all the same.
        EXPECT_TRUE(platform::WinHelpA(nullptr, c.file, platform::HELP_CONTEXT, c.context))
            << "the request was made; the viewer reports";
        ASSERT_TRUE(driver->Ran());
        EXPECT_EQ(shown.text, c.message);
        EXPECT_EQ(shown.caption, "Vcaredit");
        // After a failed request no empty help window is left behind.
        EXPECT_EQ(Viewer(), nullptr);
    }
}

TEST_F(HelpTest, TheTextReflowsToTheViewersWidth) {
    TempDir folder;
    const std::string help = folder.File("WRAP.hlp");
    const std::string paragraph =
        "このエディタは、ゲームのセーブデータに記録された、プレイヤーの会社とライバル会社３社の"
        "所持金を書き換えます。セーブデータのほかの部分には手を触れません。";
    // The heading after the paragraph makes a block of its own, so the first block has to be the
    // paragraph and nothing more.
    const std::string content = "@1 T\n" + paragraph + "\n\n■ 見出し\n";
    testsupport::WriteBytes(help, testsupport::Bytes(content.begin(), content.end()));
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    QWidget* viewer = Viewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    ASSERT_NE(text, nullptr);
    // QWIDGETSIZE_MAX is the value Qt uses for no limit, so this shows that the window's size was
    // not fixed.
    EXPECT_EQ(viewer->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "resizable";

    // The lines a paragraph is laid out in, at a viewer width.
    const auto linesAt = [&](int width) {
        // The new width reaches the text only when the resize has been handled, so events are
        // processed before the lines are counted.
        viewer->resize(width, 300);
        QCoreApplication::processEvents();
        const QTextBlock block = text->document()->firstBlock();
        EXPECT_EQ(block.text().toStdString(), paragraph) << "one paragraph, one block";
        EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
        return block.layout()->lineCount();
    };
    // Line counts are compared with each other and not with fixed numbers, which would depend on
    // the font.
    const int wide = linesAt(700);
    const int narrow = linesAt(300);
    SaveShot(*viewer, "help-viewer-narrow.png");
    EXPECT_GE(wide, 1);
    EXPECT_GT(narrow, wide) << "a narrower viewer wraps into more lines";
    // Widening again has to undo the wrapping, which breaks written into the text would not allow.
    EXPECT_EQ(linesAt(700), wide) << "and back";
}

// The help names folders such as XDG_STATE_HOME: its underscores lie below
// the baseline and are drawn there, with room under them before the next
// line, so the name never reads "XDG STATE HOME".
TEST_F(HelpTest, UnderscoresBelowTheBaselineAreDrawnWithRoomUnderThem) {
    // Finds each underscore's cell in a picture of the viewer and looks for dark pixels between
    // the baseline and the top of the next line. Two equal lines are used so that the second marks
    // where the room below the first one ends.
    TempDir folder;
    const std::string help = folder.File("UNDER.hlp");
    const std::string content = "@1 T\nXDG_STATE_HOME\nXDG_STATE_HOME\n";
    testsupport::WriteBytes(help, testsupport::Bytes(content.begin(), content.end()));
    // The application font is shared by all the tests and is put back after the loop.
    const QFont before = QApplication::font();
    // The Japanese fonts the program is set up with, and a Western one.
    for (const char* family : {"IPAPGothic", "IPAGothic", "DejaVu Sans"}) {
        SCOPED_TRACE(family);
        // A font that is not installed would be replaced by another, and its case would only test
        // that one again.
        if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            continue;
        }
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(12);
        // Set before the viewer is made. The viewer is closed and deleted at the end of each
        // round, since an open one would be used again with the earlier font.
        QApplication::setFont(font);
        ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
        QWidget* viewer = Viewer();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
        ASSERT_NE(text, nullptr);
        QCoreApplication::processEvents();
        SaveShot(*viewer, std::string("help-viewer-underscores-") + family + ".png");
        const QImage shot = text->viewport()->grab().toImage();
        // Device pixels for each logical one. Qt's rectangles are logical and the picture is in
        // device pixels, so positions are multiplied by this before pixels are read.
        const qreal ratio = shot.devicePixelRatio();
        const int background = qGray(text->viewport()->palette().color(QPalette::Base).rgb());
        const QTextBlock first = text->document()->firstBlock();
        const QTextBlock second = first.next();
        ASSERT_EQ(second.text(), first.text());
        const QTextLine line = first.layout()->lineAt(0);
        // The distance between the two lines has to exceed the letters' full height by at least 2
        // pixels.
        EXPECT_GE(second.layout()->position().y() - first.layout()->position().y(),
                  line.ascent() + line.descent() + 2)
            << "leading between the lines";
        // length() counts the block's end mark as well, so one is taken off: "XDG_STATE_HOME" has
        // 14 characters and length() gives 15. The underscores are found at 3 and 9.
        for (int at = 0; at < first.length() - 1; ++at) {
            if (first.text()[at] != QLatin1Char('_')) {
                continue;
            }
            SCOPED_TRACE(at);
            // Cursor positions lie between characters, so the rectangles at at and at + 1 give the
            // left and right edge of this character. They are in viewport coordinates, like the
            // picture grabbed from it.
            QTextCursor cursor(first);
            cursor.setPosition(first.position() + at);
            const QRect left = text->cursorRect(cursor);
            cursor.setPosition(first.position() + at + 1);
            const QRect right = text->cursorRect(cursor);
            // Dark pixels below the baseline, between the letters either
            // side, and above the second line's first row.
            const int baseline = qFloor(left.top() + line.ascent());
            // The same character in the second line, whose top is where the room under this one
            // ends.
            cursor.setPosition(second.position() + at);
            const int nextTop = text->cursorRect(cursor).top();
            // Every device pixel of that area is looked at.
            int drawn = 0;
            // With a baseline of 13, a next top of 18 and a ratio of 2, rows 28 to 35 are
            // searched. Rounding the start up and the end down keeps pixels shared with the
            // neighbours out.
            for (int y = qCeil((baseline + 1) * ratio); y < qFloor(nextTop * ratio); ++y) {
                for (int x = qCeil((left.left() + 1) * ratio); x < qFloor(right.left() * ratio);
                     ++x) {
                    // More than 64 grey levels darker than the background counts as drawn: on
                    // white, 255, that is a value below 191. Fainter smoothing at the edges is
                    // passed over.
                    drawn += qGray(shot.pixel(x, y)) < background - 64 ? 1 : 0;
                }
            }
            EXPECT_GT(drawn, 0) << "no underscore between rows " << baseline << " and " << nextTop;
        }
        viewer->close();
        // Without this the closed viewer would live on into the next round, as nothing here
        // returns to an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QApplication::setFont(before);
}

TEST(HelpFile, EachParagraphIsOneLine) {
    // Lines broken by hand end where the viewer's width does not, so the
    // shipped text is one line per paragraph; a sentence never ends a line
    // that continues the paragraph below it.
    const auto topics = platform::ParseHelpFile(ReadText(RealHelpFile()));
    // Without a topic the loop below would check nothing and the test would pass.
    ASSERT_FALSE(topics.empty());
    for (const auto& topic : topics) {
        std::istringstream lines(topic.text);
        std::string line;
        while (std::getline(lines, line)) {
            SCOPED_TRACE(line);
            // A line may end with a full stop or a closing bracket, be a heading that begins with
            // ■, hold a full-width colon as a list entry does, or be blank. Any other is taken for
            // a paragraph cut short, so new help text has to keep to these forms.
            const bool sentenceEnd = line.empty() || line.ends_with("。") || line.ends_with("）") ||
                                     line.rfind("■", 0) == 0 ||
                                     line.find("：") != std::string::npos;
            EXPECT_TRUE(sentenceEnd) << "a paragraph broken by hand";
        }
    }
}

} // namespace
