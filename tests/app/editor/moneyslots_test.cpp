/*
 * Checks the code that reads, shows, converts and stores four 32-bit money amounts at fixed
 * positions in a save image. The fixture writes a patterned save with known amounts, loads it into
 * an image, and lets tests move amounts between that image and an in-memory edit field, then
 * compare the whole saved file with the expected bytes. Showing and storing a slot take any 32-bit
 * value, while the range rule and the text check accept 0 to 99999999. Slot access also moves the
 * image's current offset, so several tests check that offset as a side effect. Full-width input
 * goes through the same conversion after its characters are turned into ASCII.
 */
#include "moneyslots.h"

#include "hugefiles.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "qmxfileio.h"
#include "syncrecorder.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using app::ApplyRangeRule;
using app::ShowSlot;
using app::StoreSlot;
using components::TQmxFileDump;
using testsupport::Bytes;
using testsupport::TempDir;

// An edit field held in memory. It keeps its text exactly as set, so a test can tell an untouched
// text from one that was rewritten in normal form.
class FakeEdit : public app::MoneyText {
public:
    explicit FakeEdit(std::string text = {}) : text_(std::move(text)) {}
    [[nodiscard]] std::string Text() const override {
        // Counted so that a test can prove the text was never looked at; the counter is mutable
        // because Text() is const.
        ++reads;
        return text_;
    }
    void SetText(const std::string& text) override { text_ = text; }
    [[nodiscard]] const std::string& Current() const { return text_; }
    mutable int reads = 0;

private:
    std::string text_;
};

// One call of the message box callback, kept so that its text, caption and flags can be compared
// after the rule has returned.
struct ShownBox {
    std::string text;
    std::string caption;
    unsigned flags;
};

// Gives each test its own folder and a loaded save whose four amounts lie at and around the limits
// of the range rule.
class MoneySlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 100 bytes past the last slot make the file longer than the minimum, so a save that
        // cut the image at the slots' end would differ from the original.
        original = testsupport::Pattern(app::kMinimumSaveSize + 100, 4);
        // Amounts are little-endian: FF E0 F5 05 is 0x05F5E0FF, or 99999999, the largest accepted.
        // The next three are -1, 100000000 (one too many) and 1000.
        Put(original, 0, {0xFF, 0xE0, 0xF5, 0x05});
        Put(original, 1, {0xFF, 0xFF, 0xFF, 0xFF});
        Put(original, 2, {0x00, 0xE1, 0xF5, 0x05});
        Put(original, 3, {0xE8, 0x03, 0x00, 0x00});
        testsupport::WriteBytes(dir.File("save.rsm"), original);
        image.SetFileName(dir.File("save.rsm"));
        // A fatal failure here keeps the test body from running on an image that was not loaded.
        ASSERT_TRUE(image.LoadFile()) << image.ErrMsg();
    }

    // Overwrites the start of a slot with the given bytes. The slot is not checked, so it must be
    // 0 to 3.
    static void Put(Bytes& bytes, int slot, const Bytes& value) {
        std::copy(value.begin(), value.end(),
                  bytes.begin() + app::kSlotPositions[static_cast<std::size_t>(slot)]);
    }

    // The image as a save writes it, without touching the loaded file.
    Bytes Saved() {
        const std::string loaded = image.FileName();
        image.SetFileName(dir.File("written.rsm"));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the bytes.
        EXPECT_TRUE(image.SaveFile()) << image.ErrMsg();
        // The name goes back to the loaded file, so a test that calls LoadFile() again, as the
        // store cases do, reads the original save and not written.rsm.
        image.SetFileName(loaded);
        return testsupport::ReadBytes(dir.File("written.rsm"));
    }

    TempDir dir;
    Bytes original;
    TQmxFileDump image{nullptr};
};

