/*
 * Opens the About box by clicking Button5 on the main form and checks its layout, its scrolling
 * credits, its stored placement and its failures. The fixture installs an application, hand-ticked
 * timers and recording dialogs; OpenAbout runs a test's checks inside the intercepted modal call,
 * because the box is destroyed before the click returns. A tick draws one frame with the current
 * ScrollTop and then lowers it by one, so tests read ScrollTopValue before ticking and the view's
 * picture after. The forms and the seams are process-wide, so one fixture at a time can hold them.
 * The tests at a higher pixel ratio run about_probe as a child process and compare the pictures it
 * writes.
 */
#include "Aboutman.h"

#include "Unit1.h"
#include "boxdrivers.h"
#include "dialogs.h"
#include "forms.h"
#include "graphics.h"
#include "messageflags.h"
#include "pictures.h"
#include "placement.h"
#include "process.h"
#include "recordingdialogs.h"
#include "screenshots.h"
#include "testfiles.h"
#include "windowmanager.h"
#include "windowsaves.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::Form1;
using app::TfrmAboutMan;
using testsupport::HasColour;
using testsupport::ReadStoredPlacement;
using testsupport::RecordingDialogs;
using testsupport::RowHas;
using testsupport::SaveScreenshot;
using testsupport::StoredPlacement;
using testsupport::TempDir;

// The alpha byte is set because QImage::pixel returns FF there for RGB32 images; without it no
// comparison would match. Black is the credits' text, gray their shadow and white the blank view.
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kGray = 0xFF808080u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// System timers that tick when the test says so; once exhausted, none can be
// had.
class ManualTimers : public platform::TimerSeam {
public:
    // Timers go through this object from here until it is destroyed, when the seam is cleared.
    ManualTimers() { platform::SetTimers(this); }
    ~ManualTimers() override { platform::SetTimers(nullptr); }
    // The seam holds this object's address, and a copy's destructor would clear the seam while the
    // first object is still in use.
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;

    int StartTimer(QObject& target, int interval) override {
        if (exhausted) {
            // Zero stands for no timer. Real ids come from the increment below and start at 1, so
            // the two cannot be confused.
            return 0;
        }
        running[++lastId] = {&target, interval};
        return lastId;
    }
    void StopTimer(QObject&, int id) override { running.erase(id); }

    // One tick of every running timer.
    void Tick() {
        // Handling a tick may start or stop timers, which would upset a loop over the live map. A
        // timer started during the round waits for the next Tick.
        const auto now = running;
        for (const auto& [id, timer] : now) {
            // A handler earlier in this round may have stopped this timer, and its target may be
            // gone with it.
            if (running.count(id) != 0) {
                QTimerEvent event(id);
                // sendEvent delivers at once, so the frame is drawn by the time Tick returns,
                // without running the event loop.
                QCoreApplication::sendEvent(timer.target, &event);
            }
        }
    }

    struct Timer {
        QObject* target;
        int interval;
    };
    std::map<int, Timer> running;
    bool exhausted = false;
    int lastId = 0;
};

class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetApplication(&application);
        // In place before a form is created, so that timers the forms start are ticked by hand.
        timers.emplace();
        application.CreateForm(Form1);
        Form1->show();
        Form1->activateWindow();
        // Key clicks and focus checks need an active window; a failure here keeps the test body
        // from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }

    void TearDown() override {
        // The form goes while the application, the timers and the dialogs it may use are still
        // installed; the fixture's members are destroyed after TearDown.
        delete Form1;
        platform::SetApplication(nullptr);
    }

    // Clicks the About button; whileShown runs while the box is shown, and
    // the box is closed after it unless it closed itself.
    void OpenAbout(const std::function<void(TfrmAboutMan&)>& whileShown) {
        // Counted first because one test may open the box several times and earlier displays stay
        // recorded.
        const std::size_t before = dialogs.Of("modal").size();
        // Runs in place of the modal display, nested inside the click below. The locals it
        // captures by reference are therefore still alive.
        dialogs.onModal = [&](QDialog& dialog) {
            auto* box = dynamic_cast<TfrmAboutMan*>(&dialog);
            EXPECT_NE(box, nullptr);
            EXPECT_EQ(app::frmAboutMan, box) << "assigned before it is shown";
            if (box != nullptr) {
                // The recording dialogs run no modal loop of their own here, so the box is shown
                // by hand.
                box->show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                whileShown(*box);
                if (box->isVisible()) {
                    box->Close();
                }
            }
            return int{QDialog::Rejected};
        };
        // Returns after the box has been created, shown through onModal and destroyed, all within
        // the button's click handler.
        QTest::mouseClick(Form1->findChild<QPushButton*>("Button5"), Qt::LeftButton);
        // The handler refers to locals of this call, while dialogs lives as long as the fixture.
        dialogs.onModal = nullptr;
        EXPECT_EQ(dialogs.Of("modal").size(), before + 1) << "shown through the dialog seam";
        EXPECT_EQ(app::frmAboutMan, nullptr) << "destroyed after the modal display";
    }

    // Like Memo below, this gives a reference into the box, valid while whileShown runs and not
    // after OpenAbout returns.
    static platform::TImage& View(TfrmAboutMan& box) {
        return *box.findChild<platform::TImage*>("pbxView");
    }
    static QPlainTextEdit& Memo(TfrmAboutMan& box) {
        return *box.findChild<QPlainTextEdit*>("Memo1");
    }
    // The background picture has a colour table while frames are RGB32, and QImage counts pictures
    // of different formats as unequal. Converting makes a comparison with a frame one of colours.
    static QImage Background(TfrmAboutMan& box) {
        return box.findChild<platform::TImage*>("imgBack")->Picture().convertToFormat(
            QImage::Format_RGB32);
    }
    // Lets the timer tick once and returns the frame it drew.
    QImage Tick(TfrmAboutMan& box) {
        timers->Tick();
        // A deep copy, so that this frame stays as it is while later ticks draw on the view's
        // picture.
        return View(box).Picture().copy();
    }

    // Declared before configEnv, which takes its path; destruction in reverse order restores the
    // variable before the folder goes. Each test thus starts with no stored placement and leaves
    // the user's own settings alone.
    TempDir config;
    testsupport::ScopedEnv configEnv{"XDG_CONFIG_HOME", config.Path()};
    RecordingDialogs dialogs;
    platform::TApplication application{"/usr/bin/vcaredit"};
    // Optional so that SetUp decides when the seam is installed and a test can reset it to get the
    // system's timers back.
    std::optional<ManualTimers> timers;
};

