// Message boxes where Qt draws the caption bar itself (Wayland). These run
// when the suite is a Wayland client of a headless weston that draws what it
// shows (ctest's platform_widgets_tests_on_wayland); what a box's caption bar
// shows is read from the compositor's screenshots.
#include "dialogs.h"
#include "forms.h"
#include "messageflags.h"
#include "process.h"
#include "screenshots.h"
#include "testfiles.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using testsupport::TempDir;
using namespace std::chrono_literals;

// Colours nothing else on the screen is drawn in, given to the windows'
// backgrounds to find them in a screenshot.
constexpr QRgb kReferenceMarker = 0xFFFF00FFu;
constexpr QRgb kBoxMarker = 0xFF00FFFFu;

// What the compositor shows now; a null image when it gives none.
QImage Screenshot(const TempDir& folder, std::string& errors) {
    testsupport::Process shooter(WESTON_SCREENSHOOTER_PATH, {}, folder.Path());
    const std::optional<int> code = shooter.Wait(30s);
    errors = shooter.Errors();
    QImage shot;
    // The screenshot's file is named after the time it was taken.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().extension() == ".png") {
            shot = QImage(QString::fromStdString(entry.path().string()));
            std::filesystem::remove(entry.path());
        }
    }
    return code == 0 ? shot.convertToFormat(QImage::Format_RGB32) : QImage();
}

// The place of a window's content on the screen: where its marker colour is.
std::optional<QRect> Find(const QImage& screen, QRgb marker) {
    QRect found;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) == marker) {
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found.isEmpty() ? std::nullopt : std::optional<QRect>(found);
}

// The caption as its bar shows it: the bar's columns from the first to the
// last that hold ink (a pixel unlike the bar's own colour), between the
// window icon's place on the left and the minimise box on the right.
struct CaptionInk {
    QImage bar;   // the whole bar, for the screenshots of a failure
    QImage ink;   // the bar's rows, the caption's columns only
    int left = 0; // the first of those columns, from the bar's left edge
};

std::optional<CaptionInk> ReadCaption(const QImage& screen, const QRect& content,
                                      const QMargins& frame) {
    const QRect bar(content.left() - frame.left(), content.top() - frame.top(),
                    content.width() + frame.left() + frame.right(), frame.top());
    if (frame.top() <= 0 || !screen.rect().contains(bar)) {
        return std::nullopt;
    }
    CaptionInk caption;
    caption.bar = screen.copy(bar);
    // The bar's own colour, just above the content in the middle.
    const QRgb paper = caption.bar.pixel(caption.bar.width() / 2, caption.bar.height() - 1);
    // The window icon takes 22 pixels after 8, the buttons 72 on the right.
    constexpr int kIconEnd = 8 + 22 + 5;
    constexpr int kButtons = 3 * 18 + 2 * 5 + 8;
    int first = -1;
    int last = -1;
    for (int x = kIconEnd; x < caption.bar.width() - kButtons; ++x) {
        for (int y = 0; y < caption.bar.height(); ++y) {
            if (caption.bar.pixel(x, y) != paper) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    if (first < 0) {
        return std::nullopt;
    }
    caption.ink = caption.bar.copy(first, 0, last - first + 1, caption.bar.height());
    caption.left = first;
    return caption;
}

// Takes screenshots until window is on the screen with its caption bar drawn.
std::optional<CaptionInk> CaptionOnScreen(QWidget& window, QRgb marker, std::string& errors) {
    const TempDir folder;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(marker));
    window.setPalette(palette);
    window.update();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QCoreApplication::processEvents();
        const QImage screen = Screenshot(folder, errors);
        const std::optional<QRect> content = Find(screen, marker);
        if (content && content->size() == window.size()) {
            if (auto caption =
                    ReadCaption(screen, *content, window.windowHandle()->frameMargins())) {
                return caption;
            }
        }
        QTest::qWait(20);
    }
    return std::nullopt;
}

// Runs look on the modal box open shows, then closes the box.
void WhileModalShown(const std::function<void()>& open, const std::function<void(QWidget&)>& look) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || !QTest::qWaitForWindowExposed(modal)) {
            return;
        }
        poll.stop();
        ran = true;
        look(*modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->done(0);
        }
    });
    poll.start();
    open();
    EXPECT_TRUE(ran) << "a box was shown";
}

class CaptionBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            GTEST_SKIP() << "needs Qt's Wayland caption bar: ctest runs this under weston "
                            "(platform_widgets_tests_on_wayland)";
        }
        if (std::string(WESTON_SCREENSHOOTER_PATH).empty()) {
            GTEST_SKIP() << "weston-screenshooter is not installed";
        }
        platform::SetApplication(&application);
    }
    void TearDown() override { platform::SetApplication(nullptr); }

    platform::TApplication application{"/usr/bin/vcaredit"};
    platform::QtDialogs qtDialogs;
};

// The caption a box's bar shows is the whole caption: as a window wide enough
// for any caption shows it.
TEST_F(CaptionBarTest, AMessageBoxShowsItsWholeCaption) {
    struct Case {
        const char* name;
        std::string caption;
        std::function<void(platform::QtDialogs&)> open;
    };
    const std::string longCaption = "Velcaro 所持金エディタ - セーブデータの確認";
    const Case cases[] = {
        {"the plain message, with the application's title", "Vcaredit",
         [](platform::QtDialogs& dialogs) { dialogs.ShowMessage("OK"); }},
        {"a box with a short caption", "Vcaredit",
         [](platform::QtDialogs& dialogs) {
             static_cast<void>(dialogs.MessageBox(nullptr, "はい", "Vcaredit", platform::MB_OK));
         }},
        {"a question with a long caption", longCaption,
         [&longCaption](platform::QtDialogs& dialogs) {
             static_cast<void>(dialogs.MessageBox(nullptr, "はい", longCaption,
                                                  platform::MB_YESNO | platform::MB_ICONQUESTION));
         }},
        {"a question with buttons of its own and a long caption", longCaption,
         [&longCaption](platform::QtDialogs& dialogs) {
             static_cast<void>(dialogs.AskWithButtons(nullptr, "はい", longCaption,
                                                      platform::MB_ICONQUESTION,
                                                      {"書き込んで終了", "キャンセル"}, 0, 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        std::optional<CaptionInk> reference;
        {
            QWidget wide;
            wide.setWindowTitle(QString::fromStdString(c.caption));
            wide.resize(900, 40);
            wide.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
            reference = CaptionOnScreen(wide, kReferenceMarker, errors);
        }
        ASSERT_TRUE(reference) << "a wide window and its caption on the screen: " << errors;
        std::optional<CaptionInk> shown;
        int width = 0;
        WhileModalShown([&] { c.open(qtDialogs); },
                        [&](QWidget& box) {
                            width = box.width();
                            shown = CaptionOnScreen(box, kBoxMarker, errors);
                        });
        ASSERT_TRUE(shown) << "the box and its caption on the screen: " << errors;
        testsupport::SaveScreenshot(shown->bar, std::string("caption-bar-") + c.name + ".png");
        testsupport::SaveScreenshot(reference->bar,
                                    std::string("caption-bar-reference-") + c.name + ".png");
        EXPECT_EQ(shown->ink.width(), reference->ink.width())
            << "the box, " << width << " pixels wide, shows a caption of another width";
        EXPECT_TRUE(shown->ink == reference->ink) << "the box shows another caption";
    }
}

} // namespace
