// The help viewer: the context it opens at, what it reports, and how it draws
// its text.

#include "dialogs.h"

#include "dialogdrivers.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "opendialog.h"
#include "recordingdialogs.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowmanager.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QtMath>

#include <gtest/gtest.h>

#include <string>

namespace {

using dialogtest::AnswerBox;
using dialogtest::RealHelpFile;
using dialogtest::SaveShot;
using dialogtest::ShownBox;
using testsupport::ReadText;
using testsupport::RecordingDialogs;
using testsupport::TempDir;

// Fixture for tests that send help requests through a registered application object and then look
// for the viewer among the process's top-level widgets. The tests know the viewer by its object
// name and visibility, so a window left open by one test would be found by the next. TearDown
// therefore closes such windows while the application is still registered.
class HelpTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("HelpViewer")) {
                window->close();
            }
        }
        // Deferred deletions normally wait for an event loop, and none runs between tests. Sending
        // them here destroys widgets waiting for deletion before the next test searches the
        // top-level list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The application is a member and is destroyed with the fixture, so its registered address
        // must be cleared before that.
        platform::SetApplication(nullptr);
    }
    // Gives nullptr when no viewer is visible. A viewer that was closed but not yet deleted is
    // still a top-level widget, so visibility is tested as well as the name.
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

// The recorder takes the place of the real dialogs, so this checks just the hand-over: the file
// name set on the application and the context number must arrive unchanged in one help call.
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
    // A request needs both the context command and a file name. When either is missing, the answer
    // is false and nothing may reach the dialogs.
    const Case cases[] = {
        {"context", "VCAREDIT.hlp", platform::HELP_CONTEXT, true},
        {"another command", "VCAREDIT.hlp", 0x0002u, false},
        {"no file", "", platform::HELP_CONTEXT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder outlives the loop. Without this, the call recorded by the first case would
        // still be counted in the second, which expects none.
        dialogs.calls.clear();
        EXPECT_EQ(platform::WinHelpA(nullptr, c.file, c.command, 1), c.result);
        EXPECT_EQ(dialogs.Of("help").size(), c.result ? 1u : 0u);
    }
}

// No recorder is installed here, so the request opens the real viewer. The comparison with
// topics[0] relies on context 1 being the first topic in the help file.
TEST_F(HelpTest, TheViewerOpensAtTheTopicOfTheContext) {
    const std::string help = RealHelpFile();
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    QWidget* viewer = Viewer();
    ASSERT_NE(viewer, nullptr);
    const auto topics = platform::ParseHelpFile(ReadText(help));
    ASSERT_FALSE(topics.empty());
    auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    ASSERT_NE(text, nullptr);
    // Equality, not a search: the viewer must show this topic's text and nothing of its
    // neighbours.
    EXPECT_EQ(text->toPlainText().toStdString(), topics[0].text);
    EXPECT_NE(viewer->windowTitle().toStdString().find(topics[0].title), std::string::npos);
    // rfind with position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(viewer->windowTitle().toStdString().rfind("Vcaredit", 0), 0u);

    // A second request brings the same window forward.
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    EXPECT_EQ(Viewer(), viewer);
}