TEST_F(AboutBoxTest, HasTheDesignedLayoutAndCredits) {
    OpenAbout([&](TfrmAboutMan& box) {
        EXPECT_EQ(box.parentWidget(), Form1) << "the main window owns the box";
        EXPECT_EQ(box.windowTitle(), "About...");
        EXPECT_EQ(box.size(), QSize(344, 302));
        EXPECT_EQ(box.minimumSize(), box.maximumSize()) << "the user cannot resize it";
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(box.windowFlags() & Qt::WindowCloseButtonHint);

        struct Case {
            const char* name;
            const char* parent;
            // Relative to the parent named beside it, so a control moved to another parent would
            // land elsewhere with the same numbers.
            QRect geometry;
            bool visible;
        };
        const Case cases[] = {
            {"Panel1", "frmAboutMan", {12, 4, 317, 257}, true},
            {"imgBack", "Panel1", {8, 52, 300, 200}, false},
            {"Image2", "Panel1", {12, 12, 32, 32}, true},
            {"Label1", "Panel1", {112, 20, 87, 15}, true},
            {"pbxView", "Panel1", {8, 52, 300, 200}, true},
            {"Button1", "frmAboutMan", {120, 268, 101, 25}, true},
            {"Memo1", "frmAboutMan", {20, 224, 301, 29}, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto* control = box.findChild<QWidget*>(c.name);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->parentWidget()->objectName().toStdString(), c.parent);
            EXPECT_EQ(control->geometry(), c.geometry);
            EXPECT_EQ(control->isVisible(), c.visible);
        }
        auto* label = box.findChild<QLabel*>("Label1");
        EXPECT_EQ(label->text(), "Ａｂｏｕｔ 情報");
        EXPECT_EQ(label->font().family(), "ＭＳ Ｐゴシック");
        EXPECT_EQ(label->font().pixelSize(), 15);
        EXPECT_TRUE(label->font().bold() && label->font().italic());
        auto* ok = box.findChild<QPushButton*>("Button1");
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_EQ(box.focusWidget(), ok) << "the OK button holds the focus";
        EXPECT_EQ(Memo(box).font().family(), "ＭＳ ゴシック");
        EXPECT_EQ(Memo(box).font().pixelSize(), 15);
        EXPECT_TRUE(Memo(box).font().italic());
        EXPECT_FALSE(Memo(box).font().bold());

        // Lines 17 and 18 are the notice of authorship; every other line is
        // as listed, leading spaces included.
        std::map<int, std::string> credits = {
            {11, "            Velcaro"},
            {13, "          改造プログラム"},
            {15, "           Version 1.00"},
        };
        QTextDocument& lines = *Memo(box).document();
        ASSERT_EQ(lines.blockCount(), 21);
        for (int i = 0; i < 21; ++i) {
            SCOPED_TRACE(i);
            const std::string line = lines.findBlockByNumber(i).text().toStdString();
            if (i == 17 || i == 18) {
                EXPECT_FALSE(line.empty());
            } else {
                // For a line not in the map, operator[] inserts an empty string, so every unlisted
                // line is required to be blank. This is why credits is not const.
                EXPECT_EQ(line, credits[i]);
            }
        }

        // Every line fits in the view, shadow included.
        const QFontMetrics metrics(View(box).Canvas().Font().ToQFont());
        for (int i = 0; i < 21; ++i) {
            const QString line = lines.findBlockByNumber(i).text();
            // Text starts at x = 20 and its shadow lies 3 pixels further right, hence 23. In a
            // view 300 wide this leaves 277 pixels for a line.
            EXPECT_LE(23 + metrics.horizontalAdvance(line), 300) << "line " << i;
        }

        // The view's font comes from the memo's: 15 pixels are 11 points, and
        // 11 points are 15 pixels again; only italic is added.
        platform::TCanvas& view = View(box).Canvas();
        EXPECT_EQ(view.Font().Name(), "ＭＳ ゴシック");
        // At 96 dots per inch, 15 pixels are 15 * 72 / 96 = 11.25 points, taken as 11; back again,
        // 11 * 96 / 72 = 14.67 pixels round to 15.
        EXPECT_EQ(view.Font().Size(), 11);
        // A negative height counts the characters alone, without the leading above them.
        EXPECT_EQ(view.Font().Height(), -15);
        EXPECT_EQ(view.Font().Style(), platform::fsItalic);
        // With a clear brush the text is drawn without a filled box behind it, so the background
        // shows between the letters.
        EXPECT_EQ(view.Brush().Style(), platform::TBrushStyle::bsClear);

        auto* timer = box.findChild<platform::TTimer*>("Timer1");
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->Interval(), 100u);
        EXPECT_TRUE(timer->Enabled());
        EXPECT_EQ(timers->running.size(), 1u) << "the timer runs from the creation on";

        for (int i = 0; i < 150; ++i) {
            timers->Tick();
        }
        QCoreApplication::processEvents();
        SaveScreenshot(box.grab().toImage(), "about-box.png");
    });
}

