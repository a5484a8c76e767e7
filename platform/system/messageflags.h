#pragma once

// Flags and answers of the system message box.
namespace platform {

inline constexpr unsigned MB_OK = 0x00000000u;
inline constexpr unsigned MB_YESNO = 0x00000004u;
inline constexpr unsigned MB_ICONERROR = 0x00000010u;
inline constexpr unsigned MB_ICONQUESTION = 0x00000020u;
inline constexpr unsigned MB_ICONWARNING = 0x00000030u;
inline constexpr unsigned MB_ICONINFORMATION = 0x00000040u;
// The second button (いいえ of a Yes/No box) is the default.
inline constexpr unsigned MB_DEFBUTTON2 = 0x00000100u;

inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

} // namespace platform
