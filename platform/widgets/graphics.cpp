#include "graphics.h"

#include "seam.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimerEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace platform {

int MulDiv(int a, int b, int c) noexcept {
    if (c == 0) {
        return -1;
    }
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude =
        (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int ScreenPixelsPerInch() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            return static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
        }
    }
    return 96;
}

int FontSizeInPoints(const QFont& font) {
    if (font.pixelSize() > 0) {
        return MulDiv(font.pixelSize(), 72, ScreenPixelsPerInch());
    }
    return static_cast<int>(std::lround(font.pointSizeF()));
}

int SetBkMode(HDC dc, int mode) noexcept {
    if (dc == nullptr || (mode != OPAQUE && mode != TRANSPARENT)) {
        return 0;
    }
    const int previous = dc->backgroundMode;
    dc->backgroundMode = mode;
    return previous;
}

namespace {

QColor ToQColor(TColor color) {
    return {static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
            static_cast<int>((color >> 16) & 0xFFu)};
}

// The slant of a synthesised oblique: the top of a character cell stands this
// many pixels right per pixel of height (about 12 degrees).
constexpr qreal kObliqueSlant = 0.21;

// Whether the face a font resolves to has an italic of its own. Where it has
// none (IPAGothic, say) the text is slanted here, whatever the font system
// would or would not synthesise.
bool HasItalicFace(const QFont& font) {
    static std::map<QString, bool> known;
    const QString family = QFontInfo(font).family();
    const auto found = known.find(family);
    if (found != known.end()) {
        return found->second;
    }
    bool italic = false;
    for (const QString& style : QFontDatabase::styles(family)) {
        italic = italic || QFontDatabase::italic(family, style);
    }
    known.emplace(family, italic);
    return italic;
}

} // namespace

TFont::TFont(int pixelsPerInch) : pixelsPerInch_(pixelsPerInch) {}

int TFont::Size() const noexcept {
    return -MulDiv(height_, 72, pixelsPerInch_);
}

void TFont::SetSize(int points) noexcept {
    height_ = -MulDiv(points, pixelsPerInch_, 72);
    Changed();
}

const QFont& TFont::ToQFont() const {
    if (!qfont_) {
        qfont_ = BuildQFont();
    }
    return *qfont_;
}

