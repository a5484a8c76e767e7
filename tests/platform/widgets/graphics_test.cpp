/*
 * Draws through platform::TCanvas into QImages and checks the pixels that come out, against fixed
 * colours, against the slant of a stroke, or against the same drawing done directly with QPainter.
 * Where whole pictures are compared, the canvas is released first, so that its painter has
 * finished with the image. One test needs no picture and checks only font unit conversion, another
 * checks the mode a bare device context reports. The last test goes through a real window instead:
 * it shows an image control, grabs the screen and works out for each pixel whether picture or
 * parent should be seen.
 */
#include "graphics.h"

#include "pictures.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using testsupport::HasColour;

// The alpha byte has to be FF: QImage::pixel reports RGB32 pixels as opaque, and the tests compare
// the whole value.
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// The drawing surface the About box draws on.

TEST(DrawingSurfaceTest, BackgroundModeDecidesWhetherTextCellsAreFilled) {
    struct Case {
        const char* name;
        int mode;
        bool filled;
    };
    const Case cases[] = {{"OPAQUE", platform::OPAQUE, true},
                          {"TRANSPARENT", platform::TRANSPARENT, false}};
    // Differs from both the white brush and the black ink, so a pixel tells whether it was left
    // alone, filled or drawn on.
    constexpr QRgb kPaper = 0xFF10C020u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(kPaper);
        platform::TCanvas canvas(picture);
        canvas.Font().SetName("ＭＳ ゴシック");
        canvas.Font().SetHeight(-15);
        canvas.Brush().SetColor(platform::clWhite);
        // The call returns the mode it replaces. A new canvas starts out opaque, so both cases
        // expect OPAQUE here whichever mode they set.
        EXPECT_EQ(platform::SetBkMode(canvas.Handle(), c.mode), platform::OPAQUE);
        canvas.TextOut(5, 7, "Ab");
        // The first character cell: from y = 7 down by the font's ascent and
        // descent, half a character (at least 7 pixels) wide from x = 5.
        const int cellHeight = QFontMetrics(canvas.Font().ToQFont()).height();
        ASSERT_GE(cellHeight, 15);
        int paperInCell = 0;
        int whiteInCell = 0;
        for (int y = 7; y < 7 + cellHeight; ++y) {
            for (int x = 5; x < 12; ++x) {
                paperInCell += picture.pixel(x, y) == kPaper ? 1 : 0;
                whiteInCell += picture.pixel(x, y) == kWhite ? 1 : 0;
            }
        }
        // In opaque mode each cell pixel ends up white or ink, so no paper is left. In transparent
        // mode paper shows between the strokes and no white may appear.
        EXPECT_EQ(paperInCell == 0, c.filled);
        EXPECT_EQ(whiteInCell > 0, c.filled);
        EXPECT_TRUE(HasColour(picture, kBlack));
        // The rows directly above and below the cell, checked over the full width: a fill one
        // pixel too tall or too high would show here.
        for (const int row : {6, 7 + cellHeight}) {
            for (int x = 0; x < picture.width(); ++x) {
                ASSERT_EQ(picture.pixel(x, row), kPaper) << "row " << row << " is outside the cell";
            }
        }
    }
}

// The leftmost ink of a row, or -1 in a row without ink.
int LeftmostInk(const QImage& image, int row) {
    // Only exact black counts as ink, so this works for text drawn without antialiasing. A grey
    // edge pixel would be passed over.
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, row) == kBlack) {
            return x;
        }
    }
    return -1;
}

