/*
 * Writes JSON text directly into strings, with no tree in between. A JsonObject holds its text
 * without the closing brace, so a member can be added at any time; the brace is put on where the
 * text is handed out or nested in another object. Keys and text values share one escaping routine.
 * Keys are not compared, so a caller that repeats one gets it twice.
 */
#include "json.h"

#include "text.h"

#include <array>
#include <charconv>

namespace cli {

void AppendJsonString(std::string& json, std::string_view text) {
    constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    json += '"';
    // Bytes that stand as they are go out in runs, from run to at.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character below.
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++at;
            continue;
        }
        if (byte >= 0x80) {
            // A whole UTF-8 sequence stays in the run. Length 0 falls through to the switch, which
            // replaces this one byte and tries again at the next.
            if (const std::size_t length = Utf8SequenceAt(text, at); length != 0) {
                at += length;
                continue;
            }
        }
        // The pending run goes out before the escape. For a"b the quote is at 1: "a" is appended,
        // then the escaped quote, and the next run starts at 2.
        json.append(text.substr(run, at - run));
        switch (byte) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20) {
                json += "\\u00";
                json += kDigits[byte >> 4U];
                json += kDigits[byte & 0x0FU];
            } else {
                json += "\uFFFD"; // a byte that is not UTF-8
            }
        }
        run = ++at;
    }
    json.append(text.substr(run));
    json += '"';
}

std::string JsonString(std::string_view text) {
    std::string json;
    AppendJsonString(json, text);
    return json;
}

JsonObject::JsonObject() {
    text_.reserve(128); // room for a line of show at once
    text_ += '{';
}

std::string& JsonObject::Key(std::string_view key) {
    // A size of 1 is the opening brace alone, so the first member gets no comma.
    if (text_.size() > 1) {
        text_ += ", ";
    }
    AppendJsonString(text_, key);
    text_ += ": ";
    return text_;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view text) {
    AppendJsonString(Key(key), text);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t value) {
    // The longest value, the lowest 64-bit number, takes 20 characters with its sign, so the
    // conversion cannot run out of room.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    Key(key).append(digits.data(), end);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    Key(key) += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
    Key(key) += "null";
    return *this;
}

JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) {
    // The nested object's text lacks its closing brace, which is added here.
    Key(key).append(value.text_).append("}");
    return *this;
}

} // namespace cli
