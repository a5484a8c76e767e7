/*
 * Gives assistive tools a view of the platform's controls through Qt's accessibility classes. A
 * factory registered with Qt turns a tab control, status bar, image or form into an interface when
 * one is asked for. Tabs and panels are no widgets, so the interface of their control makes small
 * part interfaces for them on demand and numbers them before its real child widgets. Parts hold a
 * guarded pointer and an index, and read captions, places and states from the control at each
 * call, so nothing has to be updated when the control changes.
 */
#include "accessibility.h"

#include "forms.h"
#include "graphics.h"
#include "stdctrls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>

namespace platform {

namespace {

// Marks an image control that shows a text.
constexpr const char* kStaticTextProperty = "vcaredit_accessible_static_text";

// The interfaces of parts that are no objects of their own (a tab, a panel),
// made on first use and registered with Qt's cache; they go with the
// interface of the control they belong to.
class PartInterfaces {
public:
    // Not copyable, because two copies would each delete the same registered interfaces.
    PartInterfaces() = default;
    PartInterfaces(const PartInterfaces&) = delete;
    PartInterfaces& operator=(const PartInterfaces&) = delete;
    // Qt drops an interface by itself when its object is destroyed, but these parts have no
    // object, so they have to be deleted here by id.
    ~PartInterfaces() {
        for (const auto& entry : ids_) {
            QAccessible::deleteAccessibleInterface(entry.second);
        }
    }

