#pragma once

// The drawing stand-ins the About box is built from: a device context and its
// background mode, a drawing surface over an off-screen picture, an image
// control that shows its picture, and the system timers.

#include "sysutils.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace platform {

// A failure to obtain a system resource (here: a timer).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// A drawing operation the surface cannot carry out.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

namespace texts {
inline constexpr std::string_view kNoTimers = "ﾀｲﾏｰを取得できません";
inline constexpr std::string_view kNoCanvas = "ｷｬﾝﾊﾞｽに描画できません";
} // namespace texts

// a * b / c rounded to the nearest integer, halves away from zero, computed
// without overflow; -1 when c is 0.
[[nodiscard]] int MulDiv(int a, int b, int c) noexcept;

// The screen's resolution in pixels per inch; 96 without a screen.
[[nodiscard]] int ScreenPixelsPerInch();
// A Qt font's size in points at the screen's resolution, to the nearest
// whole point.
[[nodiscard]] int FontSizeInPoints(const QFont& font);

// Colours as 0x00BBGGRR.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000u;
inline constexpr TColor clGray = 0x808080u;
inline constexpr TColor clWhite = 0xFFFFFFu;

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};
[[nodiscard]] constexpr TRect Rect(int left, int top, int right, int bottom) noexcept {
    return {left, top, right, bottom};
}

// Background modes of a device context: whether drawing a text fills its
// character cells first.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// The system's side of a drawing surface.
struct TDeviceContext {
    int backgroundMode = OPAQUE;
};
using HDC = TDeviceContext*;

// Sets the background mode of dc; returns the previous mode, or 0 when dc is
// null or the mode is neither OPAQUE nor TRANSPARENT.
int SetBkMode(HDC dc, int mode) noexcept;

enum TFontStyle : unsigned {
    fsBold = 1u,
    fsItalic = 2u,
    fsUnderline = 4u,
    fsStrikeOut = 8u,
};
using TFontStyles = unsigned;

// A drawing surface's font. Height is in pixels, negative for the character
// height; Size is in points, converted at the font's resolution.
class TFont {
public:
    explicit TFont(int pixelsPerInch = ScreenPixelsPerInch());

    [[nodiscard]] const std::string& Name() const noexcept { return name_; }
    void SetName(std::string value) {
        name_ = std::move(value);
        Changed();
    }
    [[nodiscard]] int Height() const noexcept { return height_; }
    void SetHeight(int value) noexcept {
        height_ = value;
        Changed();
    }
    [[nodiscard]] int Size() const noexcept;
    void SetSize(int points) noexcept;
    [[nodiscard]] TFontStyles Style() const noexcept { return style_; }
    void SetStyle(TFontStyles value) noexcept {
        style_ = value;
        Changed();
    }
    // The colour is the pen's, not part of the Qt font.
    [[nodiscard]] TColor Color() const noexcept { return color_; }
    void SetColor(TColor value) noexcept { color_ = value; }
    [[nodiscard]] int PixelsPerInch() const noexcept { return pixelsPerInch_; }

    // The Qt font drawn with: aliased, as the system's screen fonts are, so
    // every pixel of a text is either the font's colour or left as it was.
    // Built once and kept until a setter above changes what it is made of.
    [[nodiscard]] const QFont& ToQFont() const;
    // Counts the changes to the Qt font, for a painter that holds it.
    [[nodiscard]] unsigned Version() const noexcept { return version_; }

private:
    // Every setter of something the Qt font is made of calls this.
    void Changed() noexcept {
        qfont_.reset();
        ++version_;
    }
    [[nodiscard]] QFont BuildQFont() const;

    mutable std::optional<QFont> qfont_;
    unsigned version_ = 0;
    std::string name_ = "ＭＳ Ｐゴシック";
    int height_ = -12;
    TFontStyles style_ = 0;
    TColor color_ = clBlack;
    int pixelsPerInch_;
};

enum class TBrushStyle { bsSolid, bsClear };

// A drawing surface's brush; its colour fills the text cells in OPAQUE mode.
class TBrush {
public:
    [[nodiscard]] TBrushStyle Style() const noexcept { return style_; }
    void SetStyle(TBrushStyle value) noexcept { style_ = value; }
    [[nodiscard]] TColor Color() const noexcept { return color_; }
    void SetColor(TColor value) noexcept { color_ = value; }

private:
    TBrushStyle style_ = TBrushStyle::bsSolid;
    TColor color_ = clWhite;
};

// A drawing surface over an off-screen picture. The operations paint the
// picture through one Qt painter, begun by the first of them and kept until
// Release (so a frame of many operations costs one painter), and then report
// the change; an operation that cannot paint (the picture is null or another
// painter holds it) raises EInvalidOperation and leaves the picture as it
// was. Release before the picture is read, copied, shown or replaced.
class TCanvas {
public:
    explicit TCanvas(QImage& picture, std::function<void()> changed = {});
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    [[nodiscard]] TFont& Font() noexcept { return font_; }
    [[nodiscard]] TBrush& Brush() noexcept { return brush_; }
    [[nodiscard]] HDC Handle() noexcept { return &dc_; }

