/*
 * Turns text into 32-bit integers and builds the messages shown when something fails. StrToInt
 * leaves the parsing to helpers that report bad input as an empty optional, and only StrToInt
 * turns that into an EConvertError. The failure texts are built in layers: a pattern is filled
 * with its argument, then the system's reason is appended when there is an error number. Nothing
 * here keeps state between calls.
 */
#include "sysutils.h"

#include "filenames.h"

#include <cstring>

#include <limits>
#include <optional>

namespace platform {

Exception::Exception(std::string message, int error)
    : message_(std::move(message)), error_(error) {}

Exception::~Exception() = default;

std::string FormatText(std::string_view pattern, std::string_view argument) {
    std::string result(pattern);
    // Only the first marker is filled, and the inserted argument is not searched again, so a "%s"
    // inside a file name stays as it is.
    if (const auto at = result.find("%s"); at != std::string::npos) {
        result.replace(at, 2, argument);
    }
    return result;
}

namespace {

bool IsTrimmed(char c) {
    // Without the cast, bytes from 128 up would be negative where char is signed, and Trim would
    // cut UTF-8 letters off the ends.
    return static_cast<unsigned char>(c) <= 32;
}

std::optional<int> DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    if (value < 0) {
        return std::nullopt;
    }
    return value;
}

// Accumulates the digits of text in base; nullopt when a character is no digit
// or the value passes limit.
std::optional<std::uint64_t> ParseDigits(std::string_view digits, int base, std::uint64_t limit) {
    // Catches a prefix or sign with nothing after it, such as "0x" or "-".
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = DigitValue(c, base);
        if (!digit) {
            return std::nullopt;
        }
        // This cannot wrap: value is at most limit here, and the callers' limits stay below 2^32.
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(*digit);
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }

    // A sign is accepted only before decimal digits, so "-$10" fails. Hex covers all 32 bits:
    // "$FFFFFFFF" gives -1.
    std::size_t hexPrefix = 0;
    if (text.front() == '$' || text.front() == 'x' || text.front() == 'X') {
        hexPrefix = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hexPrefix = 2;
    }
    if (hexPrefix > 0) {
        const auto value =
            ParseDigits(text.substr(hexPrefix), 16, std::numeric_limits<std::uint32_t>::max());
        if (!value) {
            return std::nullopt;
        }
        // Two's complement: conversion to a signed type is modular in C++20.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    }

    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative range reaches one further: "-2147483648" parses, "2147483648" does not.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    const auto magnitude = ParseDigits(text, 10, limit);
    if (!magnitude) {
        return std::nullopt;
    }
    // Negated in 64 bits, since 2^31 does not fit a positive int32.
    const auto signedMagnitude = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -signedMagnitude : signedMagnitude);
}

} // namespace

std::string EscapedFailureText(const Exception& failure) {
    return failure.Message() + ".";
}

std::string WithSystemReason(std::string message, int error) {
    if (error != 0) {
        message.append(": ").append(std::strerror(error));
    }
    return message;
}

std::string CannotOpenText(std::string_view fileName, int error) {
    return WithSystemReason(FormatText(texts::kFOpenError, files::ShownName(fileName)), error);
}

std::string Trim(std::string_view text) {
    while (!text.empty() && IsTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::int32_t StrToInt(std::string_view text) {
    if (const auto value = ParseInteger(text)) {
        return *value;
    }
    throw EConvertError(FormatText(texts::kInvalidInteger, text));
}

} // namespace platform
