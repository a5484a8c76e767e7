// Message boxes: what the flags ask for, texts as they stand, Qt's own texts
// in Japanese, and a box a person can always reach.

#include "dialogs.h"

#include "dialogdrivers.h"
#include "filenames.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "messageflags.h"
#include "opendialog.h"
#include "recordingdialogs.h"
#include "sysutils.h"
#include "testfiles.h"
#include "windowmanager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using dialogtest::AnswerBox;
using dialogtest::kSaveFilter;
using dialogtest::ModalDriver;
using dialogtest::RealHelpFile;
using dialogtest::SaveShot;
using dialogtest::ShownBox;
using testsupport::TempDir;

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override { platform::SetApplication(nullptr); }

    // The title is taken from this path: "/usr/bin/vcaredit" gives "Vcaredit", which the plain
    // message test expects as its caption.
    platform::TApplication application{"/usr/bin/vcaredit"};
    platform::QtDialogs qtDialogs;
};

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
        QMessageBox::StandardButton press;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int result;
        Qt::Key key = Qt::Key_Escape; // pressed when press is NoButton
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // none checked
    };
    const auto ok = QMessageBox::StandardButtons(QMessageBox::Ok);
    const auto yesNo = QMessageBox::Yes | QMessageBox::No;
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
    // A shown window for the boxes to belong to. It outlives the loop, so its address can be
    // compared with the parent recorded for a box that is already gone.
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownBox shown;
        // The driver has to exist before the call below, which returns only after the box has
        // ended; created later, it would have nothing left to answer.
        const auto driver = AnswerBox(shown, c.press);
        EXPECT_EQ(qtDialogs.MessageBox(&owner, "作業を終了しますか？", "終了", c.flags), c.result);
        // Stops here if no box was driven. ShownBox starts with NoIcon, so in the "no icon" case a
        // box that never opened would otherwise pass the icon check.
        ASSERT_TRUE(driver->Ran());
        EXPECT_EQ(shown.caption, "終了");
        EXPECT_EQ(shown.text, "作業を終了しますか？");
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
        if (c.defaultButton != QMessageBox::NoButton) {
            EXPECT_EQ(shown.defaultButton, c.defaultButton);
        }
        EXPECT_EQ(shown.parent, &owner) << "owned by the window it was asked for";
    }
}

// A box's buttons from left to right.
std::vector<QAbstractButton*> ButtonsInOrder(const QMessageBox& box) {
    // QMessageBox promises no left-to-right order for this list; where a button lands depends on
    // its role and the platform's button layout. The order is therefore read from the screen,
    // which needs a box that is already laid out, as it is inside a driver.
    const QList<QAbstractButton*> buttons = box.buttons();
    std::vector<QAbstractButton*> ordered(buttons.begin(), buttons.end());
    // Maps each button's own top left corner to the screen, so that positions compare alike
    // whichever widget is the button's parent.
    std::sort(ordered.begin(), ordered.end(),
              [](const QAbstractButton* a, const QAbstractButton* b) {
                  return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
              });
    return ordered;
}

