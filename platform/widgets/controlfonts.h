#pragma once

#include <span>
#include <string_view>

class QFont;
class QWidget;

namespace platform {

// A control's font as its layout gives it: a character height in pixels,
// which the layout files cannot hold (they know point sizes only).
struct LayoutFont {
    std::string_view control; // objectName
    std::string_view family;  // UTF-8
    int pixels = 0;
    bool bold = false;
    bool italic = false;
};

// A form's fonts: its own, which every control takes over, and the controls
// with fonts of their own, each parent before its children.
struct FormFonts {
    LayoutFont form;
    std::span<const LayoutFont> controls;
};

[[nodiscard]] QFont ToQFont(const LayoutFont& font);

// The form's own font, set before its controls exist, so that each is made
// with it.
void SetFormFont(QWidget& form, const FormFonts& fonts);
// The listed controls' fonts, in the list's order, once the controls exist.
void SetControlFonts(QWidget& form, const FormFonts& fonts);

// Builds form's controls with ui (a layout's setupUi) so that every control
// gets its final font once: the form's before the controls are made, then
// the listed controls' own. Setting them after the layout instead would hand
// each font down a second time to every control below.
template <typename Ui, typename Form>
void SetUpWithFonts(Ui& ui, Form& form, const FormFonts& fonts) {
    SetFormFont(form, fonts);
    ui.setupUi(&form);
    SetControlFonts(form, fonts);
}

} // namespace platform
