#include "json.h"

#include "text.h"

#include <array>

namespace cli {

std::string JsonString(std::string_view text) {
    constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string json = "\"";
    for (const char c : WithReplacement(text)) {
        switch (c) {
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
            if (static_cast<unsigned char>(c) < 0x20) {
                json += "\\u00";
                json += kDigits[static_cast<unsigned char>(c) >> 4U];
                json += kDigits[static_cast<unsigned char>(c) & 0x0FU];
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

JsonObject& JsonObject::Member(std::string_view key, std::string_view json) {
    if (text_.size() > 1) {
        text_ += ", ";
    }
    text_.append(JsonString(key)).append(": ").append(json);
    return *this;
}

JsonObject& JsonObject::String(std::string_view key, std::string_view text) {
    return Member(key, JsonString(text));
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t value) {
    return Member(key, std::to_string(value));
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
    return Member(key, value ? "true" : "false");
}

JsonObject& JsonObject::Null(std::string_view key) {
    return Member(key, "null");
}

JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) {
    return Member(key, value.Text());
}

} // namespace cli