TEST_F(AboutBoxTest, AssistiveToolsReadADialogWithItsCreditsAsOneText) {
    OpenAbout([&](TfrmAboutMan& box) {
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&box);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->role(), QAccessible::Dialog);
        EXPECT_EQ(dialog->text(QAccessible::Name), "About...");
        // The credits are painted into a picture, so a screen reader can get their words from this
        // interface alone.
        QAccessibleInterface* credits = QAccessible::queryAccessibleInterface(&View(box));
        ASSERT_NE(credits, nullptr);
        EXPECT_EQ(credits->role(), QAccessible::StaticText);
        EXPECT_EQ(credits->text(QAccessible::Name).toStdString(),
                  "Velcaro\n改造プログラム\nVersion 1.00\nCopyright (C) vcaredit 開発者一同\n"
                  "All rights reserved.")
            << "the lines with text, without the spaces that place them";
        QAccessibleInterface* picture =
            QAccessible::queryAccessibleInterface(box.findChild<platform::TImage*>("Image2"));
        ASSERT_NE(picture, nullptr);
        EXPECT_NE(picture->role(), QAccessible::StaticText) << "a picture shows no text";

        // Spaces at both ends of a line and a blank line between: both have to be gone from the
        // name below.
        Memo(box).setPlainText(QStringLiteral("  Velcaro\n\n ｸﾚｼﾞｯﾄ  "));
        // The same interface object is asked again, so its name has to follow the memo and not
        // stay as first read.
        EXPECT_EQ(credits->text(QAccessible::Name).toStdString(), "Velcaro\nｸﾚｼﾞｯﾄ")
            << "read again when the credits change";
    });
}

TEST_F(AboutBoxTest, PicturesAreUncompressedBitmapsOfTheirColourDepth) {
    struct Case {
        const char* file;
        const char* control;
        int width;
        int height;
        int bitsPerPixel;
        int colours;
    };
    const Case cases[] = {
        {":/about/aboutback.bmp", "imgBack", 300, 200, 8, 256},
        {":/about/aboutimage.bmp", "Image2", 32, 32, 4, 16},
    };
    OpenAbout([&](TfrmAboutMan& box) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            QFile file(QString::fromLatin1(c.file));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // The file header takes 14 bytes and the info header 40; every field read below lies
            // within these 54.
            ASSERT_GE(bytes.size(), 54);
            // Reads a little-endian number from its highest byte down: 300 is stored as 2C 01 00
            // 00 and builds up as 0, 0, 1, 256 + 44. The cast to an unsigned byte keeps a value
            // above 7F from setting all higher bits.
            const auto le = [&](int at, int size) {
                std::int64_t value = 0;
                for (int i = size - 1; i >= 0; --i) {
                    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
                }
                return value;
            };
            EXPECT_EQ(bytes.left(2), "BM");
            EXPECT_EQ(le(14, 4), 40) << "BITMAPINFOHEADER";
            EXPECT_EQ(le(18, 4), c.width);
            EXPECT_EQ(le(22, 4), c.height) << "rows bottom-up";
            EXPECT_EQ(le(28, 2), c.bitsPerPixel);
            EXPECT_EQ(le(30, 4), 0) << "BI_RGB: uncompressed";
            EXPECT_EQ(le(46, 4), c.colours) << "colours in the table";
            // Bitmap rows are padded to whole groups of 32 bits. For 300 pixels of 8 bits, (2400 +
            // 31) / 32 = 75 groups make 300 bytes; for 32 pixels of 4 bits, 159 / 32 = 4 groups
            // make 16.
            const int rowBytes = (c.width * c.bitsPerPixel + 31) / 32 * 4;
            // The field at offset 10 says where the pixels begin, so the file has to end exactly
            // with its last row.
            EXPECT_EQ(bytes.size(), le(10, 4) + static_cast<qsizetype>(rowBytes) * c.height);

            const QImage& picture = box.findChild<platform::TImage*>(c.control)->Picture();
            EXPECT_EQ(picture.size(), QSize(c.width, c.height));
            // The colour table must survive loading; a picture converted to true colour would
            // report 0 here.
            EXPECT_EQ(picture.colorCount(), c.colours);
        }
        // The frames below tell text from background by colour.
        const QImage background = Background(box);
        EXPECT_FALSE(HasColour(background, kBlack));
        EXPECT_FALSE(HasColour(background, kGray));
    });
}

