#include "pathsplit.h"

#include <vector>

namespace platform {

TPathParts SplitPath(std::string_view path, const TLeadBytes& leadBytes) {
    const std::string_view text = path.substr(0, TPathParts::kMaxPath);
    // A lead byte at the very end has no trail byte and stands alone.
    const auto isDoubleByte = [&](std::size_t at) {
        return leadBytes.IsLeadByte(static_cast<std::uint8_t>(text[at])) && at + 1 < text.size();
    };

    // A trail byte may have the value of a lead byte, so where characters
    // begin is known only by reading forward from the start.
    std::vector<std::size_t> starts;
    starts.reserve(text.size());
    for (std::size_t at = 0; at < text.size();
         at += isDoubleByte(at) ? std::size_t{2} : std::size_t{1}) {
        starts.push_back(at);
    }

    const bool hasDrive = starts.size() >= 2 && starts[1] == 1 && text[1] == ':';
    const std::size_t rootEnd = hasDrive ? 2 : 0;

    // Backwards through the final component, a character at a time. Only the
    // first byte of a character is looked at: lead bytes are never ASCII, so a
    // double-byte character is never taken for one of the bytes sought here.
    std::size_t componentStart = rootEnd;
    std::size_t extensionStart = text.size();
    bool wildcards = false;
    for (auto it = starts.rbegin(); it != starts.rend() && *it >= rootEnd; ++it) {
        const char c = text[*it];
        if (c == '\\' || c == '/') {
            componentStart = *it + 1;
            break;
        }
        if (c == '*' || c == '?') {
            wildcards = true;
        } else if (c == '.' && extensionStart == text.size()) {
            extensionStart = *it;
        }
    }
    if (const std::string_view component = text.substr(componentStart);
        component == "." || component == "..") {
        componentStart = text.size();
        extensionStart = text.size();
    }

    TPathParts parts;
    parts.drive = std::string(text.substr(0, rootEnd));
    parts.directory = std::string(
        text.substr(rootEnd, componentStart - rootEnd).substr(0, TPathParts::kMaxDirectory));
    parts.name = std::string(text.substr(componentStart, extensionStart - componentStart)
                                 .substr(0, TPathParts::kMaxName));
    parts.extension = std::string(text.substr(extensionStart).substr(0, TPathParts::kMaxExtension));
    parts.wildcards = wildcards;
    parts.hasExtension = !parts.extension.empty();
    parts.hasName = !parts.name.empty();
    parts.hasDirectory = !parts.directory.empty();
    parts.hasDrive = hasDrive;
    return parts;
}

} // namespace platform