// A question with buttons of its own: their texts as they stand, in the order
// given, each named so for assistive tools; Enter presses the default,
// Escape and the close box the escape; the answer is the index pressed.
TEST_F(MessageBoxTest, AQuestionWithButtonsOfItsOwnAnswersTheOnePressed) {
    const std::vector<std::string> quit = {"書き込んで終了", "書き込まずに終了", "キャンセル"};
    // Each text would read differently if it were interpreted: "&Save" would lose its ampersand to
    // a shortcut, "<b>x</b>" could turn bold, and "a && b" would shrink to "a & b".
    const std::vector<std::string> odd = {"&Save", "<b>x</b>", "a && b"};
    // The index is captured by value, because the returned function runs long after this call has
    // ended. at() throws when the box has fewer buttons than the case expects.
    const auto click = [](std::size_t index) {
        return [index](QMessageBox& box) {
            QTest::mouseClick(ButtonsInOrder(box).at(index), Qt::LeftButton);
        };
    };
    // The key goes to the box itself and not to a chosen button, so it is the box's default and
    // escape settings that decide the answer.
    const auto key = [](Qt::Key pressed) {
        return [pressed](QMessageBox& box) { QTest::keyClick(&box, pressed); };
    };
    struct Case {
        const char* name;
        std::vector<std::string> buttons;
        int defaultIndex;
        int escapeIndex;
        std::function<void(QMessageBox&)> press;
        int result;
    };
    // Default and escape differ in each case, so the result tells which of them was taken. With 0
    // and 2, Enter must give 0 and Escape 2; with 1 and 0 they must give 1 and 0. The last case
    // clicks index 2, which is neither, so 2 can only come from the click.
    const Case cases[] = {
        {"the first clicked", quit, 0, 2, click(0), 0},
        {"the second clicked", quit, 0, 2, click(1), 1},
        {"the third clicked", quit, 0, 2, click(2), 2},
        {"Enter presses the default", quit, 0, 2, key(Qt::Key_Return), 0},
        {"Escape presses the escape", quit, 0, 2, key(Qt::Key_Escape), 2},
        {"the close box presses the escape", quit, 0, 2, [](QMessageBox& box) { box.close(); }, 2},
        {"another default for Enter", quit, 1, 0, key(Qt::Key_Return), 1},
        {"another escape for Escape", quit, 1, 0, key(Qt::Key_Escape), 0},
        {"texts that look like mnemonics or markup", odd, 0, 1, click(2), 2},
    };
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string caption;
        std::string text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        std::vector<std::string> names;
        std::string defaultName;
        QWidget* parent = nullptr;
        // Everything is copied into the locals above while the box is open and compared after the
        // call has returned. A failed ASSERT in here leaves just this function, not the test; the
        // driver then rejects the box that is still open.
        const ModalDriver driver([&](QWidget& window) {
            auto* box = qobject_cast<QMessageBox*>(&window);
            ASSERT_NE(box, nullptr) << "a message box is shown";
            caption = box->windowTitle().toStdString();
            text = box->text().toStdString();
            icon = box->icon();
            parent = box->parentWidget();
            // Collected from left to right, so the one comparison with c.buttons below checks both
            // the order and the accessible names.
            for (QAbstractButton* button : ButtonsInOrder(*box)) {
                QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
                ASSERT_NE(access, nullptr);
                names.push_back(access->text(QAccessible::Name).toStdString());
                if (button == box->defaultButton()) {
                    defaultName = names.back();
                }
            }
            // Comes last because it ends the box: positions, names and the default button have to
            // be read before it.
            c.press(*box);
        });
        EXPECT_EQ(qtDialogs.AskWithButtons(&owner, "所持金の変更がまだ書き込まれていません。",
                                           "終了", platform::MB_ICONQUESTION, c.buttons,
                                           c.defaultIndex, c.escapeIndex),
                  c.result);
        ASSERT_TRUE(driver.Ran());
        EXPECT_EQ(caption, "終了");
        EXPECT_EQ(text, "所持金の変更がまだ書き込まれていません。");
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(names, c.buttons) << "in the order given, named by their texts";
        EXPECT_EQ(defaultName, c.buttons[static_cast<std::size_t>(c.defaultIndex)]);
        EXPECT_EQ(parent, &owner) << "owned by the window it was asked for";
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
    // Half the frame's extra size is allowed, plus one pixel for integer rounding: an extra width
    // of 8 permits an offset of 5, and a window without a frame permits 1.
    EXPECT_LE(std::abs(offset.x()), shown.frameExtra.width() / 2 + 1) << offset.x();
    EXPECT_LE(std::abs(offset.y()), shown.frameExtra.height() / 2 + 1) << offset.y();
}

