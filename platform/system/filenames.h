#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Program texts (UTF-8 bytes) as the names Qt's file classes take, and back.
namespace platform::files {

// The Qt name of the file a program text names. None when the text is empty,
// holds a NUL byte (which would name a shorter path) or has bytes that do not
// survive the way to Qt and back: such a name would reach another file.
[[nodiscard]] std::optional<QString> ToQtName(std::string_view path);

// The bytes of the file a Qt name stands for.
[[nodiscard]] std::string FromQtName(const QString& name);

// The length of the valid UTF-8 sequence that starts text at at, 0 when the
// byte there starts none (a stray byte, an overlong form, a surrogate, past
// U+10FFFF, a sequence cut short).
[[nodiscard]] std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) noexcept;
[[nodiscard]] bool IsUtf8(std::string_view text) noexcept;

// A file name or path as a person reads it, in UTF-8. A name is any bytes but
// "/" and NUL, so each part of a path is shown on its own: valid UTF-8 as it
// stands, else decoded as Shift-JIS (CP932, the names Japanese archives
// unpack to) where every byte decodes, else with each byte that is not UTF-8
// as "\xNN". Newline and tab show as "\n" and "\t", other control
// characters as "\xNN", so a name always fits on one line.
[[nodiscard]] std::string ShownName(std::string_view path);

// The path of the one local file a text/uri-list (RFC 2483: one URI a line,
// "#" lines are comments) names, as the bytes its percent-escapes stand for,
// so that a name that is no UTF-8 is still the file dropped. None unless the
// list holds exactly one URI and that is "file://" with an empty host or
// "localhost", an absolute path, no query or fragment, and only well-formed
// escapes; "%00" is refused, "%2F" is a slash (no name can hold one).
[[nodiscard]] std::optional<std::string> FileFromUriList(std::string_view uriList);

} // namespace platform::files