    // Entries go by position and stay when the count shrinks. The part then reports itself
    // invalid, and the same interface serves again if the count grows back. A tool thus keeps
    // meeting one interface for one index.
    QAccessibleInterface* At(int index, const std::function<QAccessibleInterface*()>& make) {
        if (const auto found = ids_.find(index); found != ids_.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        QAccessibleInterface* made = make();
        // Registering hands the interface over to Qt's cache; the map keeps only the id.
        ids_.emplace(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    std::map<int, QAccessible::Id> ids_;
};

// A part at (10, 0) in a widget whose corner is at (100, 200) on the screen lands at (110, 200)
// with its size unchanged. A null rectangle stays null, so a part that has no place gets no screen
// position.
QRect GlobalRect(const QWidget& widget, const QRect& local) {
    return local.isNull() ? QRect() : QRect(widget.mapToGlobal(local.topLeft()), local.size());
}

// The state every part shares with the control it belongs to.
QAccessible::State PartState(const QWidget& control) {
    QAccessible::State state;
    state.disabled = !control.isEnabled();
    state.invisible = !control.isVisible();
    return state;
}

// One tab of a tab control. A press picks it as a click on it would.
class PageTabInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PageTabInterface(TTabControl* control, int index) : control_(control), index_(index) {}

    [[nodiscard]] int Index() const noexcept { return index_; }
    [[nodiscard]] const TTabControl* Control() const { return control_.data(); }

    // A tool may keep this interface after the control is gone or the tab is removed. The guarded
    // pointer turns null in the first case and the index runs past the end in the second, so the
    // methods below ask this before they touch the control.
    [[nodiscard]] bool isValid() const override {
        return !control_.isNull() && index_ < control_->tabs().size();
    }
    // Without an object Qt cannot find the parent or the window by itself, so both are answered
    // from the control.
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override {
        // The handle can be null even for a living control, as long as its top-level widget has no
        // native window.
        return control_.isNull() ? nullptr : control_->window()->windowHandle();
    }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(control_.data());
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        return isValid() && t == QAccessible::Name ? control_->tabs().at(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override {
        return isValid() ? GlobalRect(*control_, control_->TabRect(index_)) : QRect();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::PageTab; }
    [[nodiscard]] QAccessible::State state() const override {
        if (!isValid()) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        QAccessible::State state = PartState(*control_);
        state.selectable = true;
        state.selected = index_ == control_->TabIndex();
        state.focusable = control_->focusPolicy() != Qt::NoFocus;
        // The keyboard focus belongs to the control as a whole, so it is reported on the selected
        // tab alone.
        state.focused = state.selected && control_->hasFocus();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the action base lies at another address than the start of this object,
        // and a caller turns the untyped pointer straight into the action type.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override {
        if (actionName != pressAction() || !isValid()) {
            return;
        }
        // After the tool's call is answered, as a button's press is: the
        // pick may show a box, which would keep the call waiting.
        QTimer::singleShot(0, control_.data(), [control = control_.data(), index = index_] {
            control->PickByUser(index);
        });
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TTabControl> control_;
    int index_;
};

// A tab control: its tabs first, then the controls on its page.
class TabControlInterface : public QAccessibleWidget {
public:
    explicit TabControlInterface(TTabControl* control)
        : QAccessibleWidget(control, QAccessible::PageTabList) {}

    // With 3 tabs and 2 controls on the page there are 5 children: 0 to 2 are tabs, 3 and 4 are
    // the base class's children 0 and 1. child and indexOfChild have to keep to this same
    // numbering.
    [[nodiscard]] int childCount() const override {
        return TabCount() + QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (index < 0) {
            return nullptr;
        }
        if (index < TabCount()) {
            return tabs_.At(index,
                            [this, index] { return new PageTabInterface(Control(), index); });
        }
        return QAccessibleWidget::child(index - TabCount());
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        // A tab is known by its control and index, so no interface is made just to compare. A tab
        // past the present count is no child any more.
        if (const auto* tab = dynamic_cast<const PageTabInterface*>(child)) {
            return tab->Control() == Control() && tab->Index() < TabCount() ? tab->Index() : -1;
        }
        const int index = QAccessibleWidget::indexOfChild(child);
        // The base's -1 must not be shifted: with 3 tabs it would become 2, the last tab.
        return index < 0 ? -1 : index + TabCount();
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
        // Tabs are tried first, because the base class knows only widgets and would find none for
        // a point on a caption.
        for (int i = 0; i < TabCount(); ++i) {
            if (GlobalRect(*Control(), Control()->TabRect(i)).contains(x, y)) {
                return child(i);
            }
        }
        return QAccessibleWidget::childAt(x, y);
    }
    [[nodiscard]] QAccessibleInterface* focusChild() const override {
        // While the control itself has the focus, the selected tab stands for it. With no tab
        // selected, or the focus further inside, the base class answers.
        if (Control()->hasFocus() && Control()->TabIndex() >= 0) {
            return child(Control()->TabIndex());
        }
        return QAccessibleWidget::focusChild();
    }

private:
    [[nodiscard]] TTabControl* Control() const { return static_cast<TTabControl*>(widget()); }
    [[nodiscard]] int TabCount() const { return static_cast<int>(Control()->tabs().size()); }

    // Mutable because Qt declares child as const, while the first request for a tab adds an entry
    // here.
    mutable PartInterfaces tabs_;
};

// One panel of a status bar: a static text named by the panel's whole text.
class StatusPanelInterface : public QAccessibleInterface {
public:
    StatusPanelInterface(TStatusBar* bar, int index) : bar_(bar), index_(index) {}

    [[nodiscard]] bool isValid() const override {
        // The cast to an unsigned type would make a negative index huge and so invalid; child
        // never passes one.
        return !bar_.isNull() && static_cast<std::size_t>(index_) < bar_->PanelCount();
    }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override {
        return bar_.isNull() ? nullptr : bar_->window()->windowHandle();
    }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(bar_.data());
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        return isValid() && t == QAccessible::Name
                   ? QString::fromStdString(bar_->PanelText(static_cast<std::size_t>(index_)))
                   : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override {
        return isValid() ? GlobalRect(*bar_, bar_->PanelRect(static_cast<std::size_t>(index_)))
                         : QRect();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::StaticText; }
    [[nodiscard]] QAccessible::State state() const override {
        if (!isValid()) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        QAccessible::State state = PartState(*bar_);
        state.readOnly = true;
        return state;
    }

private:
    QPointer<TStatusBar> bar_;
    int index_;
};

// A status bar: its panels first, then its size grip.
class StatusBarInterface : public QAccessibleWidget {
public:
    explicit StatusBarInterface(TStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    // Numbered like the tab control: with 2 panels, child 2 is the base class's child 0.
    [[nodiscard]] int childCount() const override {
        return PanelCount() + QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override {
        if (index < 0) {
            return nullptr;
        }
        if (index < PanelCount()) {
            return panels_.At(index,
                              [this, index] { return new StatusPanelInterface(Bar(), index); });
        }
        return QAccessibleWidget::child(index - PanelCount());
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        // Comparing pointers works because the cache gives the same interface for the same index
        // each time. Panels not asked for before get their interface made here.
        for (int i = 0; i < PanelCount(); ++i) {
            if (child == this->child(i)) {
                return i;
            }
        }
        const int index = QAccessibleWidget::indexOfChild(child);
        return index < 0 ? -1 : index + PanelCount();
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < PanelCount(); ++i) {
            if (GlobalRect(*Bar(), Bar()->PanelRect(static_cast<std::size_t>(i))).contains(x, y)) {
                return child(i);
            }
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    [[nodiscard]] TStatusBar* Bar() const { return static_cast<TStatusBar*>(widget()); }
    [[nodiscard]] int PanelCount() const { return static_cast<int>(Bar()->PanelCount()); }

    mutable PartInterfaces panels_;
};

// An image control: a static text where its picture shows one.
class ImageInterface : public QAccessibleWidget {
public:
    explicit ImageInterface(TImage* image) : QAccessibleWidget(image) {}

    [[nodiscard]] QAccessible::Role role() const override {
        // Read at each call and not stored, so an image marked after its interface was made still
        // changes its role.
        return widget()->property(kStaticTextProperty).toBool() ? QAccessible::StaticText
                                                                : QAccessibleWidget::role();
    }
};

// Qt calls this with the name of the object's own class and, as long as the answer is null, with
// those of its base classes in turn. A class derived from TForm therefore ends up at the form's
// branch. The names must match the meta-object's, namespace included. A null at the end leaves the
// object to Qt's other factories.
QAccessibleInterface* PlatformInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("platform::TTabControl")) {
        if (auto* control = qobject_cast<TTabControl*>(object)) {
            return new TabControlInterface(control);
        }
    } else if (className == QLatin1String("platform::TStatusBar")) {
        if (auto* bar = qobject_cast<TStatusBar*>(object)) {
            return new StatusBarInterface(bar);
        }
    } else if (className == QLatin1String("platform::TImage")) {
        if (auto* image = qobject_cast<TImage*>(object)) {
            return new ImageInterface(image);
        }
    } else if (className == QLatin1String("platform::TForm")) {
        if (auto* form = qobject_cast<TForm*>(object)) {
            return new QAccessibleWidget(form, QAccessible::Window);
        }
    }
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces() {
    // A static local is initialised once, even with several threads, so each control may call this
    // when it is made.
    static const bool installed = [] {
        QAccessible::installFactory(&PlatformInterface);
        return true;
    }();
    static_cast<void>(installed);
}

void SetAccessibleStaticText(TImage& image, const QString& text) {
    // The factory has to be in place before a tool asks about the image: Qt keeps the first
    // interface it makes for an object, and a general one would not know the mark.
    InstallAccessibleInterfaces();
    image.setProperty(kStaticTextProperty, true);
    // Set last, since Qt announces the new name to tools at once, and one that looks then should
    // already find the static text role.
    image.setAccessibleName(text);
}

} // namespace platform