TEST_F(AboutBoxTest, FramesScrollLineElevenInFromTheBottom) {
    OpenAbout([&](TfrmAboutMan& box) {
        const QImage background = Background(box);
        // The search below takes black for text and gray for shadow, which would mean nothing if
        // the background held either colour.
        ASSERT_FALSE(HasColour(background, kBlack));
        ASSERT_FALSE(HasColour(background, kGray));
        const QImage blank = View(box).Picture().copy();
        EXPECT_EQ(blank.size(), QSize(300, 200));
        EXPECT_FALSE(HasColour(blank, kBlack)) << "blank until the first tick";
        EXPECT_TRUE(RowHas(blank, 0, kWhite));

        // Line 11 drawn alone in black at (20, 0) on a blank picture: its ink,
        // and how far below the top of its character cell the ink begins.
        const std::string line11 = Memo(box).document()->findBlockByNumber(11).text().toStdString();
        // As wide as the view, so that x is the same in both pictures, and high enough for the
        // character cell with the shadow 3 rows lower.
        QImage alone(300, 35, QImage::Format_RGB32);
        alone.fill(Qt::white);
        platform::TCanvas probe(alone);
        // The view's own font gives the same glyphs, so the frame can later be compared with this
        // picture pixel by pixel.
        probe.Font() = View(box).Canvas().Font();
        probe.Font().SetColor(platform::clBlack);
        platform::SetBkMode(probe.Handle(), platform::TRANSPARENT);
        probe.TextOut(20, 0, line11);
        int ink = 0;
        while (ink < alone.height() && !RowHas(alone, ink, kBlack)) {
            ++ink;
        }
        // Without any black the loop would have run to 35, and the sums below would rest on a line
        // that was never drawn.
        ASSERT_LT(ink, 15);

        // Line 11's cell reaches the bottom row (199) with ScrollTop -10, its
        // shadow's 3 pixels lower with -13; the ink shows ink rows later.
        std::optional<int> textFrom;
        std::optional<int> shadowFrom;
        QImage whole;
        // The count includes 100, so the frame left in whole is the one drawn with -100.
        for (int n = 0; n <= 100; ++n) {
            // Read before the tick, because the tick draws with this value and then moves on to
            // the next.
            const int drawnWith = box.ScrollTopValue();
            const QImage frame = Tick(box);
            if (n == 0) {
                EXPECT_EQ(drawnWith, 0);
                EXPECT_EQ(frame, background) << "the first frame is the background alone";
                SaveScreenshot(frame, "about-frame-0.png");
            }
            // Keeps the first hit alone; once the line has entered, its black goes on crossing the
            // bottom row for several frames.
            if (!textFrom && RowHas(frame, 199, kBlack)) {
                textFrom = drawnWith;
            }
            if (!shadowFrom && RowHas(frame, 199, kGray)) {
                shadowFrom = drawnWith;
            }
            if (n == 30) {
                SaveScreenshot(frame, "about-frame-30.png");
            }
            whole = frame;
        }
        ASSERT_TRUE(textFrom && shadowFrom);
        // At ScrollTop s the cell's top is at 209 + s and its ink starts at 209 + s + ink. That
        // equals 199 when s is -10 - ink: with ink 2, at -12. The shadow starts 3 rows lower and
        // so enters 3 frames later, at -15.
        EXPECT_EQ(*textFrom, -10 - ink);
        EXPECT_EQ(*shadowFrom, -13 - ink);

        // Drawn with -100, line 11's cell lies at y = 109: the frame there is
        // the background, then the gray ink 3 pixels right and down, then the
        // black ink over it.
        const int top = 109;
        // Counted and checked once at the end, since a shifted line could otherwise report
        // thousands of the 10500 pixels one by one.
        int wrong = 0;
        for (int y = 0; y < alone.height(); ++y) {
            for (int x = 0; x < alone.width(); ++x) {
                QRgb expected = background.pixel(x, top + y);
                // The shadow at (x, y) comes from the ink at (x - 3, y - 3); the bounds keep that
                // lookup inside the picture.
                if (x >= 3 && y >= 3 && alone.pixel(x - 3, y - 3) == kBlack) {
                    expected = kGray;
                }
                // Tested after the shadow, so that black wins where both fall on one pixel, as it
                // does when text is drawn last.
                if (alone.pixel(x, y) == kBlack) {
                    expected = kBlack;
                }
                wrong += whole.pixel(x, top + y) == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels of line 11 and its shadow out of place";
    });
}

TEST_F(AboutBoxTest, OneCycleHasFourHundredFrames) {
    OpenAbout([&](TfrmAboutMan& box) {
        const QImage background = Background(box);
        std::vector<int> drawnWith;
        QImage first;
        QImage last;
        for (int n = 0; n < 400; ++n) {
            // Frame n should be drawn with -n; the values are gathered here and compared after the
            // loop, so that one slip gives one failure and not hundreds.
            drawnWith.push_back(box.ScrollTopValue());
            const QImage frame = Tick(box);
            if (n == 0) {
                first = frame;
            }
            if (n == 100 || n == 250) {
                SaveScreenshot(frame, "about-frame-" + std::to_string(n) + ".png");
            }
            last = frame;
        }
        int mismatches = 0;
        for (int n = 0; n < 400; ++n) {
            mismatches += drawnWith[static_cast<std::size_t>(n)] == -n ? 0 : 1;
        }
        EXPECT_EQ(mismatches, 0) << "frames drawn with ScrollTop 0 down to -399";
        EXPECT_EQ(box.ScrollTopValue(), 0) << "back to 0 after the frame at -399";
        EXPECT_EQ(last, background) << "line 18 has left the view";
        // This is tick 401. It has to repeat frame 0 in full, so nothing of the finished cycle may
        // remain in the picture.
        EXPECT_EQ(Tick(box), first) << "the next cycle starts as the first";
        EXPECT_EQ(box.ScrollTopValue(), -1);
    });
}

TEST_F(AboutBoxTest, WithoutCreditsEveryFrameIsTheBackground) {
    OpenAbout([&](TfrmAboutMan& box) {
        Memo(box).clear();
        const QImage background = Background(box);
        // With credits, three ticks would bring ScrollTop to -3; without lines it has to be back
        // at 0 after each of them.
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Tick(box), background);
            EXPECT_EQ(box.ScrollTopValue(), 0);
        }
    });
}

