// The open-file dialog: its filters, the names it lists and the one it gives
// back, and the component that shows it.

#include "dialogs.h"

#include "dialogdrivers.h"
#include "filenames.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "messageflags.h"
#include "oddnames.h"
#include "opendialog.h"
#include "recordingdialogs.h"
#include "screenshots.h"
#include "sysutils.h"
#include "testfiles.h"
#include "windowmanager.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using dialogtest::kSaveFilter;
using dialogtest::ModalDriver;
using testsupport::RecordingDialogs;
using testsupport::TempDir;

// The filter alternates descriptions and patterns, split by "|", and the result is Qt's form
// joined by ";;". Letters in a pattern become two-letter sets, so r turns into [rR] and the
// pattern itself accepts either case. Descriptions pass through untouched, even one that contains
// a pattern. In "Saves|*.rsm|Other" the third part has no partner and is dropped.
TEST(ToQtNameFilters, EachPatternMatchesAnyLetterCase) {
    struct Case {
        const char* name;
        std::string filter;
        std::string expected;
    };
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

// Drives the real open dialog on a temporary folder with two saves, in upper and lower case, and
// one file the filter must leave out. Run returns the chosen name and leaves what the dialog
// displayed in listed and shownFilter, so those are read after it.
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
        // The driver must exist before OpenFile is called, since that call does not return until
        // the dialog is closed. The lambda runs while the dialog is up, and a failed ASSERT in it
        // leaves just the lambda, not the test.
        ModalDriver driver([&](QWidget& window) {
            auto* dialog = qobject_cast<platform::TOpenFileDialog*>(&window);
            ASSERT_NE(dialog, nullptr) << "an open-file dialog is shown";
            // OpenFile is given an empty starting name below, so the folder is set from inside the
            // dialog.
            ASSERT_TRUE(dialog->SetFolder(folder.Path()));
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(combo, nullptr);
            shownFilter = combo->currentText().toStdString();
            auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            // Rows count when they are enabled, so an entry that is present but greyed out is not
            // taken for one the user can choose.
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
            // The wait above ends as soon as two names are there. This pause gives a wrongly
            // listed third one time to appear, so that the exact comparison in the test can catch
            // it.
            QTest::qWait(50);
            listed = choosable();
            if (typed.empty()) {
                dialog->reject();
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(typed));
            // Return in the name field accepts the dialog with the typed name.
            QTest::keyClick(name, Qt::Key_Return);
        });
        std::string chosen =
            qtDialogs.OpenFile(nullptr, platform::ToQtNameFilters(kSaveFilter), "");
        // Without this check a dialog that was never driven would look like a cancel, as both give
        // an empty name.
        EXPECT_TRUE(driver.Ran());
        return chosen;
    }

    TempDir folder;
    platform::QtDialogs qtDialogs;
    std::set<std::string> listed;
    std::string shownFilter;
};

TEST_F(OpenFileTest, ListsSaveFilesOfAnyCaseAndReturnsTheChosenOne) {
    EXPECT_EQ(Run("SAVE1.RSM"), folder.File("SAVE1.RSM"));
    EXPECT_EQ(listed, (std::set<std::string>{"SAVE1.RSM", "save2.rsm"}));
    EXPECT_EQ(shownFilter, "ｾｰﾌﾞﾃﾞｰﾀ（*.RSM）") << "the user sees the layout's description";
}

// The dialog does not insist on an existing file, so a caller can get a name that cannot be
// opened.
TEST_F(OpenFileTest, AcceptsTheNameOfAFileThatDoesNotExist) {
    EXPECT_EQ(Run("missing.rsm"), folder.File("missing.rsm"));
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing.rsm"))) << "nothing is created";
}

// The empty string is the sole sign of a cancel in the returned value.
TEST_F(OpenFileTest, ACancelReturnsAnEmptyName) {
    EXPECT_EQ(Run(""), "");
}

// Names of any bytes a folder may hold: listed as a person reads them, and
// given back as the bytes they are, however the row is chosen.
using testsupport::kOddNames;

