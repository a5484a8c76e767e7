// The window loads a save: the layout before, the dialog, files dropped on it,
// and what a failed or refused load leaves.

#include "mainwindowtest.h"

#include "loaddecision.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "qmxfileio.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowsaves.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using app::Form1;
using testsupport::Bytes;
using testsupport::kMoney;
using testsupport::MainWindowTest;
using testsupport::ReadBytes;
using testsupport::SaveBytes;
using testsupport::WithSlot;

// Nothing is loaded yet, so these are the values the form opens with. Tab index and PrevTabIndex
// must agree from the start, because a tab change stores the edit under the previous index before
// it shows the next amount.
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
    // QWidget::geometry counts from the parent's corner, so a control inside another is placed
    // relative to that one. The buttons share x 40 and the size 297x25 and step down by 40 pixels:
    // 224, 264, 304 and so on to 464.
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
        // The casts pick the accessor by the kind of widget. A control of none of these kinds
        // keeps an empty text, which is what TabControl1's row expects.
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
    // QRect::bottom is top + height - 1, hence the - 1: in a window 500 pixels high the bar has to
    // end on row 499.
    EXPECT_EQ(status->geometry().bottom(), Form1->height() - 1);
    EXPECT_EQ(status->width(), Form1->width());
    Form1->resize(Form1->width() + 100, Form1->height() + 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(status->geometry().bottom(), Form1->height() - 1);
    EXPECT_EQ(status->width(), Form1->width());
    EXPECT_EQ(Control("Button6")->geometry(), QRect(40, 464, 297, 25))
        << "the others keep their places";
}

// One open call and no message is the trace a good load leaves. The caption pins the name filter
// too, which spells out both cases of each letter, so that .rsm and .RSM both match where file
// names are case-sensitive.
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

// The typed 555 stays in the edit alone: no tab change or write comes in between to store it, so
// the image still holds 1000 for the button to show.
TEST_F(MainWindowTest, ClearShowsTheImagesValueAgain) {
    Load(save);
    Type("555");
    Click("Button2");
    EXPECT_EQ(Edit()->Text(), "1000");
}

// No path is queued for the open dialog, which stands for the user cancelling it.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round ends in a write that changes the save and leaves a .BAK, so both are put back
        // first; otherwise the byte checks below would see the round before.
        testsupport::WriteBytes(save, original);
        std::filesystem::remove(files.File("SAVE1.BAK"));
        dialogs.calls.clear();
        Load(save);
        Type("4321");
        // An empty choice queues nothing and so cancels the dialog. The box answer is queued in
        // all rounds, because the question about the waiting 4321 comes before the dialog opens.
        if (!c.chosen.empty()) {
            dialogs.openAnswers.push_back(c.chosen);
        }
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
        // The last message is taken, since in two of the three rounds the text of the failed load
        // stands before it.
        EXPECT_EQ(dialogs.Of("message").back().text, "データを書き換えました。");
        EXPECT_EQ(ReadBytes(files.File("SAVE1.BAK")), original);
        // Agreeing to drop the edit drops it only when the new load succeeds: the 4321 typed
        // before the failure is still there and goes to the file that was loaded, while the chosen
        // file stays as it was.
        EXPECT_EQ(ReadBytes(save), WithSlot(original, 0, 4321));
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_EQ(ReadBytes(tiny), Bytes(100, 1));
    }
}

TEST_F(MainWindowTest, ShortFileBeforeAnyLoadIsRefused) {
    const std::string tiny = files.File("TINY.RSM");
    // One byte short of the limit first, exactly the limit below. Both files are all zeros, so the
    // size alone decides.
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

TEST_F(MainWindowTest, ASaveDroppedOnTheWindowIsLoadedAsIfChosen) {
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
        // The drop is sent only after an accepted enter event, as Qt does it. The load runs when
        // the event loop comes back, so events are processed here, while data still lives; the
        // window's state can be judged as soon as this returns.
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    };
    const QUrl saveUrl = QUrl::fromLocalFile(QString::fromStdString(save));

    // Refused: what is no single local file.
    const std::string other = files.File("SAVE2.RSM");
    testsupport::WriteBytes(other, SaveBytes(5));
    // The QMimeData made by mime lives to the end of the whole expression, so the reference passed
    // to drop stays valid through both events.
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
    // The typed 777 waits, so the load asks and needs the queued はい. The other save was made with
    // SaveBytes(5), so its first amount is 1000 + 5 = 1005, which tells the two saves apart.
    ASSERT_TRUE(drop(Edit(), *mime({QUrl::fromLocalFile(QString::fromStdString(other))})));
    EXPECT_EQ(Status(), other);
    EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + 5));

    // A file too short fails as it does when chosen in the dialog.
    const std::string tiny = files.File("tiny.rsm");
    testsupport::WriteBytes(tiny, Bytes(100, 1));
    // The drop is accepted although the load fails: the window takes any single local file and
    // looks at its size only when loading. No box answer is needed, as the load before left no
    // edit waiting.
    ASSERT_TRUE(drop(Form1, *mime({QUrl::fromLocalFile(QString::fromStdString(tiny))})));
    ASSERT_EQ(dialogs.Of("message").size(), 1u);
    EXPECT_EQ(dialogs.Of("message")[0].text, app::TooShortMessage(tiny));
    EXPECT_EQ(Status(), other) << "the loaded file stays the one a write goes to";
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
        // いいえ comes first, while はい leaves the other save loaded; either way the next round starts
        // by loading the first save again.
        for (const int answer : {platform::IDNO, platform::IDYES}) {
            SCOPED_TRACE(std::string(c.name) + (answer == platform::IDYES ? ", はい" : ", いいえ"));
            // The button is disabled only before the first load. After an いいえ round the 777 still
            // waits, and without this click Load itself would raise the question and use up the
            // round's count.
            if (Control("Button2")->isEnabled()) {
                Click("Button2"); // クリアー: the edit of the round before is gone
            }
            Load(save);
            ASSERT_EQ(Status(), save);
            Type("777");
            dialogs.calls.clear();
            dialogs.boxAnswers.push_back(answer);
            // The path is queued for いいえ as well, so a dialog opened by mistake would load the
            // other save and show up in the checks.
            if (c.throughDialog) {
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
                // The answer was not used, as no dialog opened; left in the queue it would be
                // there for the next round's Load.
                dialogs.openAnswers.clear();
                EXPECT_EQ(Status(), save);
                EXPECT_EQ(Edit()->Text(), "777") << "the edit stays";
                // The title is read from the QWindow under the widget, where the mark for waiting
                // changes is part of the text.
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro*");
            } else {
                EXPECT_EQ(dialogs.Of("open").size(), c.throughDialog ? 1u : 0u);
                EXPECT_EQ(Status(), other);
                EXPECT_EQ(Edit()->Text(), std::to_string(kMoney[0] + 5));
                EXPECT_EQ(Form1->windowHandle()->title(), "Velcaro");
            }
        }
    }
    // Without waiting edits nothing is asked.
    dialogs.calls.clear();
    // The last round ended in はい, so the other save is loaded with no edit waiting, and both loads
    // go through without a question.
    Load(other);
    Load(save);
    EXPECT_TRUE(dialogs.Of("box").empty());
    EXPECT_EQ(Status(), save);
}

} // namespace