TEST_F(AboutBoxTest, CreditsChangedWhileScrollingAreDrawnFromTheNextTick) {
    OpenAbout([&](TfrmAboutMan& box) {
        const QImage background = Background(box);
        // The credits open with blank lines; a line of ink from the top.
        Memo(box).setPlainText(QStringLiteral("Velcaro\nｸﾚｼﾞｯﾄ"));
        for (int n = 0; n < 5; ++n) {
            Tick(box);
        }
        // Being in mid-cycle matters: the clearing below has to bring ScrollTop from -5 back to 0,
        // not merely leave it there.
        ASSERT_EQ(box.ScrollTopValue(), -5);
        ASSERT_TRUE(HasColour(View(box).Picture(), kBlack));
        Memo(box).clear();
        EXPECT_EQ(Tick(box), background) << "no line is left of the credits";
        EXPECT_EQ(box.ScrollTopValue(), 0);
        Memo(box).setPlainText(QStringLiteral("ｸﾚｼﾞｯﾄ"));
        EXPECT_TRUE(HasColour(Tick(box), kBlack)) << "the new line is drawn";
        // New credits start their own cycle at 0: the tick above drew with 0 and moved on to -1.
        EXPECT_EQ(box.ScrollTopValue(), -1);
    });
}

TEST_F(AboutBoxTest, ViewShowsTheLastCompleteFrame) {
    OpenAbout([&](TfrmAboutMan& box) {
        for (int n = 0; n < 40; ++n) {
            timers->Tick();
        }
        QCoreApplication::processEvents();
        // The grab goes through the widget's own painting, whereas Picture is the frame as the
        // timer drew it. The conversion gives both one format, without which they could not
        // compare equal.
        EXPECT_EQ(View(box).grab().toImage().convertToFormat(QImage::Format_RGB32),
                  View(box).Picture());
    });
}

