#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The bytes that begin a double-byte character in the code page paths are
// written in. A lead byte and the byte after it form one character.
class TLeadBytes {
public:
    // Every byte is a character of its own. This is the table for UTF-8: no
    // byte of a multi-byte UTF-8 character is ASCII, so none is taken for a
    // separator, a dot, a colon or a wildcard.
    [[nodiscard]] static constexpr TLeadBytes SingleByte() noexcept { return TLeadBytes(); }
    // Shift-JIS: lead bytes 0x81 to 0x9F and 0xE0 to 0xFC.
    [[nodiscard]] static constexpr TLeadBytes ShiftJis() noexcept {
        return TLeadBytes().With(0x81, 0x9F).With(0xE0, 0xFC);
    }

    [[nodiscard]] constexpr bool IsLeadByte(std::uint8_t byte) const noexcept {
        return ((bits_[byte / 64] >> (byte % 64)) & 1u) != 0;
    }

    friend constexpr bool operator==(const TLeadBytes&, const TLeadBytes&) = default;

private:
    // This table with the bytes first to last added; only bytes above ASCII
    // are ever lead bytes.
    [[nodiscard]] constexpr TLeadBytes With(std::uint8_t first, std::uint8_t last) const noexcept {
        TLeadBytes result = *this;
        for (unsigned byte = first; byte <= last; ++byte) {
            result.bits_[byte / 64] |= std::uint64_t{1} << (byte % 64);
        }
        return result;
    }

    std::array<std::uint64_t, 4> bits_{};
};

// A path taken apart. The parts joined in order give the path back unless the
// path was longer than kMaxPath or a part was cut at its limit.
struct TPathParts {
    static constexpr std::size_t kMaxPath = 260;
    static constexpr std::size_t kMaxDrive = 2;
    static constexpr std::size_t kMaxDirectory = 255;
    static constexpr std::size_t kMaxName = 255;
    static constexpr std::size_t kMaxExtension = 255;

    std::string drive;      // "C:" when ':' is the second character
    std::string directory;  // after the drive, up to and including the last separator
    std::string name;       // the final component without its extension
    std::string extension;  // the final component from its last '.' on
    bool wildcards = false; // '*' or '?' in the final component
    bool hasExtension = false;
    bool hasName = false;
    bool hasDirectory = false;
    bool hasDrive = false;

    friend bool operator==(const TPathParts&, const TPathParts&) = default;
};

// Splits the first kMaxPath bytes of path. Both '\' and '/' separate; a path
// that ends in a component "." or ".." is all directory. Characters are read
// by leadBytes, so the trail byte of a double-byte character is never taken
// for a separator, a dot, a colon or a wildcard.
[[nodiscard]] TPathParts SplitPath(std::string_view path, const TLeadBytes& leadBytes);

} // namespace platform
