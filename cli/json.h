#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// text as a JSON string, quoted; each byte that is not UTF-8 becomes U+FFFD.
[[nodiscard]] std::string JsonString(std::string_view text);
// The same, appended to json.
void AppendJsonString(std::string& json, std::string_view text);

// A JSON object written in the order its members are added, on one line in
// the form the manual shows: {"file": "SAVE1.RSM", "player": 1000}.
class JsonObject {
public:
    JsonObject();

    JsonObject& String(std::string_view key, std::string_view text);
    JsonObject& Number(std::string_view key, std::int64_t value);
    JsonObject& Bool(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    JsonObject& Object(std::string_view key, const JsonObject& value);

    [[nodiscard]] std::string Text() const { return text_ + "}"; }
    // The object and a line end appended to line.
    void AppendLine(std::string& line) const { line.append(text_).append("}\n"); }

private:
    // The text with the member's key written, for its value to follow.
    std::string& Key(std::string_view key);

    std::string text_;
};

} // namespace cli
