/*
 * Checks trimming, number parsing and text formatting with tables of inputs and exact results,
 * including the wording of the conversion error. The tests share no state and can run in any
 * order.
 */
#include "sysutils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::EConvertError;
using platform::StrToInt;
using platform::Trim;

TEST(Trim, RemovesCodesUpTo32FromBothEndsOnly) {
    struct Case {
        // A std::string and not a plain pointer, because one text begins with a NUL, which would
        // end a C string at once.
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" 123 ", "123"},
        {std::string("\0\x01\t\r\n 12 3\x1f\x20", 11), "12 3"},
        {"\x21x\x21", "\x21x\x21"}, // 33 is no blank
        {"\x7f"
         "a",
         "\x7f"
         "a"},                              // nor is DEL
        {" \xef\xbc\x91 ", "\xef\xbc\x91"}, // bytes above 127 stay (full-width one)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Trim(c.text), c.expected);
    }
}

TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Decimal forms must fit the signed 32-bit range, while hexadecimal ones may fill all 32 bits
    // and are read as two's complement: $FFFFFFFF is 4294967295 - 4294967296 = -1. Leading zeros
    // do not count towards overflow in either form.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {"99999999", 99999999},
        {"+123", 123},
        {"-1", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"000000000002147483647", 2147483647},
        {"  42", 42}, // leading blanks are skipped
        {"$5F5E0FF", 99999999},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$0000000000ff", 255},
        {"x1a", 26},
        {"X1A", 26},
        {"0x10", 16},
        {"0XaBcDeF", 0xABCDEF},
        {"$0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToInt(c.text), c.expected);
    }
}

TEST(StrToInt, RejectsEverythingElseNamingTheText) {
    // The limits lie one step past the accepted values: 2147483648 and -2147483649 in decimal, and
    // $100000000, which needs a 33rd bit. 4294967295 fails although the same value is accepted as
    // $FFFFFFFF.
    const char* const cases[] = {
        "",
        " ",
        "+",
        "-",
        "$",
        "0x",
        "x",
        "12a",
        "1,000",
        "1 2",
        "12 ",  // trailing blank
        "\t12", // only code 32 is skipped in front
        "1.5",
        "\xef\xbc\x91\xef\xbc\x92", // full-width 12
        "2147483648",
        "-2147483649",
        "4294967295",
        "12345678901",
        "99999999999999999999999",
        "$100000000",
        "-$5", // hexadecimal takes no sign
        "+0x5",
        "$-5",
        "0x 5",
        "$G",
        "--1",
        "1e3",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            static_cast<void>(StrToInt(text));
            // Records the failure and lets the loop go on to the next text. An exception of
            // another type is not caught here and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "''" + std::string(text) + "'' は整数ではありません");
        }
    }
}

// Catches by the base class and reads what(), so handlers that know only the general exception get
// the same message.
TEST(StrToInt, ConversionErrorIsAnException) {
    try {
        static_cast<void>(StrToInt("abc"));
        FAIL() << "accepted";
    } catch (const platform::Exception& error) {
        EXPECT_STREQ(error.what(), "''abc'' は整数ではありません");
    }
}

TEST(FormatText, InsertsTheArgumentVerbatim) {
    // The %s inside the argument stays as it is, so the inserted text is not searched for
    // directives again.
    EXPECT_EQ(platform::FormatText("ﾌｧｲﾙ %s は開けません", "a%sb%d"), "ﾌｧｲﾙ a%sb%d は開けません");
    EXPECT_EQ(platform::FormatText("ﾌｧｲﾙ %s は開けません", ""), "ﾌｧｲﾙ  は開けません");
    // Without a directive the argument is dropped and the text comes back unchanged.
    EXPECT_EQ(platform::FormatText("no directive", "x"), "no directive");
}

} // namespace