TEST_F(HelpTest, AMissingFileOrTopicIsReportedByTheViewer) {
    TempDir folder;
    const std::string help = folder.File("SMALL.hlp");
    testsupport::WriteBytes(help, {'@', '1', ' ', 'A', '\n'});
    struct Case {
        const char* name;
        std::string file;
        unsigned long context;
        std::string message;
    };
    // The first file is never written. The second exists but holds topic 1 alone, so asking for 2
    // gets past the file lookup and fails at the topic. Both messages carry the full path.
    const Case cases[] = {
        {"missing file", folder.File("VCAREDIT.hlp"), 1,
         "ヘルプファイル " + folder.File("VCAREDIT.hlp") + " が見つかりません。"},
        {"missing topic", help, 2, "ヘルプファイル " + help + " に項目 2 がありません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownBox shown;
        // Set up before the request, because the box appears during WinHelpA and has to be
        // answered there.
        const auto driver = AnswerBox(shown, QMessageBox::Ok);
        EXPECT_TRUE(platform::WinHelpA(nullptr, c.file, platform::HELP_CONTEXT, c.context))
            << "the request was made; the viewer reports";
        // Asserted first: if no box came up, shown was never filled in and the comparisons below
        // would mean nothing.
        ASSERT_TRUE(driver->Ran());
        EXPECT_EQ(shown.text, c.message);
        EXPECT_EQ(shown.caption, "Vcaredit");
        EXPECT_EQ(Viewer(), nullptr);
    }
}

TEST_F(HelpTest, TheTextReflowsToTheViewersWidth) {
    TempDir folder;
    const std::string help = folder.File("WRAP.hlp");
    // The two literals join into one long line, so any line break seen later comes from wrapping.
    const std::string paragraph =
        "このエディタは、ゲームのセーブデータに記録された、プレイヤーの会社とライバル会社３社の"
        "所持金を書き換えます。セーブデータのほかの部分には手を触れません。";
    const std::string content = "@1 T\n" + paragraph + "\n\n■ 見出し\n";
    testsupport::WriteBytes(help, testsupport::Bytes(content.begin(), content.end()));
    ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
    QWidget* viewer = Viewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(viewer->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "resizable";

    // The lines a paragraph is laid out in, at a viewer width.
    const auto linesAt = [&](int width) {
        // The resize alone is not enough: the pending events must run before the layout is read,
        // or the count could belong to the former width.
        viewer->resize(width, 300);
        QCoreApplication::processEvents();
        const QTextBlock block = text->document()->firstBlock();
        // EXPECT is used because the lambda returns a value, and the ASSERT macros need a void
        // function.
        EXPECT_EQ(block.text().toStdString(), paragraph) << "one paragraph, one block";
        EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
        return block.layout()->lineCount();
    };
    const int wide = linesAt(700);
    const int narrow = linesAt(300);
    SaveShot(*viewer, "help-viewer-narrow.png");
    EXPECT_GE(wide, 1);
    EXPECT_GT(narrow, wide) << "a narrower viewer wraps into more lines";
    // Going back to the first width must give the first count again, so the layout depends on the
    // present width and not on earlier ones.
    EXPECT_EQ(linesAt(700), wide) << "and back";
}

// The help names folders such as XDG_STATE_HOME: its underscores lie below
// the baseline and are drawn there, with room under them before the next
// line, so the name never reads "XDG STATE HOME".
TEST_F(HelpTest, UnderscoresBelowTheBaselineAreDrawnWithRoomUnderThem) {
    TempDir folder;
    const std::string help = folder.File("UNDER.hlp");
    // The same name stands on two lines so that the second marks where the room below the first
    // one ends.
    const std::string content = "@1 T\nXDG_STATE_HOME\nXDG_STATE_HOME\n";
    testsupport::WriteBytes(help, testsupport::Bytes(content.begin(), content.end()));
    const QFont before = QApplication::font();
    // The Japanese fonts the program is set up with, and a Western one.
    for (const char* family : {"IPAPGothic", "IPAGothic", "DejaVu Sans"}) {
        SCOPED_TRACE(family);
        // A family that is not installed is skipped, so the test also runs on machines with just
        // some of these fonts.
        if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            continue;
        }
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(12);
        // Set before the request, so that the viewer is created under this font.
        QApplication::setFont(font);
        ASSERT_TRUE(platform::WinHelpA(nullptr, help, platform::HELP_CONTEXT, 1));
        QWidget* viewer = Viewer();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        auto* text = viewer->findChild<QTextBrowser*>(QStringLiteral("HelpText"));
        ASSERT_NE(text, nullptr);
        QCoreApplication::processEvents();
        SaveShot(*viewer, std::string("help-viewer-underscores-") + family + ".png");
        // The viewport is grabbed, not the whole window, because cursorRect gives positions in
        // viewport coordinates.
        const QImage shot = text->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const int background = qGray(text->viewport()->palette().color(QPalette::Base).rgb());
        const QTextBlock first = text->document()->firstBlock();
        const QTextBlock second = first.next();
        ASSERT_EQ(second.text(), first.text());
        const QTextLine line = first.layout()->lineAt(0);
        // Two pixels beyond the font's own line height are required. With an ascent of 10 and a
        // descent of 2, the second line must start at least 14 below the first.
        EXPECT_GE(second.layout()->position().y() - first.layout()->position().y(),
                  line.ascent() + line.descent() + 2)
            << "leading between the lines";
        // A block's length counts its closing separator, so the 14 characters here give 15 and the
        // loop ends at index 13. The underscores are at 3 and 9.
        for (int at = 0; at < first.length() - 1; ++at) {
            if (first.text()[at] != QLatin1Char('_')) {
                continue;
            }
            SCOPED_TRACE(at);
            QTextCursor cursor(first);
            cursor.setPosition(first.position() + at);
            // The cursor rectangles before and after the character give its left and right edges.
            const QRect left = text->cursorRect(cursor);
            cursor.setPosition(first.position() + at + 1);
            const QRect right = text->cursorRect(cursor);
            // Dark pixels below the baseline, between the letters either
            // side, and above the second line's first row.
            const int baseline = qFloor(left.top() + line.ascent());
            cursor.setPosition(second.position() + at);
            const int nextTop = text->cursorRect(cursor).top();
            // Every device pixel of that area is looked at.
            int drawn = 0;
            // Cursor positions are logical while the image holds device pixels. Rounding the start
            // up and the end down keeps partly covered rows out: at ratio 1.5 with baseline 20 and
            // nextTop 27, rows 32 to 39 are read.
            for (int y = qCeil((baseline + 1) * ratio); y < qFloor(nextTop * ratio); ++y) {
                for (int x = qCeil((left.left() + 1) * ratio); x < qFloor(right.left() * ratio);
                     ++x) {
                    // A pixel counts when it is more than 64 grey levels darker than the
                    // background, below 191 on white, so faint smoothing at an edge is not taken
                    // for an underscore.
                    drawn += qGray(shot.pixel(x, y)) < background - 64 ? 1 : 0;
                }
            }
            EXPECT_GT(drawn, 0) << "no underscore between rows " << baseline << " and " << nextTop;
        }
        // A request brings an open viewer forward, so this one has to be gone before the next
        // family is tried, or the new font would be tested on an old window.
        viewer->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QApplication::setFont(before);
}

} // namespace
