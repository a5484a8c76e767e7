// The editor's start-up steps for the start-up peer, each through the
// project's own code.
#include "startup_steps.h"

#include "firstpainticon.h"
#include "forms.h"
#include "handoff.h"
#include "layoutfonts.h"
#include "moneyslots.h"
#include "namedmutex.h"
#include "placement.h"
#include "stdctrls.h"
#include "ui_Unit1.h"

#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <string_view>

namespace peer {

namespace {

// The peer window's bounds as the placement store sees them.
class PeerPlacement : public app::PlacedWindow {
public:
    // Holds the window by reference, so the window must outlive this object; BeforeShow makes one
    // on its stack for a single call.
    explicit PeerPlacement(QWidget& window) : window_(window) {}

    [[nodiscard]] std::int32_t Top() const override { return window_.y(); }
    // Qt's move and resize take both values of a pair, so each setter passes the current value of
    // the one it leaves alone. Setting the top to 40 on a window at x 10 moves it to 10, 40, and
    // the setters can be called in any order.
    void SetTop(std::int32_t value) override { window_.move(window_.x(), value); }
    [[nodiscard]] std::int32_t Left() const override { return window_.x(); }
    void SetLeft(std::int32_t value) override { window_.move(value, window_.y()); }
    [[nodiscard]] std::int32_t Width() const override { return window_.width(); }
    void SetWidth(std::int32_t value) override { window_.resize(value, window_.height()); }
    [[nodiscard]] std::int32_t Height() const override { return window_.height(); }
    void SetHeight(std::int32_t value) override { window_.resize(window_.width(), value); }
    // Does nothing: here the window's place comes from the four bounds setters alone.
    void SetPosition(app::TPosition) override {}

private:
    QWidget& window_;
};

} // namespace

Steps StepsFromEnvironment() {
    Steps steps;
    const char* named = std::getenv("VCAREDIT_PEER_STEPS");
    // An unset variable gives a null pointer, which a string_view must not be built from; the
    // empty text skips the loop and leaves each step off.
    std::string_view rest = named != nullptr ? named : "";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // For "names,lock" the first pass finds the comma at 5, takes "names" and leaves "lock".
        // The second finds no comma, so substr takes the whole rest and the loop ends.
        const std::string_view step = rest.substr(0, comma);
        // Or-ing keeps a step on once it has been named, so order and repeats do not matter. The
        // match is exact: " lock" with a space, or a name not listed here, turns nothing on.
        steps.names = steps.names || step == "names";
        steps.catalogue = steps.catalogue || step == "catalogue";
        steps.lock = steps.lock || step == "lock";
        steps.layout = steps.layout || step == "layout";
        steps.placement = steps.placement || step == "placement";
        steps.icon = steps.icon || step == "icon";
        steps.handoff = steps.handoff || step == "handoff";
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return steps;
}

void BeforeWindow(const Steps& steps) {
    if (steps.names) {
        platform::InstallFontSubstitutes();
    }
    if (steps.catalogue) {
        static_cast<void>(platform::InstallQtTranslations());
    }
    if (steps.lock) {
        // Only a mutex that could be opened gives a handle to close. Finding one does not stop the
        // peer, which goes on to the create call either way.
        if (platform::HANDLE running =
                platform::OpenMutexA(platform::MUTEX_ALL_ACCESS, false, "PeerMutex")) {
            platform::CloseHandle(running);
        }
        // Held until the process ends, as the editor holds its own.
        static_cast<void>(platform::CreateMutexA(nullptr, false, "PeerMutex"));
    }
}

bool BuildLayout(QWidget& window, const Steps& steps) {
    // Returns before the window is touched, so that the caller can still build its own controls in
    // it.
    if (!steps.layout) {
        return false;
    }
    // The controls belong to the window; the handles are not needed after.
    Ui::TForm1 ui;
    platform::SetUpWithFonts(ui, window, app::kForm1Fonts);
    QStringList captions;
    for (const app::Company& company : app::kCompanies) {
        // The length is passed along with the pointer, so the caption is read without relying on a
        // terminating zero.
        captions.append(QString::fromUtf8(company.caption.data(),
                                          static_cast<qsizetype>(company.caption.size())));
    }
    ui.TabControl1->setTabs(captions);
    ui.StatusBar1->SetPanels({205, 1000});
    // Nothing loaded, as the editor starts.
    ui.TabControl1->hide();
    ui.Button2->setEnabled(false);
    ui.Button3->setEnabled(false);
    ui.Button7->setEnabled(false);
    return true;
}

void BeforeShow(QWidget& window, const Steps& steps) {
    if (steps.placement) {
        // The adapter is needed just for this call, which reads and moves the window through it.
        PeerPlacement placement(window);
        app::RestorePlacement(placement, app::kMainWindowSubkey);
    }
    if (steps.icon) {
        app::SetIconAfterFirstPaint(window);
    }
    if (steps.handoff) {
        // Listens while the window lives, as the editor's receiver does.
        auto* receiver = new app::HandoffReceiver([](const std::string&) {}, &window);
        // The result is dropped on purpose: a peer that cannot listen still goes on to show its
        // window.
        static_cast<void>(receiver->Listen());
    }
}

} // namespace peer