TEST(DrawingSurfaceTest, AnItalicFontIsDrawnSlantedEvenWithoutAnItalicFace) {
    struct Case {
        const char* name;
        const char* face;
        platform::TFontStyles style;
        bool slanted;
    };
    // IPAGothic, which the layouts' "ＭＳ ゴシック" stands for, has no italic.
    const Case cases[] = {
        {"italic", "ＭＳ ゴシック", platform::fsItalic, true},
        {"bold italic", "ＭＳ ゴシック", platform::fsBold | platform::fsItalic, true},
        {"proportional italic", "ＭＳ Ｐゴシック", platform::fsItalic, true},
        {"upright", "ＭＳ ゴシック", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(kWhite);
        platform::TCanvas canvas(picture);
        canvas.Font().SetName(c.face);
        canvas.Font().SetHeight(-30);
        canvas.Font().SetStyle(c.style);
        platform::SetBkMode(canvas.Handle(), platform::TRANSPARENT);
        // A plain vertical stroke: any difference between the columns of its top and its foot
        // comes from the slant, not from the shape of the glyph.
        canvas.TextOut(10, 2, "|");
        int top = -1;
        int foot = -1;
        // The first row with ink sets top, and each later one moves foot down. With no ink both
        // stay -1, and the height check below stops the test before a row of -1 is looked up.
        for (int y = 0; y < picture.height(); ++y) {
            if (LeftmostInk(picture, y) >= 0) {
                foot = y;
                top = top < 0 ? y : top;
            }
        }
        ASSERT_GE(foot - top, 20) << "a tall glyph was drawn";
        const int topX = LeftmostInk(picture, top);
        const int footX = LeftmostInk(picture, foot);
        // For a stroke 30 rows from top to foot the top should stand 6 pixels further right, give
        // or take 2. Even at the least height of 20 that asks for 2 to 6, so an upright stroke
        // cannot pass as slanted.
        if (c.slanted) {
            // An oblique leans about 12 degrees: a fifth of the height.
            EXPECT_NEAR(topX - footX, (foot - top) / 5.0, 2.0)
                << "its top stands right of its foot";
        } else {
            EXPECT_EQ(topX, footX) << "it stands upright";
        }
    }
}

TEST(DrawingSurfaceTest, SetBkModeReportsThePreviousModeAndRefusesOthers) {
    platform::TDeviceContext dc;
    EXPECT_EQ(platform::SetBkMode(&dc, platform::TRANSPARENT), platform::OPAQUE);
    // An unknown mode returns 0 and changes nothing: the next call still reports TRANSPARENT as
    // the mode before it. A null context gives 0 as well.
    EXPECT_EQ(platform::SetBkMode(&dc, 3), 0);
    EXPECT_EQ(platform::SetBkMode(&dc, platform::OPAQUE), platform::TRANSPARENT);
    EXPECT_EQ(platform::SetBkMode(nullptr, platform::OPAQUE), 0);
}

TEST(DrawingSurfaceTest, FontSizeAndHeightConvertAtTheFontsResolution) {
    struct Case {
        int pixelsPerInch;
        int height;
        int points;
    };
    // Points are pixels * 72 / ppi, rounded: 15 pixels at 96 ppi are 11.25, so 11 points, and 11
    // points are 14.67 pixels, so 15 again. At 120 ppi the same 15 pixels are exactly 9 points.
    // Heights are negative in both directions.
    const Case cases[] = {{96, -15, 11}, {96, -12, 9}, {96, -16, 12}, {120, -15, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelsPerInch) + " ppi, " + std::to_string(c.height));
        platform::TFont font(c.pixelsPerInch);
        font.SetHeight(c.height);
        EXPECT_EQ(font.Size(), c.points);
        font.SetSize(c.points);
        EXPECT_EQ(font.Height(), c.height) << "and back again";
    }
}

