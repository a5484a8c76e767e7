#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

class QSizeGrip;

namespace platform {

// A tab control whose tabs wrap into rows where they do not fit one row, so
// every caption is shown whole; the row of the selected tab lies next to the
// page. Changed is emitted only when the user picks a tab, never when the
// program sets the index.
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
    [[nodiscard]] int TabAt(const QPoint& point) const;

    QStringList tabs_;
    int index_ = -1;
    std::vector<QRect> rects_;
    std::vector<std::vector<int>> rows_;
    int tabsHeight_ = 0;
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

// A status bar along the bottom edge of its parent, taking the parent's width
// on every resize; its panels have fixed widths and cut off what does not fit.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);
    ~TStatusBar() override;

    void SetPanels(const std::vector<int>& widths);
    [[nodiscard]] std::size_t PanelCount() const noexcept { return panels_.size(); }
    [[nodiscard]] std::string PanelText(std::size_t index) const;
    void SetPanelText(std::size_t index, const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Panel {
        int width;
        QString text;
    };
    void FollowParent();

    std::vector<Panel> panels_;
    QSizeGrip* grip_;
};

} // namespace platform
