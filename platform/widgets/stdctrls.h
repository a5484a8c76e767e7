#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

class QFontMetrics;
class QSizeGrip;

namespace platform {

// A tab control whose tabs wrap into rows where they do not fit one row, so
// every caption is shown whole; the row of the selected tab lies next to the
// page. Changed is emitted only when the user picks a tab, never when the
// program sets the index. A click takes the focus only on a tab, and only
// while picking it. Assistive tools read it as a page tab list of the
// captions, with the controls on its page after the tabs.
class TTabControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList tabs READ tabs WRITE setTabs)
    Q_PROPERTY(int tabIndex READ TabIndex WRITE SetTabIndex)

public:
    explicit TTabControl(QWidget* parent = nullptr);
    ~TTabControl() override;

    [[nodiscard]] QStringList tabs() const { return tabs_; }
    void setTabs(const QStringList& captions);
    [[nodiscard]] int TabIndex() const noexcept { return index_; }
    void SetTabIndex(int index);

    // Picks the tab step places on from the selected one, wrapping around,
    // as a click on it would: the control takes the focus first, so that the
    // control losing it finishes its exit, and Changed follows.
    void StepByUser(int step);
    // Picks tab index as a click on it would, for an assistive tool's press
    // on that tab: the window comes to the front, the control takes the
    // focus, and Changed follows unless the pick was refused. Nothing happens
    // where no click could reach the control: hidden, disabled, or in a
    // window a modal box blocks.
    void PickByUser(int index);
    // Called while a pick by click or step takes the focus (from the exit of
    // the control losing it): the pick ends there, no tab changes and no
    // Changed follows. Outside such a pick it does nothing.
    void RefusePick() noexcept;

    [[nodiscard]] int RowCount() const;
    [[nodiscard]] QRect TabRect(int index) const;
    // The page below the tabs.
    [[nodiscard]] QRect DisplayRect() const;

signals:
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Relayout();
    void SelectByUser(int index);
    // Tells assistive tools which tab is selected now, and focused.
    void NotifyTabSelected(int previous);
    // Takes the focus for a pick; false when the pick was refused meanwhile.
    bool TakeFocusForPick(Qt::FocusReason reason);
    [[nodiscard]] int TabAt(const QPoint& point) const;

    QStringList tabs_;
    int index_ = -1;
    std::vector<QRect> rects_;
    std::vector<std::vector<int>> rows_;
    int tabsHeight_ = 0;
    bool picking_ = false;
    bool pickRefused_ = false;
};

// A single-line edit whose Exited is emitted when the focus leaves it for
// another control of its window, before that control acts. Losing the focus
// because the whole window was deactivated is no exit.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
    ~TEdit() override;

    [[nodiscard]] std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& value) { setText(QString::fromStdString(value)); }

signals:
    void Exited();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

// text as it fits into width pixels: whole when it fits; otherwise shortened
// in the middle with "…", keeping what follows the last "/" (a path's file
// name) and as much of the start as fits. A name too long by itself is
// shortened in its own middle.
[[nodiscard]] QString ShortenInMiddle(const QString& text, const QFontMetrics& metrics, int width);

// A status bar along the bottom edge of its parent, taking the parent's width
// on every resize; its panels have fixed widths. A text that does not fit the
// visible part of its panel is shortened in the middle (ShortenInMiddle), and
// the panel's tooltip shows it whole. Assistive tools read each panel as a
// static text of its whole text.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    ~TStatusBar() override;

    void SetPanels(const std::vector<int>& widths);
    // Gives panel index another width; the texts stay.
    void SetPanelWidth(std::size_t index, int width);
    [[nodiscard]] int PanelWidth(std::size_t index) const noexcept {
        return index < panels_.size() ? panels_[index].width : 0;
    }
    [[nodiscard]] std::size_t PanelCount() const noexcept { return panels_.size(); }
    [[nodiscard]] std::string PanelText(std::size_t index) const;
    void SetPanelText(std::size_t index, const std::string& text);
    // The text as panel index shows it now.
    [[nodiscard]] QString ShownPanelText(std::size_t index) const;
    // Where panel index lies in the bar, cut to the bar.
    [[nodiscard]] QRect PanelRect(std::size_t index) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Panel {
        int width;
        QString text;
    };
    void FollowParent();
    // Where panel index's text is drawn, cut to the visible part of the bar.
    [[nodiscard]] QRect TextRect(std::size_t index) const;

    std::vector<Panel> panels_;
    QSizeGrip* grip_;
};

} // namespace platform