TEST_F(AboutBoxTest, TheWindowOnScreenIsTheBoxPaintedWhole) {
    OpenAbout([&](TfrmAboutMan& box) {
        for (int n = 0; n < 60; ++n) {
            timers->Tick();
            QCoreApplication::processEvents(); // each frame painted and flushed
        }
        // What the screen holds of the window, painted frame by frame, is
        // what painting the whole box afresh gives: the view's frame inside
        // its rectangle, the panel and the box around it.
        const QImage shown =
            box.screen()->grabWindow(box.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_EQ(shown, whole);
        // The view sits inside Panel1, so its corner is mapped to the box's coordinates before the
        // same rectangle is cut out of the window.
        const QRect view(View(box).mapTo(&box, QPoint(0, 0)), View(box).size());
        EXPECT_EQ(shown.copy(view), View(box).Picture());
        SaveScreenshot(shown, "about-shown.png");
    });
}

TEST_F(AboutBoxTest, EveryClickMakesAFreshBoxStartingAtZero) {
    OpenAbout([&](TfrmAboutMan& box) {
        for (int n = 0; n < 5; ++n) {
            timers->Tick();
        }
        EXPECT_EQ(box.ScrollTopValue(), -5);
    });
    // Checked after OpenAbout has returned, when the box is gone; a timer left running would tick
    // into a destroyed object.
    EXPECT_TRUE(timers->running.empty()) << "the destroyed box's timer is stopped";
    OpenAbout([&](TfrmAboutMan& box) {
        EXPECT_EQ(box.ScrollTopValue(), 0);
        EXPECT_EQ(Tick(box), Background(box));
        EXPECT_EQ(box.ScrollTopValue(), -1);
    });
}

TEST_F(AboutBoxTest, OpensCentredWithoutAStoredPlacement) {
    OpenAbout([&](TfrmAboutMan& box) {
        const QRect area = box.screen()->availableGeometry();
        EXPECT_EQ(box.Position(), platform::TPosition::poScreenCenter);
        const int centreX = box.Left() + box.Width() / 2;
        const int centreY = box.Top() + box.Height() / 2;
        // Halving odd sizes in whole pixels can put either centre off by one, hence the tolerance.
        EXPECT_NEAR(centreX, area.center().x(), 1);
        EXPECT_NEAR(centreY, area.center().y(), 1);
    });
}

TEST_F(AboutBoxTest, EveryWayOfClosingSavesThePlacementAndTheNextBoxOpensThere) {
    struct Case {
        const char* way;
        std::function<void(TfrmAboutMan&)> close;
    };
    const auto key = [](Qt::Key k) {
        // The key is captured by value because the returned function runs long after this call has
        // ended.
        return [k](TfrmAboutMan& box) { QTest::keyClick(box.focusWidget(), k); };
    };
    const Case cases[] = {
        {"OK button",
         [](TfrmAboutMan& box) {
             QTest::mouseClick(box.findChild<QPushButton*>("Button1"), Qt::LeftButton);
         }},
        {"Enter", key(Qt::Key_Return)},
        {"keypad Enter",
         [](TfrmAboutMan& box) {
             QTest::keyClick(box.focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
         }},
        {"Space", key(Qt::Key_Space)},
        {"close box", [](TfrmAboutMan& box) { box.close(); }},
    };
    int shift = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // A new place for each way, (100, 80), then (110, 100), then (120, 120) and so on, so that
        // a placement saved by an earlier case cannot pass for this one's.
        const QPoint place(100 + shift, 80 + 2 * shift);
        shift += 10;
        QSize outer;
        OpenAbout([&](TfrmAboutMan& box) {
            box.move(place);
            // Measured while the box is still shown, to compare with what closing it stores.
            outer = QSize(box.Width(), box.Height());
            c.close(box);
            // Checked here because OpenAbout closes a box that is still visible, and that would
            // save the placement even if this way of closing had failed.
            EXPECT_FALSE(box.isVisible());
        });
        const StoredPlacement stored = ReadStoredPlacement(app::kAboutBoxSubkey);
        EXPECT_TRUE(stored.restored);
        EXPECT_EQ(QPoint(stored.left, stored.top), place);
        EXPECT_EQ(QSize(stored.width, stored.height), outer) << "frame included";
        OpenAbout([&](TfrmAboutMan& box) {
            EXPECT_EQ(box.Position(), platform::TPosition::poDesigned);
            EXPECT_EQ(QPoint(box.Left(), box.Top()), place);
            EXPECT_EQ(QSize(box.Width(), box.Height()), outer);
            // The stored size includes the frame. Restoring it must not turn it into the client
            // size, or the box would grow each time it is opened.
            EXPECT_EQ(box.size(), QSize(344, 302));
        });
    }
}

TEST_F(AboutBoxTest, EscapeDoesNotClose) {
    OpenAbout([&](TfrmAboutMan& box) {
        // A plain QDialog rejects itself on Escape, so the box has to keep the key from having
        // that effect.
        QTest::keyClick(box.focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(box.isVisible());
        // Read while the box is still open, since OpenAbout closes it afterwards and that does
        // save a placement.
        EXPECT_FALSE(ReadStoredPlacement(app::kAboutBoxSubkey).restored)
            << "nothing closed, nothing saved";
    });
}

TEST_F(AboutBoxTest, WithoutATimerTheFailureIsShownAndTheBoxShownBlank) {
    // Set before the click, so that the request made while the box is created gets 0 and fails.
    timers->exhausted = true;
    OpenAbout([&](TfrmAboutMan& box) {
        // The message is already recorded when the modal display begins, so the failure is
        // reported during creation and does not stop the box from being shown.
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        const auto shown = dialogs.Of("box")[0];
        EXPECT_EQ(shown.text, "ﾀｲﾏｰを取得できません.");
        EXPECT_EQ(shown.caption, "Vcaredit");
        EXPECT_EQ(shown.flags, platform::MB_OK | platform::MB_ICONERROR);
        EXPECT_TRUE(box.isVisible()) << "the box is shown all the same";
        EXPECT_EQ(View(box).Canvas().Font().Height(), -15) << "the steps before ran";
        EXPECT_TRUE(timers->running.empty()) << "no timer, so no tick";
        QImage white(300, 200, QImage::Format_RGB32);
        white.fill(Qt::white);
        EXPECT_EQ(View(box).Picture(), white) << "the view stays blank";
        EXPECT_EQ(box.ScrollTopValue(), 0);
    });
}

TEST_F(AboutBoxTest, AFailedTickIsShownAndTheNextDrawsTheWholeFrame) {
    QImage expected;
    OpenAbout([&](TfrmAboutMan& box) {
        // An undisturbed box supplies the fortieth frame, drawn with -39, as the model for the
        // retry below.
        for (int n = 0; n < 40; ++n) {
            expected = Tick(box);
        }
    });
    OpenAbout([&](TfrmAboutMan& box) {
        for (int n = 0; n < 39; ++n) {
            timers->Tick();
        }
        const QImage before = View(box).Picture().copy();
        {
            // Another painter holds the view's picture: the tick cannot draw.
            QPainter holder(&View(box).Picture());
            timers->Tick();
        }
        ASSERT_EQ(dialogs.Of("box").size(), 1u);
        EXPECT_EQ(dialogs.Of("box")[0].text, "ｷｬﾝﾊﾞｽに描画できません.");
        EXPECT_EQ(dialogs.Of("box")[0].flags, platform::MB_OK | platform::MB_ICONERROR);
        // After 39 good ticks ScrollTop is -39. Had the failed tick lowered it, the retry would
        // draw the forty-first frame and a step of the scroll would be lost.
        EXPECT_EQ(box.ScrollTopValue(), -39) << "the failed frame moved nothing";
        EXPECT_EQ(View(box).Picture(), before);
        EXPECT_EQ(Tick(box), expected);
        EXPECT_EQ(box.ScrollTopValue(), -40);
    });
}

TEST_F(AboutBoxTest, SystemTimerTicksEveryHundredMilliseconds) {
    // Destroying the manual timers clears the seam, so the box opened below runs on the system's
    // timer. The fixture's Tick must not be called in this test any more, because timers is empty.
    timers.reset();
    OpenAbout([&](TfrmAboutMan& box) {
        // The clock starts at a tick, not at the exposure: the timer runs
        // from the box's creation, so ticks may come before it is exposed.
        const int shownAt = box.ScrollTopValue();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.ScrollTopValue() != shownAt; }, 5000));
        QElapsedTimer clock;
        clock.start();
        const int firstTick = box.ScrollTopValue();
        // ScrollTop falls by one each tick, so three lower means three further ticks. The wait
        // runs the event loop, which delivers them.
        EXPECT_TRUE(QTest::qWaitFor([&] { return box.ScrollTopValue() <= firstTick - 3; }, 5000));
        // Three intervals of 100 ms make about 300; the lower limit leaves room for a timer that
        // fires a little early. Late ticks on a busy machine are tolerated up to the timeout
        // above.
        EXPECT_GE(clock.elapsed(), 250);
    });
}

TEST_F(AboutBoxTest, RealModalDisplayEndsWhenTheBoxCloses) {
    // Without the recording dialogs the box runs a real modal loop, and the click below does not
    // return until that loop ends.
    platform::SetDialogs(nullptr);
    bool escapeKeptItOpen = false;
    // Queued before the click, because no code after it runs while the box is open. The box's own
    // event loop picks this up.
    QTimer::singleShot(0, Form1, [&] {
        QWidget* box = app::frmAboutMan;
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        QTest::keyClick(box->focusWidget(), Qt::Key_Escape);
        // Noted here and checked after the display, when the dialogs are installed again.
        escapeKeptItOpen = box->isVisible();
        QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    });
    // Should the box not close, this ends the display all the same.
    QTimer::singleShot(10000, Form1, [] {
        // Normally the box has closed long before and the pointer is null. Form1 is the timer's
        // context, so deleting it in TearDown cancels the call if it is still pending.
        if (app::frmAboutMan != nullptr) {
            app::frmAboutMan->hide();
        }
    });
    QTest::mouseClick(Form1->findChild<QPushButton*>("Button5"), Qt::LeftButton);
    platform::SetDialogs(&dialogs);
    EXPECT_TRUE(escapeKeptItOpen);
    EXPECT_EQ(app::frmAboutMan, nullptr);
    EXPECT_TRUE(ReadStoredPlacement(app::kAboutBoxSubkey).restored)
        << "closing by Enter saved the placement";
}