// A frame of many operations keeps one painter; each operation must still
// paint exactly what it painted with a painter of its own: the copy replaces
// pixels, the text blends over them, a font changed within the frame is the
// one drawn with, and a picture read in between is complete.
TEST(DrawingSurfaceTest, OperationsOfOneFramePaintAsEachOnItsOwn) {
    QImage background(50, 30, QImage::Format_Indexed8);
    background.setColorCount(2);
    background.setColor(0, 0xFF2060A0u);
    background.setColor(1, 0xFFE0C040u);
    // A checkerboard of 5 pixel squares, so that a copy shifted by a pixel or taken through the
    // wrong colour table entry differs from the reference.
    for (int y = 0; y < background.height(); ++y) {
        for (int x = 0; x < background.width(); ++x) {
            background.setPixel(x, y, static_cast<unsigned>((x / 5 + y / 5) % 2));
        }
    }
    // The reference: every step through a painter of its own.
    const auto reference = [&](int steps) {
        // Paints the first given number of steps on a fresh picture: reference(2) holds the copy
        // and the grey text. Each painter ends with its step, so nothing carries over to the next.
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const auto step = [&](int n, auto draw) {
            if (n < steps) {
                QPainter painter(&picture);
                draw(painter);
            }
        };
        step(0, [&](QPainter& p) {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QRect(2, 3, 50, 30), background, QRect(0, 0, 50, 30));
        });
        // Step number, pixel height, colour and x. These must stay in line with the canvas calls
        // further down. The texts at x = 8 and x = 5 overlap, which shows whether the later one
        // blends over the earlier.
        for (const auto& [n, height, colour, x] :
             {std::tuple{1, 15, 0xFF808080u, 8}, std::tuple{2, 15, 0xFF000000u, 5},
              std::tuple{3, 9, 0xFF000000u, 30}}) {
            // The bindings are captured by name as copies, since before C++20 a lambda may not
            // capture structured bindings directly.
            step(n, [&, height = height, colour = colour, x = x](QPainter& p) {
                QFont font(QStringLiteral("ＭＳ ゴシック"));
                font.setPixelSize(height);
                font.setStyleStrategy(QFont::NoAntialias);
                p.setFont(font);
                p.setPen(QColor::fromRgb(colour));
                // QPainter places text by its baseline, the canvas by the top of the cell, so the
                // ascent is added to the same y of 6.
                p.drawText(QPoint(x, 6 + p.fontMetrics().ascent()), QStringLiteral("Ab"));
            });
        }
        return picture;
    };
    // Each round reads the picture once only. In the round for step 4 all four operations
    // therefore run without a release between them.
    for (int readAfter = 1; readAfter <= 4; ++readAfter) {
        SCOPED_TRACE("picture read after step " + std::to_string(readAfter));
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QImage source = background;
        platform::TCanvas canvas(picture);
        const platform::TCanvas backgroundCanvas(source);
        canvas.Font().SetName("ＭＳ ゴシック");
        canvas.Font().SetHeight(-15);
        platform::SetBkMode(canvas.Handle(), platform::TRANSPARENT);
        const auto check = [&](int step) {
            if (step == readAfter) {
                canvas.Release();
                EXPECT_EQ(picture, reference(step));
            }
        };
        // Rect takes edges, not sizes: 2, 3, 52, 33 is the 50 by 30 area at (2, 3) that the
        // reference gives as a QRect.
        canvas.CopyRect(platform::Rect(2, 3, 52, 33), backgroundCanvas,
                        platform::Rect(0, 0, 50, 30));
        check(1);
        canvas.Font().SetColor(platform::clGray);
        canvas.TextOut(8, 6, "Ab");
        check(2);
        canvas.Font().SetColor(platform::clBlack);
        canvas.TextOut(5, 6, "Ab");
        check(3);
        canvas.Font().SetHeight(-9);
        canvas.TextOut(30, 6, "Ab");
        check(4);
    }
}

// A text drawn the plain Qt way: the font aliased, the cell filled first when
// opaque, and a synthesised oblique sheared about the baseline by a fifth.
QImage DrawnPlainly(QImage picture, const platform::TFont& from, bool oblique, bool opaque, int x,
                    int y, const QString& text) {
    QFont font = from.ToQFont();
    // The italic is taken off when the slant comes from the shear below, or the text would lean
    // twice.
    font.setItalic(font.italic() && !oblique);
    QPainter painter(&picture);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    if (opaque) {
        // An empty text has no advance, so nothing is filled for it even when opaque.
        painter.fillRect(QRect(x, y, metrics.horizontalAdvance(text), metrics.height()), Qt::white);
    }
    // A TColor keeps red in its lowest byte, then green, then blue, the reverse of a QRgb.
    const auto channel = [&](int shift) {
        return static_cast<int>((from.Color() >> shift) & 0xFFu);
    };
    painter.setPen(QColor(channel(0), channel(8), channel(16)));
    const QPoint baseline(x, y + metrics.ascent());
    if (oblique) {
        // The origin moves to the baseline first, because the shear leaves only the row y = 0 in
        // place. A point 10 pixels above it has y = -10 and moves 2.1 pixels to the right.
        painter.translate(baseline);
        painter.shear(-0.21, 0);
        painter.drawText(QPoint(0, 0), text);
    } else {
        painter.drawText(baseline, text);
    }
    return picture;
}