TEST_F(MessageBoxTest, TextsAreShownAsTheyStandNeverAsMarkup) {
    // A file name is part of many messages and may hold anything.
    const std::string text = "ﾌｧｲﾙ /home/u/<b>a</b>&lt;.rsm は開けません";
    ShownBox message;
    const auto messageDriver = AnswerBox(message, QMessageBox::Ok);
    qtDialogs.ShowMessage(text);
    ASSERT_TRUE(messageDriver->Ran());
    // Equal text alone does not show that markup is left alone, since a QMessageBox gives back the
    // string it was set to in either format. The plainText check is what settles it.
    EXPECT_EQ(message.text, text);
    EXPECT_TRUE(message.plainText) << "the plain message dialog";

    ShownBox box;
    const auto boxDriver = AnswerBox(box, QMessageBox::Ok);
    qtDialogs.MessageBox(nullptr, text, "<i>x</i>", platform::MB_OK | platform::MB_ICONERROR);
    ASSERT_TRUE(boxDriver->Ran());
    EXPECT_TRUE(box.plainText) << "the system message box";
}

// Qt's Japanese catalogue for the life of the object, and the default locale
// put back afterwards.
class JapaneseQt {
public:
    JapaneseQt() : catalogue_(platform::InstallQtTranslations()) {}
    ~JapaneseQt() {
        // Destroying a QTranslator also takes it out of the application, so later tests get their
        // texts without it. When nothing was loaded the pointer is null and the delete does
        // nothing.
        delete catalogue_;
        QLocale::setDefault(previous_);
    }
    // The object owns a raw pointer; a copy would delete the same catalogue twice.
    JapaneseQt(const JapaneseQt&) = delete;
    JapaneseQt& operator=(const JapaneseQt&) = delete;
    [[nodiscard]] bool Loaded() const noexcept { return catalogue_ != nullptr; }

private:
    // Must stay declared before catalogue_. Members are initialised in this order, so the default
    // locale is copied here before InstallQtTranslations can change it.
    QLocale previous_;
    QTranslator* catalogue_;
};

// The texts a window shows on its buttons and labels.
std::vector<std::string> ShownTexts(QWidget& window) {
    // Buttons come first, then labels, with shortcut marks such as "(&O)" kept. isVisibleTo asks
    // whether a widget would show if the window did, which leaves out widgets hidden inside it.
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
    // "OK" reaches a run of 2 and passes; "Name" reaches 3 at the "m" and counts as English. The
    // cast is needed because isalpha is undefined for negative values, which the bytes of Japanese
    // text are where char is signed.
    int run = 0;
    for (const char c : text) {
        run = std::isalpha(static_cast<unsigned char>(c)) != 0 ? run + 1 : 0;
        if (run >= 3) {
            return true;
        }
    }
    return false;
}