    // Copies source's rectangle sourceRect onto dest, stretched to fit, as a
    // plain copy of the source's pixels. Both rectangles are in the pictures'
    // logical pixels, whatever their device pixel ratios.
    void CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect);
    // Draws text in the font's colour with the top-left corner of its first
    // character cell at (x, y), clipped to the picture. In OPAQUE mode the
    // cells are filled with the brush's colour first.
    void TextOut(int x, int y, const std::string& text);

    // Ends the painter, if one is open, so the picture is complete and free.
    void Release() noexcept;

private:
    QPainter& Painter();

    QImage& picture_;
    std::function<void()> changed_;
    TDeviceContext dc_;
    TFont font_;
    TBrush brush_;
    QPainter painter_;
    // The font the painter holds, by the font's version, and its metrics.
    std::optional<unsigned> paintedFont_;
    std::optional<QFontMetrics> metrics_;
    bool oblique_ = false; // the painter's font is slanted by the painter
    // A text laid out once for the painter's font: decoded, shaped and kept,
    // so drawing it again costs neither. advance is its width in the font,
    // measured on first need.
    struct LaidOutText {
        QTextLayout layout;
        std::optional<int> advance;
    };
    // The texts laid out for the font of version laidOutFont_ (kept until the
    // font changes, at most kMaxLaidOut of them).
    static constexpr std::size_t kMaxLaidOut = 256;
    LaidOutText& LaidOut(const std::string& text);
    std::unordered_map<std::string, std::unique_ptr<LaidOutText>> laidOut_;
    std::optional<unsigned> laidOutFont_;
    // The last source picture of CopyRect in this picture's format, converted
    // once, and the cacheKey of the picture it was made from.
    QImage convertedSource_;
    qint64 convertedKey_ = 0;
};

// An image control: shows its picture at its top left and repaints itself
// after every change to it. With AutoSize it takes the picture's size.
// Sizes and positions are in logical pixels: a picture with a device pixel
// ratio above 1 is shown at its logical size.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ PictureSource WRITE LoadPicture)
    Q_PROPERTY(bool autoSize READ AutoSize WRITE SetAutoSize)

public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    [[nodiscard]] bool AutoSize() const noexcept { return autoSize_; }
    void SetAutoSize(bool value);
    // The file or Qt resource the picture was loaded from.
    [[nodiscard]] QString PictureSource() const { return source_; }
    // Loads the picture as stored (an 8-bit bitmap stays indexed); an
    // unreadable file leaves no picture.
    void LoadPicture(const QString& source);
    // The picture, with the drawing surface's painter ended first.
    [[nodiscard]] const QImage& Picture() const noexcept;
    [[nodiscard]] QImage& Picture() noexcept;
    // The drawing surface over the picture. Without a picture, the first use
    // makes a blank white one of the control's size at the screen's
    // resolution (the control's device pixel ratio), drawn on in logical
    // pixels. Such a picture follows a change of the ratio (the window moved
    // to another screen): it is made again at the new ratio with what was
    // drawn on it so far.
    [[nodiscard]] TCanvas& Canvas();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitToPicture();
    // Whether the picture is the blank one Canvas made (or one as large).
    [[nodiscard]] bool MadeHere() const noexcept;
    // The picture's size in logical pixels.
    [[nodiscard]] QSize PictureSize() const noexcept;
    // Makes the picture Canvas made again at the control's current device
    // pixel ratio, when that changed.
    void FollowPixelRatio();
    // Whether the picture covers the whole control with opaque pixels, so
    // nothing beneath it need be painted first.
    [[nodiscard]] bool PictureCovers() const noexcept;
    // Marks the control opaque while its picture covers it; returns whether
    // that changed.
    bool UpdateOpaque();

    QImage picture_;
    QString source_;
    std::unique_ptr<TCanvas> canvas_;
    bool autoSize_ = false;
    // The logical size of the blank picture Canvas made, while it is the
    // picture.
    std::optional<QSize> madeSize_;
};

// The system timers: the Qt event loop's unless another seam was installed.
// A tick is a QTimerEvent with the timer's id sent to its target.
class TimerSeam {
public:
    virtual ~TimerSeam();
    // A timer for target ticking every interval milliseconds; 0 when none can
    // be had.
    virtual int StartTimer(QObject& target, int interval) = 0;
    virtual void StopTimer(QObject& target, int id) = 0;
};

[[nodiscard]] TimerSeam& Timers();
// Installs seam (not owned); nullptr goes back to the Qt one.
void SetTimers(TimerSeam* seam);

// A timer component: while Enabled, with an Interval above 0 and an OnTimer
// handler, it runs OnTimer on every tick. Enabling it when no system timer can
// be had raises EOutOfResources.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* owner);
    ~TTimer() override;

    [[nodiscard]] unsigned Interval() const noexcept { return interval_; }
    void SetInterval(unsigned milliseconds);
    [[nodiscard]] bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool value);
    void SetOnTimer(std::function<void()> handler);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void UpdateTimer();

    unsigned interval_ = 1000;
    bool enabled_ = true;
    std::function<void()> onTimer_;
    int id_ = 0;
};

} // namespace platform