// Fixture for file names whose bytes need not be valid UTF-8. Such a name has two forms: the bytes
// on disk, used to create files and to check results, and the shown text, used to find rows. The
// tests fail if the dialog rebuilds a path from the shown text where the two differ.
class OddNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& name : kOddNames) {
            testsupport::WriteBytes(folder.File(name.bytes), {1, 2, 3});
        }
        testsupport::WriteBytes(folder.File("bad\xFF.txt"), {1});                   // not a save
        std::filesystem::create_directory(folder.File("\x83\x51\x81\x5B\x83\x80")); // ゲーム
        // A save inside the folder, listed as セ.RSM once the folder is entered. It must not turn
        // up in the outer listing.
        testsupport::WriteBytes(folder.File("\x83\x51\x81\x5B\x83\x80/\x83\x5A.RSM"), {1});
    }

    // Runs the dialog on the fixture folder; drive acts in it.
    std::string Run(const std::function<void(platform::TOpenFileDialog&, QTreeView&)>& drive) {
        // Like the driver in the fixture above, this one is set up before the call that shows the
        // dialog.
        ModalDriver driver([&](QWidget& window) {
            auto* dialog = qobject_cast<platform::TOpenFileDialog*>(&window);
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->SetFolder(folder.Path()));
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(view, nullptr);
            drive(*dialog, *view);
            // If drive neither accepted nor cancelled, the dialog is closed here. Otherwise
            // OpenFile would never return and the test would hang.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        std::string chosen =
            qtDialogs.OpenFile(nullptr, platform::ToQtNameFilters(kSaveFilter), "");
        EXPECT_TRUE(driver.Ran());
        return chosen;
    }

    // Reads the top-level rows from top to bottom, so the results for two columns match row by
    // row.
    static std::vector<std::string> Column(QTreeView& view, int column) {
        std::vector<std::string> texts;
        for (int row = 0; row < view.model()->rowCount(); ++row) {
            texts.push_back(view.model()->index(row, column).data().toString().toStdString());
        }
        return texts;
    }
    // A double click as a hand makes it: a click, then the second one.
    static void DoubleClick(QTreeView& view, const QModelIndex& row) {
        // visualRect is in viewport coordinates, which is why the clicks go to the viewport and
        // not to the view.
        const QPoint at = view.visualRect(row).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
        // Lets queued reactions to the clicks run before the caller looks at the dialog again.
        QCoreApplication::processEvents();
    }
    // Finds a row by its shown text and gives an invalid index when there is none. The first match
    // wins, so two names shown alike could not be told apart here.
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

TEST_F(OddNamesTest, EachNameIsListedAsReadWithItsFolderFirst) {
    std::vector<std::string> names;
    std::vector<std::string> types;
    // The columns are copied out as strings because the dialog is finished by the time the checks
    // below run.
    Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
        names = Column(view, 0);
        types = Column(view, 2);
        testsupport::SaveScreenshot(dialog.grab().toImage(), "open-dialog-odd-names.png");
    });
    // Guards front() and begin() + 1 below, neither of which may be used on an empty vector.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "ゲーム") << "the folder first, decoded";
    EXPECT_EQ(types.front(), "フォルダー");
    // Row 0 is the folder and was checked above. Using a set leaves the order of the files open.
    const std::set<std::string> files(names.begin() + 1, names.end());
    std::set<std::string> expected;
    for (const auto& name : kOddNames) {
        expected.insert(name.shown);
    }
    EXPECT_EQ(files, expected) << "every save, and what the filter leaves out is not listed";
    // Starts at 1 to pass over the folder. The expected type is worked out from the shown name,
    // not from the bytes.
    for (std::size_t row = 1; row < types.size(); ++row) {
        EXPECT_EQ(types[row], platform::files::TypeDescription(names[row])) << names[row];
    }
}

// Crosses every odd name with every way of choosing a row, with a new dialog for each pair. The
// result is compared with the bytes on disk, so a path that goes through the shown text has to
// find its way back to them.
TEST_F(OddNamesTest, TheChosenRowGivesBackItsBytesHoweverItIsChosen) {
    struct Way {
        const char* what;
        std::function<void(platform::TOpenFileDialog&, QTreeView&, const QModelIndex&)> choose;
    };
    const Way ways[] = {
        {"a click and 開く",
         [](platform::TOpenFileDialog& dialog, QTreeView& view, const QModelIndex& row) {
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
             auto* open = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                              ->button(QDialogButtonBox::Open);
             QTest::mouseClick(open, Qt::LeftButton);
         }},
        {"a click and Enter in the name",
         [](platform::TOpenFileDialog& dialog, QTreeView& view, const QModelIndex& row) {
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
             auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
             name->setFocus();
             // Nothing is typed: Enter acts on whatever the click left in the field, and the
             // result must still be the row's own bytes.
             QTest::keyClick(name, Qt::Key_Return);
         }},
        {"a double click", [](platform::TOpenFileDialog&, QTreeView& view,
                              const QModelIndex& row) { DoubleClick(view, row); }},
        {"Enter on the list",
         [](platform::TOpenFileDialog&, QTreeView& view, const QModelIndex& row) {
             view.setFocus();
             // Makes the row current without a mouse event, so this way tests the keyboard alone.
             view.setCurrentIndex(row);
             QTest::keyClick(&view, Qt::Key_Return);
         }},
    };
    for (const auto& name : kOddNames) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(name.what) + ", " + way.what);
            const std::string chosen = Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
                // Looked up anew in each run, since an index is valid just for the model it came
                // from.
                const QModelIndex row = RowOf(view, name.shown);
                ASSERT_TRUE(row.isValid()) << name.shown;
                way.choose(dialog, view, row);
                // Checked inside the callback, because Run closes a dialog that is still open and
                // the difference would be lost afterwards.
                EXPECT_FALSE(dialog.isVisible()) << "chosen";
            });
            EXPECT_EQ(chosen, folder.File(name.bytes));
        }
    }
}

