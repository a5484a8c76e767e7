/*
 * Draws and runs a tab strip with wrapping rows, an edit that reports losing the focus, and a
 * status bar of panels. For the tabs, Relayout turns captions, width, font and selected index into
 * rows_, rects_ and tabsHeight_; painting and hit tests read those results, so a change to an
 * input must run it again. Picks by click, step or assistive press pass TakeFocusForPick before
 * SelectByUser; the edit's Exited can come out during that focus move, which is when RefusePick
 * takes effect. The status bar stores widths and texts, and sums the widths anew whenever it needs
 * a position.
 */
#include "stdctrls.h"

#include "accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSizeGrip>
#include <QStyleOptionFocusRect>
#include <QStyleOptionFrame>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QToolTip>

#include <algorithm>

namespace platform {

TTabControl::TTabControl(QWidget* parent) : QWidget(parent) {
    // No click focus from Qt: a click on a tab takes it itself, so that the
    // exit of the control losing it runs within the pick.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    InstallAccessibleInterfaces();
}

TTabControl::~TTabControl() = default;

// Replaces the captions and keeps the selected index where it still exists. Index 3 with two new
// captions becomes 1, an empty list gives -1, and -1 becomes 0 as soon as there is a caption.
// Changed is not emitted, even when the index moves.
void TTabControl::setTabs(const QStringList& captions) {
    tabs_ = captions;
    if (index_ >= tabs_.size()) {
        index_ = static_cast<int>(tabs_.size()) - 1;
    }
    if (index_ < 0 && !tabs_.isEmpty()) {
        index_ = 0;
    }
    Relayout();
}

// Accepts -1, which leaves no tab selected; an index out of range or equal to the current one is
// ignored. The old index is saved before it is overwritten because NotifyTabSelected reports on
// both tabs, and the layout is renewed first so that TabRect is already right when an assistive
// tool asks.
void TTabControl::SetTabIndex(int index) {
    if (index < -1 || index >= tabs_.size() || index == index_) {
        return;
    }
    const int previous = index_;
    index_ = index;
    Relayout(); // the selected row moves next to the page
    NotifyTabSelected(previous);
}

void TTabControl::NotifyTabSelected(int previous) {
    // The tab that lost the selection and the one that gained it each get an event, with the tab's
    // index as the accessible child. Either may be -1 when nothing was or is selected, and the
    // range check then skips it.
    for (const int tab : {previous, index_}) {
        if (tab >= 0 && tab < tabs_.size()) {
            QAccessibleEvent change(this, QAccessible::Selection);
            change.setChild(tab);
            QAccessible::updateAccessibility(&change);
        }
    }
    if (index_ >= 0 && hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index_);
        QAccessible::updateAccessibility(&focus);
    }
}

int TTabControl::RowCount() const {
    return static_cast<int>(rows_.size());
}

QRect TTabControl::TabRect(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= rects_.size()) {
        return {};
    }
    return rects_[static_cast<std::size_t>(index)];
}

QRect TTabControl::DisplayRect() const {
    return QRect(0, tabsHeight_, width(), std::max(0, height() - tabsHeight_));
}

// Rebuilds the whole layout in three passes: measure and wrap the captions, move the selected row
// last, then place the rectangles. With 100 pixels available, widths 40, 50 and 30 wrap to {0, 1}
// and {2}, since 90 fits and 120 does not. If tab 0 is selected, the order becomes {2}, {0, 1};
// tab 2 is stretched to 100, and tabs 0 and 1 to 45 and 55.
void TTabControl::Relayout() {
    rects_.assign(static_cast<std::size_t>(tabs_.size()), QRect());
    rows_.clear();
    const QFontMetrics metrics(font());
    const int hSpace = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, this);
    const int vSpace = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, nullptr, this);
    const int tabHeight = metrics.height() + vSpace;
    // Two pixels stay free at each side, matching the x of 2 where each row starts; the lower
    // bound of 1 keeps the value positive in a very narrow control.
    const int available = std::max(1, width() - 4);

    std::vector<int> widths;
    for (const QString& caption : tabs_) {
        widths.push_back(metrics.horizontalAdvance(caption) + hSpace);
    }
    // Greedy rows, first tab in the first row.
    std::vector<int> row;
    int used = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // The test for an empty row lets a tab wider than the whole control have a row of its own,
        // instead of pushing an empty row ahead of it.
        if (!row.empty() && used + widths[i] > available) {
            rows_.push_back(row);
            row.clear();
            used = 0;
        }
        row.push_back(static_cast<int>(i));
        used += widths[i];
    }
    if (!row.empty()) {
        rows_.push_back(row);
    }
    // The selected tab's row goes last, next to the page; the others keep
    // their order.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (std::find(rows_[r].begin(), rows_[r].end(), index_) != rows_[r].end()) {
            // The row is copied before the erase, which would invalidate a reference to it. The
            // loop has to stop after the move, as rows_ has shifted under r; a tab lies in one
            // row, so there is nothing more to find. With index_ at -1 no row matches and the
            // order stays.
            auto selected = rows_[r];
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(r));
            rows_.push_back(selected);
            break;
        }
    }

    for (std::size_t r = 0; r < rows_.size(); ++r) {
        int total = 0;
        for (const int i : rows_[r]) {
            total += widths[static_cast<std::size_t>(i)];
        }
        // Several rows fill the width, as multi-row tabs do.
        const int spare = rows_.size() > 1 ? std::max(0, available - total) : 0;
        const int count = static_cast<int>(rows_[r].size());
        int x = 2;
        for (int k = 0; k < count; ++k) {
            const int i = rows_[r][static_cast<std::size_t>(k)];
            // The pixels left over by the division go one each to the first tabs, so that the row
            // ends exactly at the available width: 10 spare pixels over 3 tabs give 4, 3 and 3.
            const int share = spare / count + (k < spare % count ? 1 : 0);
            const int w = widths[static_cast<std::size_t>(i)] + share;
            rects_[static_cast<std::size_t>(i)] =
                QRect(x, 2 + static_cast<int>(r) * tabHeight, w, tabHeight);
            x += w;
        }
    }
    tabsHeight_ = 2 + static_cast<int>(rows_.size()) * tabHeight;
    update();
}