TEST(SlotTable, FourSlots518BytesApart) {
    EXPECT_EQ(app::SlotPosition(0), 2447058);
    EXPECT_EQ(app::SlotPosition(1), 2447576);
    EXPECT_EQ(app::SlotPosition(2), 2448094);
    EXPECT_EQ(app::SlotPosition(3), 2448612);
    // The first index on either side of the table, then the extremes of the type: each must give
    // no position rather than a computed one.
    for (const std::int32_t index : {-1, 4, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(app::SlotPosition(index), std::nullopt) << index;
    }
    // The last slot starts at 2448612 and takes four bytes, so the shortest file that holds every
    // slot has 2448616.
    EXPECT_EQ(app::kMinimumSaveSize, 2448616);
}

// One row per company: the window's tab captions and the tool's keys.
TEST(SlotTable, CompaniesWithTheirCaptionsAndKeys) {
    // Fatal on a mismatch, because the loop uses an index of kCompanies to read kSlotPositions.
    ASSERT_EQ(app::kCompanies.size(), app::kSlotPositions.size());
    const char* const captions[] = {"プレイヤー", "ライバル会社１", "ライバル会社２",
                                    "ライバル会社３"};
    const char* const keys[] = {"player", "rival1", "rival2", "rival3"};
    for (std::size_t i = 0; i < app::kCompanies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app::kCompanies[i].caption, captions[i]);
        EXPECT_EQ(app::kCompanies[i].key, keys[i]);
        EXPECT_EQ(app::kCompanies[i].position, app::kSlotPositions[i]);
    }
    // The slots form a half-open range: 2447058 plus three steps of 518 plus four bytes gives
    // 2448616, one past the last slot's final byte.
    EXPECT_EQ(app::kSlotsBegin, 2447058);
    EXPECT_EQ(app::kSlotsEnd, app::kMinimumSaveSize);
}

// The amounts read without a load give what a load would, and refuse what
// the load refuses with the load's own message.
TEST_F(MoneySlotsTest, ReadSaveSlotsReadsWhatTheLoadReadsAndRefusesTheSame) {
    const app::SlotsRead read = app::ReadSaveSlots(dir.File("save.rsm"));
    ASSERT_TRUE(read.amounts) << read.message;
    EXPECT_EQ(*read.amounts, app::ReadSlots(image));
    // The amounts come back as stored, including -1 and 100000000, which the range rule would
    // refuse.
    EXPECT_EQ(*read.amounts, (app::SlotAmounts{99999999, -1, 100000000, 1000}));

    // One byte less than the minimum leaves the last slot with three of its four bytes; the exact
    // length below is the other side of that limit.
    testsupport::WriteBytes(dir.File("short.rsm"),
                            Bytes(original.begin(), original.begin() + app::kMinimumSaveSize - 1));
    testsupport::WriteBytes(dir.File("exact.rsm"),
                            Bytes(original.begin(), original.begin() + app::kMinimumSaveSize));
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // guard against it would hang here.
    ASSERT_EQ(::mkfifo(dir.File("fifo.rsm").c_str(), 0600), 0);
    // Past the image's bound (2 GiB - 1) the load refuses a file by its size.
    testsupport::MakeSparseFile(dir.File("2gib+1.rsm"), 2 * testsupport::kGiB + 1);
    // Cut to 32 bits, the sizes 4 GiB and 64 GiB both become 0, so these files show that the size
    // is judged in full. Being sparse, they take hardly any disk space.
    testsupport::MakeSparseFile(dir.File("4gib.rsm"), 4 * testsupport::kGiB);
    testsupport::MakeSparseFile(dir.File("64gib.rsm"), 64 * testsupport::kGiB);
    testsupport::WriteBytes(dir.File("unreadable.rsm"), original);
    testsupport::SyncRecorder opens;
    // The open is made to fail by the recorder, because file permissions would not stop a test run
    // as root.
    opens.FailOpensOf(dir.File("unreadable.rsm"), EACCES);
    struct Case {
        const char* name;
        std::string path;
        bool read;
        // The expected errno, or 0 where the file is refused for its size or kind and no system
        // call failed.
        int error;
    };
    const Case cases[] = {
        {"exactly long enough", dir.File("exact.rsm"), true, 0},
        {"one byte short", dir.File("short.rsm"), false, 0},
        {"missing", dir.File("missing.rsm"), false, ENOENT},
        {"a folder", dir.Path(), false, EISDIR},
        {"a FIFO, without waiting for a writer", dir.File("fifo.rsm"), false, 0},
        {"an empty name", "", false, ENOENT},
        {"2 GiB and a byte", dir.File("2gib+1.rsm"), false, 0},
        {"4 GiB", dir.File("4gib.rsm"), false, 0},
        {"64 GiB", dir.File("64gib.rsm"), false, 0},
        {"not to be opened", dir.File("unreadable.rsm"), false, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ReadWatch reads(c.path);
        const app::SlotsRead slots = app::ReadSaveSlots(c.path);
        // Checked before the load below, so that what the watch has seen comes from ReadSaveSlots
        // alone.
        EXPECT_TRUE(c.read || !reads.Read()) << "refused without reading";
        // A new image for each case, so that amounts from an earlier file cannot pass for this
        // one's.
        TQmxFileDump load(nullptr);
        const app::LoadDecision decision = app::LoadChosenFile(load, c.path, false);
        EXPECT_EQ(slots.amounts.has_value(), c.read);
        EXPECT_EQ(slots.error, c.error);
        if (c.read) {
            EXPECT_EQ(*slots.amounts, app::ReadSlots(load));
        } else if (!c.path.empty()) {
            // The empty name is left out of this comparison; for it the ENOENT from the table is
            // checked and the message is not.
            EXPECT_EQ(slots.message, decision.message) << "the load's message";
            EXPECT_EQ(slots.error, decision.error);
        }
    }
}

TEST_F(MoneySlotsTest, ShowSlotShowsSignedDecimalWithoutTestingTheRange) {
    const char* const expected[] = {"99999999", "-1", "100000000", "1000"};
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        // The starting text matches no amount, so it has to be replaced for the check to pass.
        FakeEdit edit("typed");
        ShowSlot(image, slot, edit);
        EXPECT_EQ(edit.Current(), expected[slot]);
        // Showing a slot leaves the image's offset on that slot's position.
        EXPECT_EQ(image.Offset(), app::kSlotPositions[static_cast<std::size_t>(slot)]);
    }
}