TEST_F(OddNamesTest, AFolderOfAnyNameIsEnteredAndLeft) {
    std::string shownFolder;
    const std::string chosen = Run([&](platform::TOpenFileDialog& dialog, QTreeView& view) {
        const QModelIndex row = RowOf(view, "ゲーム");
        ASSERT_TRUE(row.isValid());
        view.setFocus();
        view.setCurrentIndex(row);
        QTest::keyClick(&view, Qt::Key_Return);
        ASSERT_TRUE(dialog.isVisible()) << "a folder is entered, not chosen";
        // Folder() gives the bytes on disk, while the edit field read below holds the readable
        // form. The two are checked separately.
        EXPECT_EQ(dialog.Folder(), folder.File("\x83\x51\x81\x5B\x83\x80"));
        shownFolder =
            dialog.findChild<QLineEdit*>(QStringLiteral("FolderEdit"))->text().toStdString();
        EXPECT_EQ(Column(view, 0), (std::vector<std::string>{"セ.RSM"}));

        // Up and back in again, then the file inside.
        QTest::mouseClick(dialog.findChild<QToolButton*>(QStringLiteral("UpButton")),
                          Qt::LeftButton);
        EXPECT_EQ(dialog.Folder(), folder.Path());
        // The listing has just changed, so pending events are run before a row's position is used
        // for clicking.
        QCoreApplication::processEvents();
        DoubleClick(view, RowOf(view, "ゲーム"));
        // Found only after the folder has been entered again, as the rows then belong to a
        // different listing.
        const QModelIndex inside = RowOf(view, "セ.RSM");
        ASSERT_TRUE(inside.isValid());
        DoubleClick(view, inside);
    });
    EXPECT_EQ(shownFolder, folder.Path() + "/ゲーム");
    EXPECT_EQ(chosen, folder.File("\x83\x51\x81\x5B\x83\x80/\x83\x5A.RSM"));
}

TEST_F(OddNamesTest, TheColumnsAreWideEnoughForTheirTexts) {
    Run([&](platform::TOpenFileDialog&, QTreeView& view) {
        QCoreApplication::processEvents(); // as the dialog is first painted
        // Taken from the view's own font, so the texts are measured in the font the view uses.
        const QFontMetrics metrics(view.font());
        for (const int column : {1, 2, 3}) {
            for (const auto& text : Column(view, column)) {
                // The bare text width is the least that is accepted. Any padding the view adds
                // around a text is not part of the measure.
                EXPECT_GE(view.header()->sectionSize(column),
                          metrics.horizontalAdvance(QString::fromStdString(text)))
                    << "column " << column << ": " << text;
            }
        }
    });
}

// Tests the component apart from the real dialog: the recorder supplies the answer. After a
// cancel, Execute gives false and the earlier name stays, so "/data/SAVE1.RSM" with an empty
// answer is still "/data/SAVE1.RSM".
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
        // A new recorder for each case keeps the count of open calls at one and carries no answer
        // over.
        RecordingDialogs dialogs;
        // A cancel is played by queueing no answer at all.
        if (!c.answer.empty()) {
            dialogs.openAnswers.push_back(c.answer);
        }
        platform::TOpenDialog dialog(nullptr);
        dialog.SetFilter(kSaveFilter);
        dialog.SetFileName(c.before);
        EXPECT_EQ(dialog.Execute(nullptr), c.result);
        EXPECT_EQ(dialog.FileName(), c.after);
        ASSERT_EQ(dialogs.Of("open").size(), 1u);
        EXPECT_EQ(dialogs.Of("open")[0].text, c.before) << "the dialog starts at the name";
        // The filter was set in its "|" form, so this shows that the component converts it before
        // passing it on.
        EXPECT_EQ(dialogs.Of("open")[0].caption, platform::ToQtNameFilters(kSaveFilter));
    }
}

} // namespace