int TTabControl::TabAt(const QPoint& point) const {
    for (std::size_t i = 0; i < rects_.size(); ++i) {
        if (rects_[i].contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The checks are made here as well as in SetTabIndex because Changed must follow only a real
// change; picking the selected tab again emits nothing. When Changed is emitted, index_ and the
// layout already show the new tab.
void TTabControl::SelectByUser(int index) {
    if (index < 0 || index >= tabs_.size() || index == index_) {
        return;
    }
    SetTabIndex(index);
    emit Changed();
}

void TTabControl::StepByUser(int step) {
    const auto count = static_cast<int>(tabs_.size());
    if (count == 0 || !isVisible() || !isEnabled()) {
        return;
    }
    if (TakeFocusForPick(Qt::ShortcutFocusReason)) {
        // The second addition and remainder bring a negative result back into range, as % keeps
        // the sign in C++: from tab 0 of 3, step -1 gives -1, then 2. index_ is read after the
        // focus has moved, so a change made by an exit handler counts.
        SelectByUser(((index_ + step) % count + count) % count);
    }
}

void TTabControl::PickByUser(int index) {
    QWidget* modal = QApplication::activeModalWidget();
    if (index < 0 || index >= tabs_.size() || !isVisible() || !isEnabled() ||
        (modal != nullptr && modal != window())) {
        return;
    }
    // A click brings its window to the front before the press arrives; the
    // exit of the control losing the focus runs only in the active window.
    if (!isActiveWindow()) {
        window()->activateWindow();
        // activateWindow only asks the window system, which may answer later. setActiveWindow
        // makes Qt treat the window as active at once, so that the setFocus that follows delivers
        // its focus events within this call.
        QApplication::setActiveWindow(window());
    }
    if (TakeFocusForPick(Qt::OtherFocusReason)) {
        SelectByUser(index);
    }
}

void TTabControl::RefusePick() noexcept {
    if (picking_) {
        pickRefused_ = true;
    }
}

// setFocus sends the focus-out event to the losing control before it returns, so handlers of that
// exit run between the two writes of picking_ and may call RefusePick. Clearing pickRefused_ first
// keeps an earlier refusal from ending this pick. If the control has the focus already, no exit
// runs and the result is true. A refusal does not move the focus back here.
bool TTabControl::TakeFocusForPick(Qt::FocusReason reason) {
    picking_ = true;
    pickRefused_ = false;
    setFocus(reason);
    picking_ = false;
    return !pickRefused_;
}

void TTabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = DisplayRect();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.tabBarRect = QRect(0, 0, width(), tabsHeight_);
    frame.tabBarSize = frame.tabBarRect.size();
    frame.selectedTabRect = TabRect(index_);
    // The page frame is drawn before the tabs, so that the selected tab can paint over its edge.
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);

    for (const auto& row : rows_) {
        for (std::size_t k = 0; k < row.size(); ++k) {
            const int i = row[k];
            QStyleOptionTab tab;
            tab.initFrom(this);
            tab.rect = rects_[static_cast<std::size_t>(i)];
            tab.text = tabs_[i];
            tab.shape = QTabBar::RoundedNorth;
            // The tabs sit on the page's frame: a style then paints the
            // selected tab in the page's colour, so that it merges with it.
            tab.features |= QStyleOptionTab::HasFrame;
            tab.row = 0;
            // Positions count within a row, so every wrapped row has its own beginning and end,
            // and a tab alone in its row is drawn as an only tab.
            tab.position = row.size() == 1       ? QStyleOptionTab::OnlyOneTab
                           : k == 0              ? QStyleOptionTab::Beginning
                           : k + 1 == row.size() ? QStyleOptionTab::End
                                                 : QStyleOptionTab::Middle;
            // initFrom copies the state of the whole control, focus included, which would mark
            // every tab as focused. The flag is removed here, and the focus rectangle is drawn
            // below for the selected tab alone.
            tab.state &= ~QStyle::State_HasFocus;
            if (i == index_) {
                tab.state |= QStyle::State_Selected;
            } else {
                tab.state &= ~QStyle::State_Selected;
            }
            // Some styles paint a selected tab's shape past its rect; the
            // page below must stay clear.
            painter.save();
            painter.setClipRect(tab.rect.adjusted(0, 0, 0, 2));
            painter.drawControl(QStyle::CE_TabBarTab, tab);
            painter.restore();
            if (i == index_ && hasFocus()) {
                QStyleOptionFocusRect focus;
                focus.initFrom(this);
                focus.rect = tab.rect.adjusted(3, 3, -3, -3);
                painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
            }
        }
    }
}

void TTabControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The tab is looked up before the focus moves, so a new layout caused by an exit handler
    // cannot change which index was clicked. A press beside the tabs goes to the base class and
    // leaves the focus alone.
    const int index = TabAt(event->position().toPoint());
    if (index < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Take the focus first, so that the control losing it finishes its exit
    // before the tab changes.
    if (TakeFocusForPick(Qt::MouseFocusReason)) {
        SelectByUser(index);
    }
}

// The arrow keys stop at the ends, unlike StepByUser: Left on tab 0 asks for -1, which
// SelectByUser rejects. No focus step is needed because the keys arrive while the control has the
// focus. Other keys go to the base class, which lets the parent have them.
void TTabControl::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        SelectByUser(index_ - 1);
        break;
    case Qt::Key_Right:
        SelectByUser(index_ + 1);
        break;
    case Qt::Key_Home:
        SelectByUser(0);
        break;
    case Qt::Key_End:
        SelectByUser(static_cast<int>(tabs_.size()) - 1);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TTabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The width decides where the rows wrap, so tabsHeight_, and with it DisplayRect, can change
    // on a resize.
    Relayout();
}

void TTabControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Relayout();
    }
}

void TTabControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The selected tab is what has the focus for an assistive tool.
    if (index_ >= 0) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index_);
        QAccessible::updateAccessibility(&focus);
    }
    update();
}

void TTabControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

TEdit::~TEdit() = default;

// Emits Exited from within the focus change itself, before setFocus returns to its caller; a tab
// pick relies on this to learn of a refusal in time. The base class goes first so that the edit
// has finished its own handling when handlers run.
void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        return;
    }
    // Qt has already set the new focus widget when it sends the focus-out event, so this is the
    // control that gains the focus. It is null when the focus is merely cleared, and then no exit
    // is reported.
    const QWidget* next = QApplication::focusWidget();
    if (next != nullptr && next != this && next->window() == window()) {
        emit Exited();
    }
}

// The filter on the parent is how the bar learns of resizes. Nothing is placed here: the bar takes
// its position at the parent's next resize event.
TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent), grip_(new QSizeGrip(this)) {
    if (parent != nullptr) {
        parent->installEventFilter(this);
    }
    InstallAccessibleInterfaces();
}

TStatusBar::~TStatusBar() = default;

// Starts all panels over with empty texts; SetPanelWidth is the way to change a width and keep the
// text.
void TStatusBar::SetPanels(const std::vector<int>& widths) {
    panels_.clear();
    for (const int width : widths) {
        panels_.push_back({width, QString()});
    }
    update();
}

void TStatusBar::SetPanelWidth(std::size_t index, int width) {
    if (index < panels_.size() && panels_[index].width != width) {
        panels_[index].width = width;
        update();
    }
}

std::string TStatusBar::PanelText(std::size_t index) const {
    return index < panels_.size() ? panels_[index].text.toStdString() : std::string();
}

