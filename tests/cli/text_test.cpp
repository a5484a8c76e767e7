// The tool's byte-level pieces: arguments as the parser's text and back, the
// JSON text, the cut of an echoed text, and the amount check.
#include "commands.h"
#include "json.h"
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Calls the tool's text helpers directly, without running a command, and compares their results
// with tables of cases. The byte table serves the UTF-8 check, the replacement and the round trip
// from argument to QString and back; the later tests cover hexadecimal output, shortening, JSON
// and the amount check. The cases dwell on the borders: malformed UTF-8, byte order marks,
// embedded NULs, lengths at a limit and numbers too large for 32 bits.
struct ByteCase {
    const char* name;
    std::string bytes;
    // True in just those rows whose replaced text equals their bytes.
    bool utf8;
    std::string replaced; // each byte that is not UTF-8 as U+FFFD
};

// Overlong forms, surrogates and values past U+10FFFF follow the bit pattern of UTF-8 but are not
// valid, so they count as stray bytes. Each byte is replaced by itself: ED A0 80 gives three
// U+FFFD, not one.
const ByteCase kByteCases[] = {
    {"ASCII", "SAVE1.RSM", true, "SAVE1.RSM"},
    {"empty", "", true, ""},
    {"Japanese in UTF-8", "セーブ.RSM", true, "セーブ.RSM"},
    {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},                // U+1F600
    {"Latin-1 e acute", "lat\xE9.RSM", false, "lat\uFFFD.RSM"},                  // E9
    {"CP932 seebu", "\x83\x5A\x81\x5B\x83\x75", false, "\uFFFDZ\uFFFD[\uFFFDu"}, // セーブ
    {"EUC-JP seebu", "\xA5\xBB\xA1\xBC\xA5\xD6", false, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong slash", "a\xC0\xAF", false, "a\uFFFD\uFFFD"},                  // C0 AF
    {"UTF-8 of a surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},    // U+D800
    {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"}, // F4 90
    {"cut sequence", "\xE3\x82", false, "\uFFFD\uFFFD"},                      // E3 82
    {"escape's own UTF-8 is a surrogate too", "\xED\xB3\xA9", false, "\uFFFD\uFFFD\uFFFD"},
    {"stray byte after four bytes", "\xF0\x9F\x98\x80\xFF", false, "\xF0\x9F\x98\x80\uFFFD"},
};

// The round trip must hold for invalid bytes too, because the text is turned back into the file's
// name.
TEST(ArgumentBytes, EveryArgumentComesBackAsTheBytesItWas) {
    for (const ByteCase& c : kByteCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::IsUtf8(c.bytes), c.utf8);
        EXPECT_EQ(cli::WithReplacement(c.bytes), c.replaced);
        const QString text = cli::ArgumentText(c.bytes);
        EXPECT_EQ(cli::ArgumentBytes(text), c.bytes);
        if (c.utf8) {
            EXPECT_EQ(text,
                      QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())))
                << "UTF-8 is decoded as it stands";
        }
    }
    // Two names that differ only in a stray byte stay two names.
    EXPECT_NE(cli::ArgumentText("a\xE9"), cli::ArgumentText("a\xEA"));
    // A stray byte must also differ from a real U+FFFD in the name. Decoding it to that character
    // would lose the byte and make the two names one.
    EXPECT_NE(cli::ArgumentText("a\xE9"), cli::ArgumentText("a\uFFFD"));
}

// QString::fromUtf8 drops a byte order mark that starts its text; an argument
// keeps every one, wherever it stands.
TEST(ArgumentBytes, AByteOrderMarkIsACharacterLikeAnyOther) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"at the start", "\xEF\xBB\xBFSAVE.RSM"}, // EF BB BF = U+FEFF
        {"in the middle", "SAVE\xEF\xBB\xBF.RSM"},
        {"alone", "\xEF\xBB\xBF"},
        {"after a stray byte", "lat\xE9\xEF\xBB\xBF.RSM"}, // E9, then U+FEFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = cli::ArgumentText(c.bytes);
        // Exactly one: the mark is neither dropped at the start nor added where the text is
        // decoded in pieces.
        EXPECT_EQ(text.count(QChar(0xFEFF)), 1);
        EXPECT_EQ(cli::ArgumentBytes(text), c.bytes);
    }
}

TEST(HexBytes, EachByteAsTwoLowercaseDigits) {
    EXPECT_EQ(cli::HexBytes("lat\xE9"), "6c6174e9");
    // The length is passed because the text starts with a NUL, where a string built from the bare
    // pointer would end.
    EXPECT_EQ(cli::HexBytes(std::string("\x00\x0F\xF0\xFF", 4)), "000ff0ff");
    EXPECT_EQ(cli::HexBytes(""), "");
}

TEST(Shortened, CutsAfterTheCountOfCharactersWithAnEllipsis) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // The limit in this test is 5. A text of exactly 5 characters stays whole; one of 6 keeps its
    // first 5 and gets the ellipsis on top of them. The Japanese case keeps 15 of its 18 bytes, so
    // the cut falls between characters, and bytes that are not UTF-8 count singly and stay
    // unreplaced.
    const Case cases[] = {
        {"short", "12a", "12a"},
        {"exactly the count", "abcde", "abcde"},
        {"one more", "abcdef", "abcde…"},
        {"characters, not bytes", "所持金所持金", "所持金所持…"},
        {"a stray byte counts as one", "\xFF\xFF\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\xFF…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::Shortened(c.text, 5), c.shown);
    }
}