// Some window managers offer minimise on any window (openbox does), and a
// minimised modal box would hide the whole program with it.
TEST_F(AboutBoxTest, AMinimisedBoxComesBackAtOnceAndIsReachable) {
    const testsupport::MinimisedBox box = testsupport::MinimiseBoxOpenedBy(
        "Button5", [] { return static_cast<QWidget*>(app::frmAboutMan); }, dialogs);
    testsupport::ExpectReachable(box, *Form1);
    RecordProperty("allowed_actions", box.actions.value_or("no window manager"));
}

// ---------------------------------------------------------------------------
// At a device pixel ratio above 1

// The box as about_probe shows it after 150 ticks, in a process of its own
// whose application starts with the environment as the caller set it.
struct ScaledGrab {
    // Converted to RGB32, so that its pixels compare directly with the colour constants. At ratio
    // 2 it has twice the view's scale in each direction.
    QImage image; // in device pixels
    QRect view;   // the credits view in the box, in logical pixels
    double ratio = 0;
};

std::optional<ScaledGrab> GrabAbout(const TempDir& folder, const std::string& name,
                                    const std::vector<std::string>& more, std::string& errors) {
    const std::string file = folder.File(name + ".png");
    // All grabs use 150 ticks, so they show the same scroll position and can be compared with each
    // other. The values in more follow as further arguments, such as the number of a screen.
    std::vector<std::string> args{file, "150"};
    args.insert(args.end(), more.begin(), more.end());
    testsupport::Process probe(ABOUT_PROBE_PATH, args);
    const std::optional<int> code = probe.Wait(std::chrono::seconds(60));
    errors = probe.Errors();
    ScaledGrab grab;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // An empty code compares unequal to 0, so a probe with no exit code counts as failed like one
    // that ended with an error. All five numbers must be read as well, or the view and the ratio
    // could not be relied on.
    if (code != 0 || std::sscanf(probe.Output().c_str(), "view:%d,%d,%d,%d\nratio:%lf", &x, &y,
                                 &width, &height, &grab.ratio) != 5) {
        return std::nullopt;
    }
    grab.view = QRect(x, y, width, height);
    grab.image = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    return grab;
}

std::optional<ScaledGrab> GrabAtScale(const TempDir& folder, const std::string& scale,
                                      std::string& errors) {
    // The child takes its environment from this process, so the variable has to stay set until
    // GrabAbout has returned; leaving the function puts it back.
    const testsupport::ScopedEnv scaleEnv("QT_SCALE_FACTOR", scale);
    // The scale is part of the file name, so that grabs in one folder do not overwrite each other.
    return GrabAbout(folder, "about-at-" + scale, {}, errors);
}

// The 2x2 blocks of image (at device pixels, starting at an even corner)
// within area that are not all of one colour: detail a pixel-doubled picture
// cannot hold.
int BlocksOfMoreThanOneColour(const QImage& image, const QRect& area) {
    int blocks = 0;
    // The + 1 keeps the block's second row inside area, as the inner loop does for columns; an odd
    // row or column at the end is left out.
    for (int y = area.top(); y + 1 <= area.bottom(); y += 2) {
        for (int x = area.left(); x + 1 <= area.right(); x += 2) {
            const QRgb corner = image.pixel(x, y);
            // One differing pixel of the four is enough, and the block counts once however many
            // differ.
            if (image.pixel(x + 1, y) != corner || image.pixel(x, y + 1) != corner ||
                image.pixel(x + 1, y + 1) != corner) {
                ++blocks;
            }
        }
    }
    return blocks;
}

// A credit line's black ink in logical pixels: its rows and columns.
struct InkBand {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The bands of rows holding black ink within area (logical pixels) of an
// image at ratio.
std::vector<InkBand> BlackBands(const QImage& image, const QRect& area, int ratio) {
    std::vector<InkBand> bands;
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // -1 stands for a row without ink, since column 0 may be a real hit.
        int left = -1;
        int right = -1;
        // A logical row covers ratio rows of device pixels, and one black pixel among them marks
        // it as inked.
        for (int dy = 0; dy < ratio; ++dy) {
            for (int dx = 0; dx < area.width() * ratio; ++dx) {
                if (image.pixel(area.left() * ratio + dx, y * ratio + dy) == kBlack) {
                    // Back to logical columns: with the area at 20 and ratio 2, device offset 7
                    // gives 20 + 3 = 23.
                    const int logical = area.left() + dx / ratio;
                    left = left < 0 ? logical : std::min(left, logical);
                    right = std::max(right, logical);
                }
            }
        }
        // A row without ink ends the band. With ink in rows 5 to 7 and in row 9, the result is two
        // bands, 5 to 7 and 9 to 9.
        if (left < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) {
            bands.push_back({y, y, left, right});
            inBand = true;
        }
        InkBand& band = bands.back();
        band.bottom = y;
        // The band is as wide as its widest reach over all its rows, so a line of credits gets one
        // box around its ink.
        band.left = std::min(band.left, left);
        band.right = std::max(band.right, right);
    }
    return bands;
}

// At twice the resolution the credits are drawn at the screen's resolution:
// sharper than the box at 1x pixel-doubled, and in the same places.
class AboutBoxAtScaleTest : public ::testing::Test {
protected:
    TempDir folder;
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", folder.Path()};
    testsupport::ScopedEnv platformEnv{"QT_QPA_PLATFORM", "offscreen"};
    // Removes a scale set in the environment of the test run, which would otherwise reach the
    // probe that is started without one of its own.
    testsupport::ScopedEnv noScale{"QT_SCALE_FACTOR", std::nullopt};
    std::string errors;
};

