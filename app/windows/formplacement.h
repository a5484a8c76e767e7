/*
 * Lets the placement store read and move a form through the PlacedWindow interface, whatever the
 * form's own type. Bounds and position go straight to the form with nothing cached, so a read
 * after a write shows what the form made of it. The screens' usable areas come from Qt instead of
 * the form.
 */
#pragma once

#include "forms.h"
#include "placement.h"

#include <QGuiApplication>
#include <QScreen>

namespace app {

// A form's outer bounds and position setting as the placement store sees them.
template <typename Form> class FormPlacement : public PlacedWindow {
public:
    // Keeps a reference and owns nothing, so the form must outlive this object.
    explicit FormPlacement(Form& form) : form_(form) {}

    [[nodiscard]] std::int32_t Top() const override { return form_.Top(); }
    void SetTop(std::int32_t value) override { form_.SetTop(value); }
    [[nodiscard]] std::int32_t Left() const override { return form_.Left(); }
    void SetLeft(std::int32_t value) override { form_.SetLeft(value); }
    [[nodiscard]] std::int32_t Width() const override { return form_.Width(); }
    void SetWidth(std::int32_t value) override { form_.SetWidth(value); }
    [[nodiscard]] std::int32_t Height() const override { return form_.Height(); }
    void SetHeight(std::int32_t value) override { form_.SetHeight(value); }
    void SetPosition(TPosition value) override { form_.SetPosition(value); }

    // The primary screen's area comes first and the others follow in Qt's order; the list is empty
    // when Qt reports no screen.
    [[nodiscard]] std::vector<ScreenRect> AvailableAreas() const override {
        std::vector<ScreenRect> areas;
        const QScreen* primary = QGuiApplication::primaryScreen();
        const auto add = [&areas](const QScreen& screen) {
            const QRect area = screen.availableGeometry();
            areas.push_back({area.left(), area.top(), area.width(), area.height()});
        };
        if (primary != nullptr) {
            add(*primary);
        }
        for (const QScreen* screen : QGuiApplication::screens()) {
            // The primary screen is already in the list and would otherwise appear twice.
            if (screen != primary) {
                add(*screen);
            }
        }
        return areas;
    }

private:
    Form& form_;
};

} // namespace app