TEST_F(MoneySlotsTest, OtherIndexesTouchNeitherEditNorOffset) {
    // An offset that belongs to no slot, so any selection of a slot would show as a change.
    image.SetOffset(1234);
    for (const std::int32_t index : {-1, 4, 100}) {
        SCOPED_TRACE(index);
        FakeEdit edit("12a");
        ShowSlot(image, index, edit);
        StoreSlot(image, index, edit); // no conversion error: the edit is not read
        EXPECT_EQ(edit.Current(), "12a");
        EXPECT_EQ(edit.reads, 0);
        EXPECT_EQ(image.Offset(), 1234);
    }
    EXPECT_EQ(Saved(), original);
}

TEST_F(MoneySlotsTest, StoreSlotWritesTheTrimmedValueAndNothingElse) {
    struct Case {
        int slot;
        const char* text;
        Bytes bytes;
    };
    // Surrounding blanks, a sign, leading zeros and a $ for hexadecimal are all taken: " 123 " is
    // stored as 0x7B, and "$5F5E0FF" gives the same four bytes as "99999999".
    const Case cases[] = {
        {3, "99999999", {0xFF, 0xE0, 0xF5, 0x05}},
        {0, " 123 ", {0x7B, 0x00, 0x00, 0x00}},
        {1, "$5F5E0FF", {0xFF, 0xE0, 0xF5, 0x05}},
        {2, "\t-1\n", {0xFF, 0xFF, 0xFF, 0xFF}}, // no range test on store
        {2, "+007", {0x07, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Reloaded so that each case starts from the original bytes and not from the previous
        // case's store.
        ASSERT_TRUE(image.LoadFile());
        FakeEdit edit(c.text);
        StoreSlot(image, c.slot, edit);
        EXPECT_EQ(edit.Current(), c.text) << "the edit keeps its text as typed";
        // The whole file is compared, with just the slot's four bytes replaced, so a stray write
        // anywhere else fails too.
        Bytes expected = original;
        Put(expected, c.slot, c.bytes);
        EXPECT_EQ(Saved(), expected);
    }
}

TEST_F(MoneySlotsTest, StoredValueIsShownAgainInNormalForm) {
    FakeEdit edit("$5F5E0FF");
    StoreSlot(image, 1, edit);
    // Showing slot 2 first replaces the typed text with "100000000", so the final text can only
    // come from what slot 1 holds in the image.
    ShowSlot(image, 2, edit);
    ShowSlot(image, 1, edit);
    EXPECT_EQ(edit.Current(), "99999999");
}

TEST_F(MoneySlotsTest, StoreOfNoNumberRaisesAndWritesNothing) {
    // None of these is a 32-bit integer after trimming: "1,000" has a separator, "1 2" an inner
    // blank, and 2147483648 is one more than the largest signed value.
    for (const char* text : {"", "  ", "12a", "1,000", "1 2", "2147483648"}) {
        SCOPED_TRACE(text);
        FakeEdit edit(text);
        try {
            StoreSlot(image, 2, edit);
            ADD_FAILURE() << "no conversion error";
        } catch (const platform::EConvertError& error) {
            // The message quotes the trimmed text between doubled quotes, so two blanks leave four
            // quotes with nothing between them.
            EXPECT_EQ(error.Message(), "''" + platform::Trim(text) + "'' は整数ではありません");
        }
        // The slot is selected before the text is converted, so the offset has moved even though
        // the conversion failed.
        EXPECT_EQ(image.Offset(), app::kSlotPositions[2]) << "the slot stays selected";
    }
    EXPECT_EQ(Saved(), original);
}

// No file is loaded, so the image ends before every slot. A read there gives 0, and a store
// extends the image just far enough to hold the amount.
TEST(SlotsOnAShortImage, ReadZeroAndGrowTheImageOnStore) {
    TQmxFileDump image(nullptr);
    FakeEdit edit("5");
    ShowSlot(image, 0, edit);
    EXPECT_EQ(edit.Current(), "0");
    StoreSlot(image, 0, FakeEdit("7"));
    // 2447058 + 4 = 2447062: the image ends right after the stored amount, not at the minimum save
    // size.
    EXPECT_EQ(image.GetImageSize(), app::kSlotPositions[0] + 4);
    ShowSlot(image, 0, edit);
    EXPECT_EQ(edit.Current(), "7");
}

TEST(RangeRule, AcceptsZeroTo99999999AndResetsTheRestWithAMessage) {
    struct Case {
        const char* text;
        bool rejected;
    };
    // The rule judges the converted value, not the spelling: "-0" is 0 and passes, while
    // "$FFFFFFFF" is read as -1 and is refused. 2147483647 still converts, so it gets the range
    // message instead of a conversion error.
    const Case cases[] = {
        {"0", false},        {"99999999", false}, {" 123 ", false},      {"+5", false},
        {"007", false},      {"$5F5E0FF", false}, {"-0", false},         {"-1", true},
        {"100000000", true}, {"$FFFFFFFF", true}, {"-2147483648", true}, {"2147483647", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeEdit edit(c.text);
        std::vector<ShownBox> shown;
        const bool accepted = ApplyRangeRule(
            edit, [&](const std::string& text, const std::string& caption, unsigned flags) {
                shown.push_back({text, caption, flags});
                return platform::IDOK;
            });
        EXPECT_EQ(accepted, !c.rejected);
        if (c.rejected) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, "値が無効です。有効値は（0～99999999）です。");
            EXPECT_EQ(shown[0].caption, "入力確認");
            EXPECT_EQ(shown[0].flags, 0x40u);
            // A refused amount is replaced by "0", so the field holds a valid value afterwards.
            EXPECT_EQ(edit.Current(), "0");
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(edit.Current(), c.text) << "an accepted text stays as typed";
        }
    }
}

TEST(RangeRule, NoNumberRaisesTheConversionErrorInsteadOfTheRangeMessage) {
    // Decimal text past the signed limit does not wrap: 4294967295 has the same 32 bits as
    // $FFFFFFFF, yet it raises where the hexadecimal form reads as -1.
    for (const char* text : {"2147483648", "4294967295", "12345678901", "", "   ", "12a", "1,000",
                             "1 2", "\xef\xbc\x91.\xef\xbc\x95"}) {
        SCOPED_TRACE(text);
        FakeEdit edit(text);
        bool shown = false;
        EXPECT_THROW(
            static_cast<void>(ApplyRangeRule(edit,
                                             [&](const std::string&, const std::string&, unsigned) {
                                                 shown = true;
                                                 return platform::IDOK;
                                             })),
            platform::EConvertError);
        // The conversion raises before the range is tested, so no box appears and the text is not
        // reset to "0".
        EXPECT_FALSE(shown);
        EXPECT_EQ(edit.Current(), text);
    }
}

TEST_F(MoneySlotsTest, ReadSlotsReadsAllFourAndWriteSlotOnlyItsOwn) {
    EXPECT_EQ(app::ReadSlots(image), (app::SlotAmounts{99999999, -1, 100000000, 1000}));
    // Four different bytes make the order visible: 0x01020304 must lie in the file as 04 03 02 01.
    app::WriteSlot(image, 2, 0x01020304);
    // Indexes outside 0 to 3 are ignored without an error; the comparison below would show any
    // byte they changed.
    app::WriteSlot(image, 4, 7);
    app::WriteSlot(image, -1, 7);
    Bytes expected = original;
    Put(expected, 2, {0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(Saved(), expected) << "only slot 2's four bytes change";
    EXPECT_EQ(app::ReadSlots(image), (app::SlotAmounts{99999999, -1, 0x01020304, 1000}));
}

// CheckMoneyText does conversion and range test in one call without raising: it returns either a
// value with an empty message, or no value and the reason.
TEST(CheckMoneyText, AcceptsWhatTheEditFieldAcceptsAndGivesTheWindowsMessageOtherwise) {
    const std::string range = "値が無効です。有効値は（0～99999999）です。";
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
        std::string message;
    };
    const Case cases[] = {
        {"0", 0, ""},
        {" 99999999\t", 99999999, ""},
        {"$10", 16, ""},
        {"0x5F5E0FF", 99999999, ""},
        {"+7", 7, ""},
        {"100000000", std::nullopt, range},
        {"-1", std::nullopt, range},
        {"$FFFFFFFF", std::nullopt, range}, // two's complement: -1
        {"12a", std::nullopt, "''12a'' は整数ではありません."},
        {"  ", std::nullopt, "'''' は整数ではありません."},
        {"2147483648", std::nullopt, "''2147483648'' は整数ではありません."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const app::CheckedMoney checked = app::CheckMoneyText(c.text);
        EXPECT_EQ(checked.value, c.value);
        // Conversion messages end in a full stop here, which the text of EConvertError itself does
        // not have.
        EXPECT_EQ(checked.message, c.message);
    }
}

// Amounts as a Japanese input method types them: its full-width forms read
// as their ASCII forms, then the same conversion and range rule.
TEST(CheckMoneyText, ReadsTheFullWidthFormsOfAnInputMethodAsTheirAsciiForms) {
    const std::string range = "値が無効です。有効値は（0～99999999）です。";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int32_t> value;
        std::string message;
    };
    // The text is converted to ASCII before it is read, so "＄１Ｆ" becomes "$1F", or 31. Messages
    // still quote what was typed: ideographic spaces stay between the quotes, whereas ASCII blanks
    // are trimmed away.
    const Case cases[] = {
        {"full-width digits", "１２３４", 1234, ""},
        {"a leading zero", "０１２３４５６７８", 12345678, ""},
        {"the largest amount", "９９９９９９９９", 99999999, ""},
        {"digits mixed with ASCII ones", "1２3", 123, ""},
        {"hexadecimal after a full-width dollar", "＄１Ｆ", 31, ""},
        {"hexadecimal in lower case", "＄ａｂ", 0xab, ""},
        {"every hexadecimal letter", "＄ＡＢＣＤＥＦ", 0xABCDEF, ""},
        {"a full-width x", "ｘ１０", 16, ""},
        {"a full-width X after a zero", "０Ｘ１０", 16, ""},
        {"ideographic spaces around", "　５　", 5, ""},
        {"ideographic and ASCII spaces around", " 　５\t", 5, ""},
        {"a full-width plus", "＋７", 7, ""},
        {"a full-width minus, refused by the range as -1 is", "－１", std::nullopt, range},
        {"past the range", "１００００００００", std::nullopt, range},
        {"a full-width letter past F", "＄１Ｇ", std::nullopt, "''＄１Ｇ'' は整数ではありません."},
        {"a lower-case letter past f", "＄ｇ", std::nullopt, "''＄ｇ'' は整数ではありません."},
        {"a decimal point", "１.５", std::nullopt, "''１.５'' は整数ではありません."},
        {"a full-width full stop", "１．５", std::nullopt, "''１．５'' は整数ではありません."},
        {"an ideographic space inside", "１　２", std::nullopt, "''１　２'' は整数ではありません."},
        {"ideographic spaces alone", "　　", std::nullopt, "''　　'' は整数ではありません."},
        {"kanji numerals", "千", std::nullopt, "''千'' は整数ではありません."},
        {"past the integers", "２１４７４８３６４８", std::nullopt,
         "''２１４７４８３６４８'' は整数ではありません."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const app::CheckedMoney checked = app::CheckMoneyText(c.text);
        EXPECT_EQ(checked.value, c.value);
        EXPECT_EQ(checked.message, c.message);
    }
}

// Only the forms of an amount's characters are taken: every other byte,
// broken UTF-8 included, stays as it was.
TEST(HalfWidthMoneyText, TakesTheFormsOfAnAmountsCharactersAndLeavesEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string ascii;
    };
    // Characters that cannot occur in an amount, such as Ｇ or a full-width full stop, stay
    // full-width and so fail the later conversion. After a stray lead byte the scan must go on at
    // the very next byte, or the complete form behind it would be missed.
    const Case cases[] = {
        {"digits", "０１２３４５６７８９", "0123456789"},
        {"letters", "ＡＢＣＤＥＦａｂｃｄｅｆ", "ABCDEFabcdef"},
        {"signs and prefixes", "＄ｘＸ＋－　", "$xX+- "},
        {"other full-width letters and signs", "ＧｇＹｙ．，（）", "ＧｇＹｙ．，（）"},
        {"half-width katakana", "ｾｰﾌﾞ", "ｾｰﾌﾞ"},
        {"ASCII", "$1F -7", "$1F -7"},
        {"a form cut short", "１\xef\xbc", "1\xef\xbc"},
        {"a lead byte before a form",
         "\xef"
         "１",
         "\xef"
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::HalfWidthMoneyText(c.text), c.ascii);
    }
}

// What the window's other users of the conversion make of full-width text:
// the store, the look at whether the edit holds the slot, the range rule.
TEST_F(MoneySlotsTest, TheSlotOperationsReadFullWidthAmounts) {
    FakeEdit edit("　１２３４　");
    StoreSlot(image, 2, edit);
    EXPECT_EQ(edit.Current(), "　１２３４　") << "the edit keeps its text as typed";
    Bytes expected = original;
    // 1234 is 0x04D2, stored low byte first.
    Put(expected, 2, {0xD2, 0x04, 0x00, 0x00});
    EXPECT_EQ(Saved(), expected);
    EXPECT_TRUE(app::SlotHoldsText(image, 2, edit)) << "the slot holds what the edit shows";
    // Slot 3 still holds the fixture's 1000. The comparison is by value, so a full-width text
    // matches although its bytes differ from the shown form.
    EXPECT_TRUE(app::SlotHoldsText(image, 3, FakeEdit("１０００")));
    EXPECT_FALSE(app::SlotHoldsText(image, 3, FakeEdit("１００１")));

    // Shared by both calls below and never cleared, so the count has to stay at 1 after the
    // accepted amount.
    std::vector<ShownBox> shown;
    const auto record = [&](const std::string& text, const std::string& caption, unsigned flags) {
        shown.push_back({text, caption, flags});
        return platform::IDOK;
    };
    FakeEdit minus("－１");
    EXPECT_FALSE(ApplyRangeRule(minus, record));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "値が無効です。有効値は（0～99999999）です。");
    // The reset writes an ASCII "0", even though the refused text was full-width.
    EXPECT_EQ(minus.Current(), "0");
    FakeEdit inRange("９９９９９９９９");
    EXPECT_TRUE(ApplyRangeRule(inRange, record));
    EXPECT_EQ(shown.size(), 1u) << "an amount in range asks nothing";
    EXPECT_EQ(inRange.Current(), "９９９９９９９９") << "and stays as typed";
}

} // namespace