TEST_F(AboutBoxAtScaleTest, AtTwiceTheResolutionTheCreditsAreSharperInTheSamePlaces) {
    const std::optional<ScaledGrab> one = GrabAtScale(folder, "1", errors);
    ASSERT_TRUE(one) << errors;
    const std::optional<ScaledGrab> two = GrabAtScale(folder, "2", errors);
    ASSERT_TRUE(two) << errors;
    SaveScreenshot(one->image, "about-box-at-1x.png");
    SaveScreenshot(two->image, "about-box-at-2x.png");
    ASSERT_EQ(one->ratio, 1.0);
    ASSERT_EQ(two->ratio, 2.0);
    EXPECT_EQ(two->view, one->view) << "the layout is the same in logical pixels";
    ASSERT_EQ(two->image.size(), one->image.size() * 2);

    const QRect view1 = one->view;
    // The view is given in logical pixels. Doubling its corner also makes it even, as the count of
    // blocks requires.
    const QRect view2(view1.topLeft() * 2, view1.size() * 2);
    // The fast transformation repeats each pixel as a 2x2 block without blending, which is how a
    // plain enlargement of the 1x box would look.
    const QImage doubled =
        one->image.scaled(one->image.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The enlargement must score 0, or the detail counted in the real 2x picture would prove
    // nothing.
    ASSERT_EQ(BlocksOfMoreThanOneColour(doubled, view2), 0) << "the measure of detail";
    int textPixels = 0;
    for (int y = view1.top(); y <= view1.bottom(); ++y) {
        for (int x = view1.left(); x <= view1.right(); ++x) {
            const QRgb pixel = one->image.pixel(x, y);
            textPixels += pixel == kBlack || pixel == kGray ? 1 : 0;
        }
    }
    // Without text the threshold below would be 0 and any picture would pass.
    ASSERT_GT(textPixels, 1000) << "credits are shown at 1x";
    // The edges of every character at 2x split blocks the doubled 1x keeps
    // whole; the background, a bitmap at 1x, may stay pixel-doubled.
    const int detail = BlocksOfMoreThanOneColour(two->image, view2);
    RecordProperty("detail_blocks_at_2x", detail);
    RecordProperty("text_pixels_at_1x", textPixels);
    // The threshold grows with the amount of text: 1200 text pixels at 1x ask for at least 600
    // mixed blocks at 2x.
    EXPECT_GE(detail, textPixels / 2) << "the credits at 2x are the 1x picture scaled up";

    const std::vector<InkBand> bands1 = BlackBands(one->image, view1, 1);
    // The area stays in logical pixels and the ratio does the conversion, so both sets of bands
    // can be compared number by number.
    const std::vector<InkBand> bands2 = BlackBands(two->image, view1, 2);
    ASSERT_GE(bands1.size(), 3u);
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(bands2.size(), bands1.size()) << "the same lines of credits";
    for (std::size_t i = 0; i < bands1.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        // Glyphs drawn at twice the size may begin or end half a logical pixel away from the 1x
        // ones, so one pixel of difference is allowed on each side.
        EXPECT_NEAR(bands2[i].top, bands1[i].top, 1);
        EXPECT_NEAR(bands2[i].bottom, bands1[i].bottom, 1);
        EXPECT_NEAR(bands2[i].left, bands1[i].left, 1);
        EXPECT_NEAR(bands2[i].right, bands1[i].right, 1);
    }
}

// A box moved to a screen of another ratio draws its credits at that
// screen's resolution from the next tick on.
TEST_F(AboutBoxAtScaleTest, MovedToAScreenOfTwiceTheResolutionTheCreditsFollow) {
    // The model for comparison: a box that had the ratio 2 from its start.
    const std::optional<ScaledGrab> two = GrabAtScale(folder, "2", errors);
    ASSERT_TRUE(two) << errors;
    {
        // Two screens side by side, the second at twice the resolution; the
        // box opens on the first.
        std::ofstream(folder.File("screens.json"))
            << R"({"screens": [{"name": "one", "x": 0, "y": 0, "width": 1024, "height": 768,)"
               R"( "logicalDpi": 96, "dpr": 1}, {"name": "two", "x": 1024, "y": 0,)"
               R"( "width": 1024, "height": 768, "logicalDpi": 96, "dpr": 2}]})";
    }
    // Replaces the fixture's plain offscreen value for the rest of this test. The file is complete
    // by now, as the temporary stream above closed it at the end of its statement.
    const testsupport::ScopedEnv screens("QT_QPA_PLATFORM",
                                         "offscreen:configfile=" + folder.File("screens.json"));
    // Screen 1 is the second one, counting from 0. The probe moves the box there after 75 of the
    // 150 ticks, so the frames that follow have to be drawn at the new ratio.
    const std::optional<ScaledGrab> moved = GrabAbout(folder, "about-moved", {"1"}, errors);
    ASSERT_TRUE(moved) << errors;
    SaveScreenshot(moved->image, "about-box-moved-to-2x.png");
    ASSERT_EQ(moved->ratio, 2.0);
    ASSERT_EQ(moved->view, two->view);
    const QRect view2(two->view.topLeft() * 2, two->view.size() * 2);
    // Both boxes have had 150 ticks and so stand at the same scroll position, which lets the views
    // be compared pixel for pixel.
    EXPECT_TRUE(moved->image.copy(view2) == two->image.copy(view2))
        << "the credits as a box opened at that resolution draws them";
}

} // namespace