TEST(JsonString, QuotesEscapesAndReplacesWhatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    // Newline, tab and return have short escapes; the other control characters shown become a u
    // escape with four lowercase digits, so 1F gives 001f. The explicit length 3 keeps the NUL at
    // the end of that text.
    const Case cases[] = {
        {"plain", "SAVE1.RSM", "\"SAVE1.RSM\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"newline, tab, return", "a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {"other control characters", std::string("\x01\x1F\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"Japanese as it stands", "ライバル会社１", "\"ライバル会社１\""},
        {"a stray byte", "lat\xE9.RSM", "\"lat\uFFFD.RSM\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::JsonString(c.text), c.json);
    }
}

// The calls can be chained or made singly, as with Null, and the members still follow in the order
// of the calls.
TEST(JsonObject, MembersInTheOrderAddedOnOneLine) {
    cli::JsonObject inner;
    // The -1 passes as it is: the builder checks no range, which is the work of CheckAmount.
    inner.Number("player", -1).Number("rival1", 99999999);
    cli::JsonObject object;
    object.String("file", "S.RSM").Object("old", inner).Bool("written", true).Bool("bak", false);
    object.Null("rival3");
    EXPECT_EQ(object.Text(),
              "{\"file\": \"S.RSM\", \"old\": {\"player\": -1, \"rival1\": 99999999}, "
              "\"written\": true, \"bak\": false, \"rival3\": null}");
    // Without members there is no separator or space between the braces.
    EXPECT_EQ(cli::JsonObject().Text(), "{}");
}

// Two refusals are told apart: a text that is a number but does not fit gets the range message,
// while one that is no number is echoed. That is judged on the whole text, so 400 digits are out
// of range, but the same digits with a letter behind them are no number.
TEST(CheckAmount, NumbersOutOfRangeHoweverLongGetTheRangeMessage) {
    const std::string range = "値が無効です。有効値は（0～99999999）です。";
    const std::string digits400(400, '9');
    struct Case {
        const char* name;
        std::string text;
        // Empty where the amount is refused; the message is empty where it is accepted, so one of
        // the two is set in each case.
        std::optional<std::int32_t> value;
        std::string message;
    };
    // $5F5E0FF is 99999999, the last amount allowed, and 100000000 is the first refused. $FFFFFFFF
    // must not slip through by wrapping round in 32 bits. Full-width digits, dollar sign and
    // spaces count like their ASCII forms. An echoed text of 20 characters stays whole, one of 21
    // is cut after 20; the quotes around it are doubled, so an empty text shows four.
    const Case cases[] = {
        {"in range", " 99999999 ", 99999999, ""},
        {"hexadecimal in range", "$5F5E0FF", 99999999, ""},
        {"just past the range", "100000000", std::nullopt, range},
        {"past the integers", "2147483648", std::nullopt, range},
        {"400 digits", digits400, std::nullopt, range},
        {"signed, far below", "-99999999999", std::nullopt, range},
        {"with a plus", "+2147483648", std::nullopt, range},
        {"hexadecimal past 32 bits", "0x1FFFFFFFF", std::nullopt, range},
        {"dollar hexadecimal past 32 bits", "$100000000", std::nullopt, range},
        {"x hexadecimal past 32 bits", "X100000000", std::nullopt, range},
        {"two's complement", "$FFFFFFFF", std::nullopt, range},
        {"full-width digits in range", "　１２３４　", 1234, ""},
        {"full-width digits past the integers", "１２３４５６７８９０１２", std::nullopt, range},
        {"full-width hexadecimal past 32 bits", "＄１００００００００", std::nullopt, range},
        {"full-width, no number", "１２Ｇ", std::nullopt, "''１２Ｇ'' は整数ではありません."},
        {"full-width, no number of 21 characters", "１１１１１１１１１１１１１１１１１１１１Ｇ",
         std::nullopt, "''１１１１１１１１１１１１１１１１１１１１…'' は整数ではありません."},
        {"no number", "12a", std::nullopt, "''12a'' は整数ではありません."},
        {"no number of 20 characters", "aaaaaaaaaaaaaaaaaaaa", std::nullopt,
         "''aaaaaaaaaaaaaaaaaaaa'' は整数ではありません."},
        {"no number of 21 characters", "aaaaaaaaaaaaaaaaaaaab", std::nullopt,
         "''aaaaaaaaaaaaaaaaaaaa…'' は整数ではありません."},
        {"400 digits and a letter", digits400 + "a", std::nullopt,
         "''99999999999999999999…'' は整数ではありません."},
        {"a sign alone", "-", std::nullopt, "''-'' は整数ではありません."},
        {"a prefix alone", "0x", std::nullopt, "''0x'' は整数ではありません."},
        {"decimal digits after a sign and a prefix", "-$10", std::nullopt,
         "''-$10'' は整数ではありません."},
        {"empty", "", std::nullopt, "'''' は整数ではありません."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const app::CheckedMoney checked = cli::CheckAmount(c.text);
        EXPECT_EQ(checked.value, c.value);
        EXPECT_EQ(checked.message, c.message);
    }
}

} // namespace