TEST(DrawingSurfaceTest, TextsDrawnAgainAndAfterAFontChangeMatchQtsOwnDrawingPixelForPixel) {
    // Japanese full- and half-width, Latin with spaces and punctuation, a
    // character of a fallback face, and nothing at all.
    const char* const texts[] = {"ﾍﾞﾙｶﾛ セーブデータ編集", "Programmed by  T. Nakamura (2001)", "",
                                 "∮ 日本語 and ASCII", "ｷｬﾝﾊﾞｽ"};
    struct Case {
        const char* name;
        platform::TFontStyles style;
        bool oblique; // IPAGothic, standing for "ＭＳ ゴシック", has no italic
        int mode;
    };
    const Case cases[] = {
        {"upright, transparent", 0, false, platform::TRANSPARENT},
        {"upright, opaque", platform::fsBold, false, platform::OPAQUE},
        {"oblique, transparent", platform::fsItalic, true, platform::TRANSPARENT},
        {"oblique, opaque", platform::fsItalic, true, platform::OPAQUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(320, 60, QImage::Format_RGB32);
        picture.fill(0xFF10C020u);
        platform::TCanvas canvas(picture);
        canvas.Font().SetName("ＭＳ ゴシック");
        canvas.Font().SetStyle(c.style);
        canvas.Brush().SetColor(platform::clWhite);
        platform::SetBkMode(canvas.Handle(), c.mode);
        QImage expected = picture.copy();
        int step = 0;
        // The first height comes back after another one, so anything kept for a text must be told
        // apart by font height and still be right on the return.
        for (const int height : {-15, -22, -15}) {
            canvas.Font().SetHeight(height);
            for (const char* text : texts) {
                // Each text twice, the second time from what the first kept,
                // in another colour and place.
                for (const platform::TColor colour : {platform::clGray, platform::clBlack}) {
                    SCOPED_TRACE(::testing::Message() << "height " << height << ", " << text);
                    const int x = colour == platform::clGray ? 7 : 4;
                    // Runs through -3, -1, 1, 3 and 5, so some texts start above the picture and
                    // are clipped. The two drawings of a text always fall on different rows.
                    const int y = (step++ % 5) * 2 - 3;
                    canvas.Font().SetColor(colour);
                    canvas.TextOut(x, y, text);
                    // Drawn on top of all earlier texts, as on the canvas. One wrong pixel would
                    // stay in each later comparison, hence the assertion that ends the test at the
                    // first mismatch.
                    expected =
                        DrawnPlainly(expected, canvas.Font(), c.oblique, c.mode == platform::OPAQUE,
                                     x, y, QString::fromStdString(text));
                    canvas.Release();
                    ASSERT_EQ(picture, expected);
                }
            }
        }
        // Two pictures without any ink would match as well, so this makes sure text was really
        // drawn.
        EXPECT_TRUE(HasColour(picture, kBlack));
    }
}

// An image control on a parent of a plain colour, shown, with its picture
// changed after the first paint.
TEST(ImageControlTest, WhatIsShownIsThePictureOverWhatLiesBeneathIt) {
    constexpr QRgb kParent = 0xFFC02010u;
    constexpr QRgb kPicture = 0xFF2040E0u;
    const auto picture = [](QSize size, QImage::Format format, QRgb colour) {
        QImage image(size, format);
        image.fill(colour);
        return image;
    };
    struct Case {
        const char* name;
        QImage first;
        QImage replaced; // put in through Picture() while shown
    };
    const QSize full(40, 30);
    const Case cases[] = {
        {"covering", picture(full, QImage::Format_RGB32, kPicture),
         picture(full, QImage::Format_RGB32, kBlack)},
        {"covering, then smaller", picture(full, QImage::Format_RGB32, kPicture),
         picture(QSize(20, 10), QImage::Format_RGB32, kBlack)},
        {"smaller, then covering", picture(QSize(20, 10), QImage::Format_RGB32, kPicture),
         picture(full, QImage::Format_RGB32, kBlack)},
        {"covering but transparent", picture(full, QImage::Format_ARGB32, 0x00000000u),
         picture(full, QImage::Format_ARGB32, 0x00000000u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setFixedSize(60, 50);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kParent));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        // The window is the parent and deletes the control, so it needs no delete here.
        auto* image = new platform::TImage(&window);
        image->setGeometry(10, 10, full.width(), full.height());
        image->Picture() = c.first;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The first round sets the picture the control already has, the second replaces it while
        // the window is on screen.
        for (const QImage& shownPicture : {c.first, c.replaced}) {
            image->Picture() = shownPicture;
            image->update();
            // update() only schedules a paint, so the event loop has to run before the screen is
            // grabbed.
            for (int n = 0; n < 3; ++n) {
                QCoreApplication::processEvents();
            }
            // Grabbed from the screen rather than rendered from the widget, so it includes what
            // was left from the previous paint. RGB32 makes the pixels comparable with the opaque
            // constants.
            const QImage shown = window.screen()
                                     ->grabWindow(window.winId())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), window.size());
            int wrong = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QPoint inPicture(x - 10, y - 10);
                    QRgb expected = kParent;
                    // The picture counts only inside the control, inside its own size and where
                    // fully opaque. With the 20 by 10 picture, window pixel (35, 15) is (25, 5) in
                    // the control, beyond the picture, so the parent's colour must be back there.
                    // The valid() test has to come before pixel().
                    if (inPicture.x() >= 0 && inPicture.y() >= 0 && inPicture.x() < full.width() &&
                        inPicture.y() < full.height() && shownPicture.valid(inPicture) &&
                        qAlpha(shownPicture.pixel(inPicture)) == 0xFF) {
                        expected = shownPicture.pixel(inPicture);
                    }
                    wrong += shown.pixel(x, y) == expected ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels shown wrongly";
        }
    }
}

} // namespace
