// The application object: its title, the layouts' fonts, and the display of
// a failure that escapes a handler.

#include "dialogs.h"

#include "dialogdrivers.h"
#include "folderlist.h"
#include "forms.h"
#include "helpviewer.h"
#include "messageflags.h"
#include "opendialog.h"
#include "recordingdialogs.h"
#include "screenshots.h"
#include "sysutils.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <qpa/qplatformfontdatabase.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::RecordingDialogs;

TEST(ApplicationTitleFor, FileNameWithoutFolderAndExtensionFirstLetterUpper) {
    struct Case {
        const char* path;
        const char* title;
    };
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
        ASSERT_TRUE(QFontDatabase::hasFamily(installedFamily)) << "fonts-ipafont-gothic is needed";
        const QStringList substitutes = QFont::substitutes(layoutFamily);
        QFont::removeSubstitutions(layoutFamily);
        // A size no other test uses, so no font resolved before is reused.
        QFont layout(layoutFamily);
        layout.setPixelSize(23);
        layout.setBold(true);
        QFont installed(installedFamily);
        installed.setPixelSize(23);
        installed.setBold(true);
        const QString resolved = QFontInfo(layout).family();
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
        QFont::insertSubstitutions(layoutFamily, substitutes);
        EXPECT_EQ(resolved, installedFamily);
        EXPECT_EQ(layout.family(), layoutFamily) << "the font keeps the layout's name";
        EXPECT_TRUE(layoutPicture == installedPicture) << "the same pixels as the IPA font";
    }
}

// Fonts added or removed while the program runs build the font database
// again, and the layouts' names with it are gone; from then on the
// substitution leads to the IPA fonts. Until then there is none: beside the
// name it would have Qt look up the fallback fonts of every font it loads.
TEST(InstallFontSubstitutes, TheLayoutNamesReachTheInstalledFontsAfterTheDatabaseIsBuiltAgain) {
    struct Case {
        const char* layoutFamily;
        const char* installedFamily;
        int pixels; // sizes no other test uses, so no font resolved before is reused
    };
    const Case cases[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic", 21},
        {"ＭＳ ゴシック", "IPAGothic", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layoutFamily);
        ASSERT_TRUE(QFontDatabase::hasFamily(QString::fromUtf8(c.installedFamily)))
            << "fonts-ipafont-gothic is needed";
        EXPECT_TRUE(QFont::substitutes(QString::fromUtf8(c.layoutFamily)).isEmpty())
            << "no substitution while the layout's name is the installed font's";
    }
    QPlatformFontDatabase::repopulateFontDatabase();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layoutFamily);
        QFont layout(QString::fromUtf8(c.layoutFamily));
        layout.setPixelSize(c.pixels);
        EXPECT_EQ(QFontInfo(layout).family().toStdString(), c.installedFamily);
    }
    // Back to the fonts as start-up leaves them, for the tests after this one.
    for (const auto& c : cases) {
        QFont::removeSubstitutions(QString::fromUtf8(c.layoutFamily));
    }
    platform::InstallFontSubstitutes();
}

class EscapedErrorTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetApplication(&application); }
    void TearDown() override { platform::SetApplication(nullptr); }

    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/local/bin/vcaredit"};
};

TEST_F(EscapedErrorTest, AFailureIsShownAsItsTextAndAStopWithTheTitle) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string shown; // "" for nothing shown
    };
    const Case cases[] = {
        {"conversion error", [] { throw platform::EConvertError("''12a'' は整数ではありません"); },
         "''12a'' は整数ではありません."},
        {"stream error", [] { throw platform::EFOpenError("ﾌｧｲﾙ x は開けません"); },
         "ﾌｧｲﾙ x は開けません."},
        {"the common base", [] { throw platform::Exception("失敗"); }, "失敗."},
        {"silent abort", [] { throw platform::EAbort("Operation aborted"); }, ""},
        {"a failed allocation", [] { throw std::bad_alloc(); },
         "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        bool after = false;
        auto handler = platform::Guarded([&] {
            c.fail();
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
        EXPECT_EQ(dialogs.calls.size(), 1u);
    }
}

TEST_F(EscapedErrorTest, ShowExceptionUsesTheTitleInUse) {
    application.SetTitle("Velcaro");
    application.ShowException(platform::EConvertError("x"));
    application.ShowException(platform::EAbort("y"));
    ASSERT_EQ(dialogs.Of("box").size(), 1u);
    EXPECT_EQ(dialogs.Of("box")[0].text, "x.");
    EXPECT_EQ(dialogs.Of("box")[0].caption, "Velcaro");
}

TEST_F(EscapedErrorTest, OtherFailuresAreNotSwallowed) {
    auto handler = platform::Guarded([] { throw std::runtime_error("not ours"); });
    EXPECT_THROW(handler(), std::runtime_error);
    EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(EscapedErrorTest, ASignalHandlerUnderTheWrapperLeavesTheLoopRunning) {
    QPushButton button;
    std::vector<bool> seen;
    QObject::connect(&button, &QPushButton::clicked, platform::Guarded([&](bool checked) {
        seen.push_back(checked);
        throw platform::EConvertError("''a'' は整数ではありません");
    }));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(seen, (std::vector<bool>{false, false})) << "the signal's argument arrives";
    EXPECT_EQ(dialogs.Of("box").size(), 2u);
}

} // namespace
