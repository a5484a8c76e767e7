#pragma once

// The windows' fonts: each form's own, taken over by its controls, and the
// controls with fonts of their own, parents before their children.
#include "controlfonts.h"

#include <string_view>

namespace app {

inline constexpr std::string_view kLayoutPGothic = "ＭＳ Ｐゴシック";
inline constexpr std::string_view kLayoutGothic = "ＭＳ ゴシック";

// The tab control, the label and the edit take over the group box's font.
inline constexpr platform::LayoutFont kForm1ControlFonts[] = {
    {"GroupBox1", kLayoutPGothic, 15, true}, {"Button1", kLayoutPGothic, 16, true},
    {"Button2", kLayoutPGothic, 16, true},   {"Button3", kLayoutPGothic, 16, true},
    {"Button7", kLayoutPGothic, 16, true},   {"Button4", kLayoutPGothic, 16, true},
    {"Button5", kLayoutPGothic, 16, true},   {"Button6", kLayoutPGothic, 16, true},
};
inline constexpr platform::FormFonts kForm1Fonts{{"Form1", kLayoutPGothic, 12}, kForm1ControlFonts};

inline constexpr platform::LayoutFont kAboutControlFonts[] = {
    {"Label1", kLayoutPGothic, 15, true, true},
    {"Memo1", kLayoutGothic, 15, false, true},
};
inline constexpr platform::FormFonts kAboutFonts{{"frmAboutMan", kLayoutPGothic, 12},
                                                 kAboutControlFonts};

inline constexpr platform::FormFonts kHistoryFonts{{"frmHistory", kLayoutPGothic, 12}, {}};

} // namespace app
