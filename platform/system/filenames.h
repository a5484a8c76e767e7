#pragma once

#include <QString>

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

} // namespace platform::files