QFont TFont::BuildQFont() const {
    QFont font(QString::fromStdString(name_));
    font.setPixelSize(std::max(1, std::abs(height_)));
    font.setBold((style_ & fsBold) != 0);
    font.setItalic((style_ & fsItalic) != 0);
    font.setUnderline((style_ & fsUnderline) != 0);
    font.setStrikeOut((style_ & fsStrikeOut) != 0);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

TCanvas::TCanvas(QImage& picture, std::function<void()> changed)
    : picture_(picture), changed_(std::move(changed)) {}

TCanvas::~TCanvas() {
    Release();
}

QPainter& TCanvas::Painter() {
    if (!painter_.isActive()) {
        if (picture_.isNull() || !painter_.begin(&picture_)) {
            throw EInvalidOperation(std::string(texts::kNoCanvas));
        }
        paintedFont_.reset();
    }
    return painter_;
}

void TCanvas::Release() noexcept {
    if (painter_.isActive()) {
        painter_.end();
    }
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& sourceRect) {
    QPainter& painter = Painter();
    // A picture of another format (the 8-bit background) is converted once,
    // not again on every copy.
    const QImage* drawn = &source.picture_;
    if (drawn->format() != picture_.format() && !drawn->isNull()) {
        if (convertedSource_.isNull() || convertedKey_ != drawn->cacheKey()) {
            convertedSource_ = drawn->convertToFormat(picture_.format());
            convertedKey_ = drawn->cacheKey();
        }
        drawn = &convertedSource_;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The painter takes the destination in logical pixels and the source in
    // the source's own device pixels.
    const qreal sourceRatio = source.picture_.devicePixelRatio();
    painter.drawImage(QRect(dest.Left, dest.Top, dest.Right - dest.Left, dest.Bottom - dest.Top),
                      *drawn,
                      QRectF(sourceRect.Left * sourceRatio, sourceRect.Top * sourceRatio,
                             (sourceRect.Right - sourceRect.Left) * sourceRatio,
                             (sourceRect.Bottom - sourceRect.Top) * sourceRatio));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (changed_) {
        changed_();
    }
}

TCanvas::LaidOutText& TCanvas::LaidOut(const std::string& text) {
    if (laidOutFont_ != font_.Version()) {
        laidOut_.clear();
        laidOutFont_ = font_.Version();
    }
    const auto found = laidOut_.find(text);
    if (found != laidOut_.end()) {
        return *found->second;
    }
    if (laidOut_.size() >= kMaxLaidOut) {
        laidOut_.clear();
    }
    // One line, as QPainter::drawText lays out a text: no wrapping, in the
    // painter's direction, with the painter's font.
    auto entry = std::make_unique<LaidOutText>();
    QTextLayout& layout = entry->layout;
    layout.setText(QString::fromStdString(text));
    layout.setFont(painter_.font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(painter_.layoutDirection());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setNumColumns(static_cast<int>(layout.text().size()));
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return *laidOut_.emplace(text, std::move(entry)).first->second;
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    QPainter& painter = Painter();
    if (paintedFont_ != font_.Version()) {
        // Once per font: whether its face has an italic, or the text is
        // slanted here.
        QFont font = font_.ToQFont();
        oblique_ = font.italic() && !HasItalicFace(font);
        font.setItalic(font.italic() && !oblique_);
        painter.setFont(font);
        metrics_.emplace(painter.fontMetrics());
        paintedFont_ = font_.Version();
    }
    // Every text is decoded and shaped once, and drawn from its layout after.
    LaidOutText& laidOut = LaidOut(text);
    if (dc_.backgroundMode == OPAQUE) {
        if (!laidOut.advance) {
            laidOut.advance = metrics_->horizontalAdvance(laidOut.layout.text());
        }
        painter.fillRect(QRect(x, y, *laidOut.advance, metrics_->height()),
                         ToQColor(brush_.Color()));
    }
    painter.setPen(ToQColor(font_.Color()));
    // The layout's line stands with its top at the point given to draw; its
    // baseline goes where QPainter::drawText would put it.
    const qreal lineAscent = laidOut.layout.lineCount() > 0 ? laidOut.layout.lineAt(0).ascent() : 0;
    const QPoint baseline(x, y + metrics_->ascent());
    if (oblique_) {
        // Slanted about the baseline: the foot stays where it is drawn. (The
        // painter's translate to the baseline, then shear, in one matrix.)
        painter.setTransform(QTransform(1, 0, -kObliqueSlant, 1, baseline.x(), baseline.y()));
        laidOut.layout.draw(&painter, QPointF(0, -lineAscent));
        painter.resetTransform(); // the painter goes on to the next operation
    } else {
        laidOut.layout.draw(&painter, QPointF(baseline.x(), baseline.y() - lineAscent));
    }
    if (changed_) {
        changed_();
    }
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

TImage::~TImage() = default;

void TImage::SetAutoSize(bool value) {
    autoSize_ = value;
    FitToPicture();
}

const QImage& TImage::Picture() const noexcept {
    if (canvas_) {
        canvas_->Release();
    }
    return picture_;
}

QImage& TImage::Picture() noexcept {
    if (canvas_) {
        canvas_->Release();
    }
    return picture_;
}

void TImage::LoadPicture(const QString& source) {
    if (canvas_) {
        canvas_->Release();
    }
    source_ = source;
    picture_ = QImage(source);
    madeSize_.reset();
    FitToPicture();
    UpdateOpaque();
    update();
}

void TImage::FitToPicture() {
    if (autoSize_ && !picture_.isNull()) {
        resize(PictureSize());
    }
}

namespace {

// A picture's size in device pixels for size logical pixels at ratio.
QSize DeviceSize(QSize size, qreal ratio) {
    return {static_cast<int>(std::ceil(size.width() * ratio)),
            static_cast<int>(std::ceil(size.height() * ratio))};
}

// A blank white picture of size logical pixels at ratio.
QImage BlankPicture(QSize size, qreal ratio) {
    QImage picture(DeviceSize(size, ratio), QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::white);
    return picture;
}

} // namespace

bool TImage::MadeHere() const noexcept {
    // A picture put in its place through Picture() is not the one made here.
    return madeSize_.has_value() && !picture_.isNull() &&
           picture_.size() == DeviceSize(*madeSize_, picture_.devicePixelRatio());
}

QSize TImage::PictureSize() const noexcept {
    if (MadeHere()) {
        return *madeSize_;
    }
    return picture_.deviceIndependentSize().toSize();
}

bool TImage::PictureCovers() const noexcept {
    if (picture_.isNull() || picture_.hasAlphaChannel()) {
        return false;
    }
    const QSize size = PictureSize();
    return size.width() >= width() && size.height() >= height();
}

bool TImage::UpdateOpaque() {
    const bool opaque = PictureCovers();
    if (opaque == testAttribute(Qt::WA_OpaquePaintEvent)) {
        return false;
    }
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    return true;
}

void TImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateOpaque();
}

void TImage::FollowPixelRatio() {
    const qreal ratio = devicePixelRatioF();
    if (!MadeHere() || qFuzzyCompare(picture_.devicePixelRatio(), ratio)) {
        return;
    }
    if (canvas_) {
        canvas_->Release();
    }
    const QSize size = PictureSize();
    QImage remade = BlankPicture(size, ratio);
    {
        QPainter painter(&remade);
        painter.drawImage(0, 0, picture_);
    }
    picture_ = std::move(remade);
    madeSize_ = size;
    update();
}

TCanvas& TImage::Canvas() {
    if (picture_.isNull()) {
        picture_ = BlankPicture(size(), devicePixelRatioF());
        madeSize_ = size();
        UpdateOpaque();
    } else {
        FollowPixelRatio();
    }
    if (!canvas_) {
        canvas_ = std::make_unique<TCanvas>(picture_, [this] { update(); });
    }
    return *canvas_;
}

void TImage::paintEvent(QPaintEvent*) {
    FollowPixelRatio();
    if (UpdateOpaque() && !testAttribute(Qt::WA_OpaquePaintEvent) && parentWidget() != nullptr) {
        // The picture was replaced through Picture() by one that no longer
        // covers the control: what lies beneath is painted again.
        parentWidget()->update(geometry());
    }
    if (!picture_.isNull()) {
        // The frame drawn so far is shown; the next operation begins a new
        // painter.
        if (canvas_) {
            canvas_->Release();
        }
        QPainter painter(this);
        painter.drawImage(0, 0, picture_);
    }
}

TimerSeam::~TimerSeam() = default;

namespace {

class QtTimers : public TimerSeam {
public:
    int StartTimer(QObject& target, int interval) override { return target.startTimer(interval); }
    void StopTimer(QObject& target, int id) override { target.killTimer(id); }
};

using TimerPoint = Seam<TimerSeam, QtTimers>;

} // namespace

TimerSeam& Timers() {
    return TimerPoint::Current();
}

void SetTimers(TimerSeam* seam) {
    TimerPoint::Install(seam);
}

TTimer::TTimer(QObject* owner) : QObject(owner) {}

TTimer::~TTimer() {
    if (id_ != 0) {
        Timers().StopTimer(*this, id_);
    }
}

void TTimer::SetInterval(unsigned milliseconds) {
    if (milliseconds != interval_) {
        interval_ = milliseconds;
        UpdateTimer();
    }
}

void TTimer::SetEnabled(bool value) {
    if (value != enabled_) {
        enabled_ = value;
        UpdateTimer();
    }
}

void TTimer::SetOnTimer(std::function<void()> handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    if (id_ != 0) {
        Timers().StopTimer(*this, id_);
        id_ = 0;
    }
    if (interval_ == 0 || !enabled_ || !onTimer_) {
        return;
    }
    const int interval =
        static_cast<int>(std::min<unsigned>(interval_, std::numeric_limits<int>::max()));
    id_ = Timers().StartTimer(*this, interval);
    if (id_ == 0) {
        throw EOutOfResources(std::string(texts::kNoTimers));
    }
}

void TTimer::timerEvent(QTimerEvent* event) {
    if (event->timerId() == id_ && id_ != 0 && onTimer_) {
        onTimer_();
    }
}

} // namespace platform
