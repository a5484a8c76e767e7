#pragma once

// Names of any bytes a file system allows, as saves unpacked from archives
// have them, with the text a person reads for each.
#include <array>
#include <string>

namespace testsupport {

struct OddName {
    const char* what;
    std::string bytes;
    std::string shown;
};

inline const std::array<OddName, 4> kOddNames = {{
    {"valid UTF-8", "セーブ01.RSM", "セーブ01.RSM"},
    {"Shift-JIS bytes", "\x83\x5A\x81\x5B\x83\x75.RSM", "セーブ.RSM"},
    {"an undecodable byte", "bad\xFF.RSM", "bad\\xff.RSM"},
    {"a newline", "a\nb.RSM", "a\\nb.RSM"},
}};

} // namespace testsupport
