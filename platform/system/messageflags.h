#pragma once

// Flags and answers of the system message box.
namespace platform {

inline constexpr unsigned MB_OK = 0x00000000u;
inline constexpr unsigned MB_YESNO = 0x00000004u;
inline constexpr unsigned MB_ICONERROR = 0x00000010u;
inline constexpr unsigned MB_ICONQUESTION = 0x00000020u;
inline constexpr unsigned MB_ICONINFORMATION = 0x00000040u;

inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

} // namespace platform
