#pragma once

#include "forms.h"
#include "placement.h"

namespace app {

// A form's outer bounds and position setting as the placement store sees them.
template <typename Form> class FormPlacement : public PlacedWindow {
public:
    explicit FormPlacement(Form& form) : form_(form) {}

    [[nodiscard]] std::int32_t Top() const override { return form_.Top(); }
    void SetTop(std::int32_t value) override { form_.SetTop(value); }
    [[nodiscard]] std::int32_t Left() const override { return form_.Left(); }
    void SetLeft(std::int32_t value) override { form_.SetLeft(value); }
    [[nodiscard]] std::int32_t Width() const override { return form_.Width(); }
    void SetWidth(std::int32_t value) override { form_.SetWidth(value); }
    [[nodiscard]] std::int32_t Height() const override { return form_.Height(); }
    void SetHeight(std::int32_t value) override { form_.SetHeight(value); }
    void SetPosition(TPosition value) override {
        form_.SetPosition(value == TPosition::poDesigned ? platform::TPosition::poDesigned
                                                         : platform::TPosition::poScreenCenter);
    }

private:
    Form& form_;
};

} // namespace app
