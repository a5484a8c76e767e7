/*
 * Table tests for two functions that handle file names as raw bytes. ShownName turns a name of
 * unknown encoding into readable UTF-8, and FileFromUriList takes the path of a single local file
 * out of a list of URIs, or gives nullopt. Each row carries a label that is printed when its
 * comparison fails.
 */
#include "filenames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct ShownCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

TEST(ShownName, EachPartOfAPathAsAPersonReadsIt) {
    // Encoding is settled for each part between slashes, so one path may mix both. A part that is
    // valid UTF-8 stays; otherwise it is read as CP932 if all its bytes decode, and failing that
    // the stray bytes appear as \xNN. In "lat\xE9.RSM" the lead byte E9 is followed by a dot,
    // which is no trail byte, so it is escaped. The literal with \x01 is split because a following
    // "b" would count as another hex digit.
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

struct UriCase {
    const char* what;
    std::string list;
    // nullopt means that the list is refused as a whole, which is also the outcome for two files:
    // none of them is picked.
    std::optional<std::string> file;
};

TEST(FileFromUriList, TheOneLocalFileAsItsBytes) {
    // Escapes are decoded once and to plain bytes, with no check of the encoding: "100%25" becomes
    // "100%", and %FF stays the byte FF. %00 is refused because a NUL ends a name in system calls.
    // A raw "?" or "#" starts a query or fragment in a URI, so a file name holding one must have
    // it escaped.
    const UriCase cases[] = {
        {"plain", "file:///home/p/SAVE01.RSM\r\n", "/home/p/SAVE01.RSM"},
        {"no line end", "file:///home/p/SAVE01.RSM", "/home/p/SAVE01.RSM"},
        {"a line end without CR", "file:///a.RSM\n", "/a.RSM"},
        {"percent-encoded UTF-8", "file:///p/%E3%82%BB%E3%83%BC%E3%83%96.RSM\r\n",
         "/p/\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96.RSM"},
        {"percent-encoded Shift-JIS", "file:///p/%83%5a%81%5B%83%75.RSM\r\n",
         "/p/\x83\x5A\x81\x5B\x83\x75.RSM"},
        {"an undecodable byte", "file:///p/bad%FF.RSM", "/p/bad\xFF.RSM"},
        {"%0A newline", "file:///p/a%0Ab.RSM", "/p/a\nb.RSM"},
        {"a space", "file:///p/Slot%203.RSM", "/p/Slot 3.RSM"},
        {"a percent sign", "file:///p/100%25.RSM", "/p/100%.RSM"},
        {"%2F is a slash", "file:///p%2Fq/a.RSM", "/p/q/a.RSM"},
        {"localhost", "file://localhost/p/a.RSM", "/p/a.RSM"},
        {"the scheme and host in any case", "FILE://LocalHost/p/a.RSM", "/p/a.RSM"},
        {"comments and blank lines around it", "# from a file manager\r\n\r\nfile:///a.RSM\r\n",
         "/a.RSM"},
        {"another host", "file://example.org/p/a.RSM", std::nullopt},
        {"another scheme", "https://example.org/a.RSM", std::nullopt},
        {"no authority", "file:/p/a.RSM", std::nullopt},
        {"no path", "file://localhost", std::nullopt},
        {"two files", "file:///a.RSM\r\nfile:///b.RSM\r\n", std::nullopt},
        {"nothing but comments", "# none\r\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"malformed %zz", "file:///p/%zz.RSM", std::nullopt},
        {"a cut escape", "file:///p/a.RSM%4", std::nullopt},
        {"%00 would cut the name", "file:///p/a%00.RSM", std::nullopt},
        {"a query", "file:///p/a.RSM?x=1", std::nullopt},
        {"a fragment", "file:///p/a.RSM#top", std::nullopt},
        {"a raw space", "file:///p/a b.RSM", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::files::FileFromUriList(c.list), c.file) << c.what;
    }
}

} // namespace
