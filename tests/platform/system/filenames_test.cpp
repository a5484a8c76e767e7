#include "filenames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

TEST(ShownName, EachPartOfAPathAsAPersonReadsIt) {
    const ShownCase cases[] = {
        {"plain", "/home/p/SAVE01.RSM", "/home/p/SAVE01.RSM"},
        {"UTF-8 stays", "/home/p/セーブ/データ.RSM", "/home/p/セーブ/データ.RSM"},
        {"Shift-JIS name", "/home/p/\x83\x5A\x81\x5B\x83\x75.RSM", "/home/p/セーブ.RSM"},
        {"Shift-JIS folder, UTF-8 name", "/\x83\x51\x81\x5B\x83\x80/データ.RSM",
         "/ゲーム/データ.RSM"},
        {"half-width katakana", "\xB1\xB2.RSM", "ｱｲ.RSM"},
        // Where every byte decodes as CP932, a stray byte in UTF-8 reads as CP932 too.
        {"CP932 before UTF-8 with a stray byte", "\xE3\x82\xBB\xB1", "繧ｻｱ"},
        {"a lead byte without its trail", "lat\xE9.RSM", "lat\\xe9.RSM"},
        {"no CP932 byte", "bad\xFF\xFD.RSM", "bad\\xff\\xfd.RSM"},
        {"UTF-8 kept beside a stray byte", "セーブ\xFF.RSM", "セーブ\\xff.RSM"},
        {"a cut UTF-8 sequence", "\xE3\x82\xFD.RSM", "\\xe3\\x82\\xfd.RSM"},
        {"an overlong slash is no slash", "a\xC0\xAF\xFF", "a\\xc0\\xaf\\xff"},
        {"newline and tab", "a\nb\tc.RSM", "a\\nb\\tc.RSM"},
        {"other control characters",
         "a\x01"
         "b\x7F"
         "c",
         "a\\x01b\\x7fc"},
        {"control characters in a Shift-JIS name", "\x83\x5A\n.RSM", "セ\\n.RSM"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::files::ShownName(c.bytes), c.shown) << c.what;
    }
}

} // namespace