TEST_F(MessageBoxTest, QtsOwnTextsAreJapaneseOnceItsCatalogueIsLoaded) {
    // Made before the first window, because widgets take their texts when they are built, and kept
    // to the end of the test for the dialog and the help window.
    const JapaneseQt japanese;
    ASSERT_TRUE(japanese.Loaded())
        << "qtbase_ja.qm in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);

    // A question box.
    std::vector<std::string> boxTexts;
    const ModalDriver boxDriver([&](QWidget& window) {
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
    std::string typeText;
    const ModalDriver openDriver([&](QWidget& window) {
        auto& dialog = dynamic_cast<platform::TOpenFileDialog&>(window);
        dialogTexts = ShownTexts(dialog);
        // The file list, filled a moment later: sizes and dates too.
        auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        // QFileDialog's model gathers file details in the background, so the row or its size may
        // be absent at first. The wait keeps events running meanwhile, and the invalid index of a
        // missing row just means waiting on.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QModelIndex size = list->model()->index(0, 1, list->rootIndex());
            return size.isValid() && !size.data().toString().isEmpty();
        }));
        constexpr int kTypeColumn = 2;
        // Starts at 1 because column 0 holds the name, and "SAVE1.RSM" would count as an English
        // word. The type goes to typeText for the same reason: it contains "Velcaro". Just the
        // chosen branch of the conditional runs, so no empty entry is added to dialogTexts for the
        // type.
        for (int column = 1; column < list->model()->columnCount(list->rootIndex()); ++column) {
            const std::string text =
                list->model()->index(0, column, list->rootIndex()).data().toString().toStdString();
            (column == kTypeColumn ? typeText : dialogTexts.emplace_back()) = text;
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
    for (const auto& text : dialogTexts) {
        EXPECT_FALSE(HasEnglishWord(text)) << text;
    }
    // The type is the description the save's MIME type gives in Japanese,
    // the game's name in it.
    EXPECT_EQ(typeText, "Velcaro のセーブデータ");

    // The help window.
    ASSERT_TRUE(platform::WinHelpA(nullptr, RealHelpFile(), platform::HELP_CONTEXT, 1));
    // WinHelpA hands back no window and does not block, so the viewer is looked for among the
    // top-level windows instead of being met by a driver.
    QWidget* viewer = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QStringLiteral("HelpViewer") && window->isVisible()) {
            viewer = window;
        }
    }
    ASSERT_NE(viewer, nullptr);
    SaveShot(*viewer, "help-viewer.png");
    const auto viewerTexts = ShownTexts(*viewer);
    EXPECT_EQ(viewerTexts, (std::vector<std::string>{"閉じる"}));
    viewer->close();
    // Carries out pending deferred deletions now, while the catalogue is still installed, instead
    // of leaving them to a later event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A box minimised by the window manager (which may offer minimise whatever
// a window asks) comes back at once; it asks for the close box only.
TEST_F(MessageBoxTest, AMinimisedBoxComesBackAtOnceAndIsReachable) {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"question box",
         [&] {
             static_cast<void>(
                 qtDialogs.MessageBox(&owner, "作業を終了しますか？", "終了",
                                      platform::MB_YESNO | platform::MB_ICONQUESTION));
         }},
        {"plain message", [&] { qtDialogs.ShowMessage("データを書き換えました。"); }},
        {"question with buttons of its own",
         [&] {
             static_cast<void>(qtDialogs.AskWithButtons(&owner, "終了しますか？", "終了",
                                                        platform::MB_ICONQUESTION,
                                                        {"はい", "いいえ"}, 0, 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives outside the driver because its values are checked after the box has gone.
        testsupport::MinimisedBox minimised;
        const ModalDriver driver([&](QWidget& box) {
            minimised = testsupport::MinimiseShownBox(box);
            ASSERT_TRUE(minimised.exposed);
            // Ends the box whatever its buttons are, so one driver serves all three kinds; the
            // answers are discarded.
            dynamic_cast<QDialog&>(box).done(0);
        });
        c.show();
        ASSERT_TRUE(driver.Ran());
        testsupport::ExpectReachable(minimised, owner);
    }
}

TEST_F(MessageBoxTest, ABoxIsWideEnoughForItsCaption) {
    // Far longer than the message "はい" in both cases, so the text and buttons alone would not make
    // the box wide enough.
    const std::string caption = "Velcaro 所持金エディタ - セーブデータの確認";
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"message box",
         [&] {
             static_cast<void>(qtDialogs.MessageBox(nullptr, "はい", caption, platform::MB_OK));
         }},
        {"question with buttons of its own",
         [&] {
             static_cast<void>(qtDialogs.AskWithButtons(nullptr, "はい", caption, 0, {"OK"}, 0, 0));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0;
        const ModalDriver driver([&](QWidget& box) {
            width = box.width();
            dynamic_cast<QDialog&>(box).done(0);
        });
        c.show();
        ASSERT_TRUE(driver.Ran());
        // Title bars often draw captions in bold, so the bold application font serves as the
        // measure. Twice its height is added for the icon and the close box: a height of 16 asks
        // for 32 pixels beyond the caption.
        QFont bold = QApplication::font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // The caption, the window icon and the close box at least.
        EXPECT_GE(width, metrics.horizontalAdvance(QString::fromStdString(caption)) +
                             2 * metrics.height());
        EXPECT_GE(width, platform::CaptionRoom(QString::fromStdString(caption)));
    }
}

} // namespace
