#pragma once

#include "filenames.h"

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// Arguments and names as bytes: what the tool takes from argv and writes out.
namespace cli {

// Which bytes are UTF-8, by the rule the program shows file names by.
using platform::files::IsUtf8;
using platform::files::Utf8SequenceAt;

// An argument as the text the option parser matches: valid UTF-8 decoded,
// every other byte as the lone surrogate U+DC00 + byte, which no decoded text
// holds. ArgumentBytes gives back the very bytes, so a name that is not UTF-8
// names the same file afterwards.
[[nodiscard]] QString ArgumentText(std::string_view bytes);
[[nodiscard]] std::string ArgumentBytes(const QString& text);

// text as UTF-8 with each byte that is not UTF-8 as U+FFFD.
[[nodiscard]] std::string WithReplacement(std::string_view text);
// Each byte as two lowercase hexadecimal digits.
[[nodiscard]] std::string HexBytes(std::string_view bytes);

// text cut after its first count characters (a stray byte counts as one),
// with "…" where it was cut; text itself when it is no longer.
[[nodiscard]] std::string Shortened(std::string_view text, std::size_t count);

} // namespace cli