void TStatusBar::SetPanelText(std::size_t index, const std::string& text) {
    if (index < panels_.size()) {
        const QString value = QString::fromStdString(text);
        // An unchanged text returns early, so setting the same status repeatedly causes neither a
        // repaint nor another announcement by assistive tools.
        if (value == panels_[index].text) {
            return;
        }
        panels_[index].text = value;
        update();
        // Assistive tools read each panel as a static text named by its text.
        QAccessibleEvent change(this, QAccessible::NameChanged);
        change.setChild(static_cast<int>(index));
        QAccessible::updateAccessibility(&change);
    }
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        FollowParent();
    }
    // The event is passed on rather than consumed, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void TStatusBar::FollowParent() {
    if (auto* owner = parentWidget()) {
        // The bar keeps its own height and takes just the position and width from the parent.
        setGeometry(0, owner->height() - height(), owner->width(), height());
    }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize hint = grip_->sizeHint();
    grip_->setGeometry(width() - hint.width(), height() - hint.height(), hint.width(),
                       hint.height());
}

// Tries ever shorter pieces of the folder part until one fits beside the name, so the first fit is
// the longest. For "/a/b/file.txt" the folder part is "/a/b"; keeping 3 characters takes 2 from
// the front and 1 from the back, giving "/a…b/file.txt".
QString ShortenInMiddle(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) {
        return text;
    }
    const QString ellipsis(QChar(0x2026));
    const auto slash = text.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? QString() : text.mid(slash);
    // Without a folder part to cut, or when even the ellipsis and the name are too wide, the name
    // alone is shortened, without its slash.
    if (slash <= 0 || metrics.horizontalAdvance(ellipsis + name) > width) {
        return metrics.elidedText(slash < 0 ? text : text.mid(slash + 1), Qt::ElideMiddle, width);
    }
    const QString head = text.left(slash);
    // The most characters of the folder part, taken from both its ends, that
    // fit beside the name; a pair of surrogates is never split.
    for (auto keep = head.size() - 1; keep > 0; --keep) {
        auto front = (keep + 1) / 2;
        auto back = keep - front;
        if (front > 0 && head[front - 1].isHighSurrogate()) {
            --front;
        }
        if (back > 0 && head[head.size() - back].isLowSurrogate()) {
            --back;
        }
        QString shortened = head.left(front) + ellipsis + head.right(back) + name;
        if (metrics.horizontalAdvance(shortened) <= width) {
            return shortened;
        }
    }
    // Reached when no character of the folder part fits; the check before the loop has already
    // shown that this text does.
    return ellipsis + name;
}

QRect TStatusBar::TextRect(std::size_t index) const {
    int x = 0;
    for (std::size_t i = 0; i < index && i < panels_.size(); ++i) {
        x += panels_[i].width;
    }
    const int panelWidth = index < panels_.size() ? panels_[index].width : 0;
    // The size grip covers the bar's right end.
    const int visibleRight = std::min(x + panelWidth - 2, width() - grip_->width());
    return {x + 3, 2, std::max(0, visibleRight - 3 - (x + 3)), height() - 2};
}

QRect TStatusBar::PanelRect(std::size_t index) const {
    if (index >= panels_.size()) {
        return {};
    }
    int x = 0;
    for (std::size_t i = 0; i < index; ++i) {
        x += panels_[i].width;
    }
    // Cut to the bar alone, so unlike TextRect it includes the part under the size grip; a panel
    // wholly past the right end gives an empty rectangle.
    return QRect(x, 0, panels_[index].width, height()).intersected(rect());
}

QString TStatusBar::ShownPanelText(std::size_t index) const {
    if (index >= panels_.size()) {
        return {};
    }
    return ShortenInMiddle(panels_[index].text, fontMetrics(), TextRect(index).width());
}

bool TStatusBar::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t i = 0; i < panels_.size(); ++i) {
            // Widened by the 3 pixel margins, so that the tooltip also answers beside the text.
            // Panels with no text show none.
            if (TextRect(i).adjusted(-3, 0, 3, 0).contains(help->pos()) &&
                !panels_[i].text.isEmpty()) {
                QToolTip::showText(help->globalPos(), panels_[i].text, this);
                return true;
            }
        }
        // Takes down a tooltip left from another panel once the pointer is over none with a text.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    int x = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const auto& panel = panels_[i];
        const QRect rect(x, 2, panel.width - 2, height() - 2);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = rect;
        frame.state |= QStyle::State_Sunken;
        frame.lineWidth = 1;
        painter.drawPrimitive(QStyle::PE_Frame, frame);
        // Keeps the text off the frame's edges; the clipping is switched off again after the text
        // so that it does not cut the next panel's frame.
        painter.setClipRect(rect.adjusted(2, 0, -2, 0));
        painter.drawText(TextRect(i), Qt::AlignVCenter | Qt::AlignLeft, ShownPanelText(i));
        painter.setClipping(false);
        x += panel.width;
    }
}

} // namespace platform
