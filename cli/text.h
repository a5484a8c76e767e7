#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// Arguments and names as bytes: what the tool takes from argv and writes out.
namespace cli {

// The length of the valid UTF-8 sequence that starts text at at, 0 when the
// byte there starts none (a stray byte, an overlong form, a surrogate).
[[nodiscard]] std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) noexcept;
[[nodiscard]] bool IsUtf8(std::string_view text) noexcept;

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
