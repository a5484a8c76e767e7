/*
 * Moves money amounts between the fixed slot positions of a save, held as an image or as plain
 * bytes, and the text of an edit. The image functions select a slot with SetOffset and then read
 * or write at 0 from there, so they move the image's offset; only SlotHoldsText puts it back. The
 * byte functions keep the least significant byte first. Typed text goes through MoneyValue, which
 * throws for text that is no number, while the allowed range is checked separately in
 * CheckMoneyText and ApplyRangeRule.
 */
#include "moneyslots.h"

#include "fileops.h"
#include "fileparts.h"
#include "loaddecision.h"
#include "messageflags.h"
#include "qmxfileio.h"
#include "sysutils.h"

#include <cerrno>
#include <cstdint>
#include <limits>

namespace app {

MoneyText::~MoneyText() = default;

std::optional<std::int32_t> SlotPosition(std::int32_t index) noexcept {
    // The size is cast to the signed type, so a negative index is compared as such: -1 gives none.
    if (index < 0 || index >= static_cast<std::int32_t>(kSlotPositions.size())) {
        return std::nullopt;
    }
    return kSlotPositions[static_cast<std::size_t>(index)];
}

SlotAmounts ReadSlots(components::TQmxFileDump& image) {
    SlotAmounts amounts{};
    for (std::size_t i = 0; i < kSlotPositions.size(); ++i) {
        image.SetOffset(kSlotPositions[i]);
        amounts[i] = image.ReadLong(0);
    }
    return amounts;
}

void WriteSlot(components::TQmxFileDump& image, std::int32_t index, std::int32_t value) {
    const auto position = SlotPosition(index);
    // An index without a slot is ignored before the offset moves. The value is written as given,
    // with no range check.
    if (!position) {
        return;
    }
    image.SetOffset(*position);
    image.WriteLong(value, 0);
}

std::int32_t AmountIn(const std::uint8_t* data, std::size_t size, std::size_t slot,
                      std::size_t origin) noexcept {
    // origin is the position in the save of data[0]; slot must be a valid index into
    // kSlotPositions.
    const auto position = static_cast<std::size_t>(kSlotPositions[slot]);
    std::uint32_t bits = 0;
    // Runs from the highest byte down, so that each shift makes room for the next lower one: E8 03
    // 00 00 builds 0, 0, 3 and then 0x3E8, which is 1000.
    for (std::size_t i = 4; i-- > 0;) {
        // This wraps around when the byte lies before origin; the comparison with origin below
        // rejects it before at is used as an index. Bytes outside the buffer count as 0.
        const std::size_t at = position + i - origin;
        const bool held = data != nullptr && position + i >= origin && at < size;
        bits = bits << 8U | (held ? data[at] : 0U);
    }
    return static_cast<std::int32_t>(bits); // two's complement, as the image reads
}

SlotAmounts AmountsIn(const std::uint8_t* data, std::size_t size, std::size_t origin) noexcept {
    SlotAmounts amounts{};
    for (std::size_t slot = 0; slot < amounts.size(); ++slot) {
        amounts[slot] = AmountIn(data, size, slot, origin);
    }
    return amounts;
}

void PutAmount(std::uint8_t* data, std::size_t slot, std::int32_t value) noexcept {
    // Unsigned, so the shifts work on plain bits: 1000 is stored as E8 03 00 00 and -1 as four FF
    // bytes. data must start at the save's first byte and reach past the slot's four bytes.
    auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i, bits >>= 8U) {
        data[static_cast<std::size_t>(kSlotPositions[slot]) + i] =
            static_cast<std::uint8_t>(bits & 0xFFU);
    }
}

SlotsRead ReadSaveSlots(const std::string& path) {
    SlotsRead read;
    const auto tooShort = [&] {
        read.message = TooShortMessage(path);
        // Clears an error the catch block may have set, as a short file is refused for its size
        // and not for a system error.
        read.error = 0;
    };
    try {
        const platform::files::FileParts file(path);
        if (file.Size() < kMinimumSaveSize) {
            tooShort();
            return read;
        }
        // The load's text for a file it refuses by its size, with no reason
        // as the load gives none past the image's bound; below that bound a
        // file larger than any save is refused too, as a write refuses it.
        if (file.Size() > kLargestSaveSize) {
            read.message = platform::texts::kMemoryStreamError;
            read.error = file.Size() > std::numeric_limits<std::int32_t>::max() ? 0 : EFBIG;
            return read;
        }
        std::array<std::uint8_t, static_cast<std::size_t>(kSlotsEnd - kSlotsBegin)> bytes{};
        file.ReadAt(kSlotsBegin, bytes.data(), bytes.size());
        // The buffer starts at kSlotsBegin, hence that origin. The amounts are assigned last, so a
        // failed read leaves them as they were constructed.
        read.amounts = AmountsIn(bytes.data(), bytes.size(), static_cast<std::size_t>(kSlotsBegin));
    } catch (const platform::Exception& failure) {
        read.message = failure.Message();
        read.error = failure.SystemError();
        // The load looks at the size before it opens: a short file it cannot
        // open is refused as too short.
        if (const auto size = platform::RegularFileSize(path); size && *size < kMinimumSaveSize) {
            tooShort();
        }
    }
    return read;
}

void ShowSlot(components::TQmxFileDump& image, std::int32_t index, MoneyText& edit) {
    const auto position = SlotPosition(index);
    if (!position) {
        return;
    }
    image.SetOffset(*position);
    edit.SetText(std::to_string(image.ReadLong(0)));
}

void StoreSlot(components::TQmxFileDump& image, std::int32_t index, const MoneyText& edit) {
    const auto position = SlotPosition(index);
    if (!position) {
        return;
    }
    image.SetOffset(*position); // selected even when the text turns out to be no number
    // MoneyValue runs before the write, so text that is no number throws EConvertError with the
    // slot's bytes untouched. The range is not checked here.
    image.WriteLong(MoneyValue(edit.Text()), 0);
}

namespace {

// The ASCII character whose full-width form code is, where an amount may hold
// it; 0 for any other code point.
char AmountCharacter(char32_t code) {
    if (code >= U'\uFF10' && code <= U'\uFF19') {
        return static_cast<char>('0' + (code - U'\uFF10'));
    }
    // Letters past F give 0 and so stay full-width, apart from the two forms of X below.
    if (code >= U'\uFF21' && code <= U'\uFF26') {
        return static_cast<char>('A' + (code - U'\uFF21'));
    }
    if (code >= U'\uFF41' && code <= U'\uFF46') {
        return static_cast<char>('a' + (code - U'\uFF41'));
    }
    switch (code) {
    case U'\uFF04':
        return '$';
    case U'\uFF38':
        return 'X';
    case U'\uFF58':
        return 'x';
    case U'\uFF0B':
        return '+';
    case U'\uFF0D':
        return '-';
    case U'\u3000':
        return ' ';
    default:
        return 0;
    }
}

} // namespace

std::string HalfWidthMoneyText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every form taken is three bytes in UTF-8: a lead byte 0xE0..0xEF and
        // two continuation bytes.
        if (i + 2 < text.size()) {
            // The length test above keeps these reads inside text; a sequence cut off at the end
            // is copied byte by byte.
            const auto lead = static_cast<unsigned char>(text[i]);
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if ((lead & 0xF0U) == 0xE0U && (second & 0xC0U) == 0x80U && (third & 0xC0U) == 0x80U) {
                // Joins 4, 6 and 6 payload bits: EF BC 91 gives F000, F00 and 11, together U+FF11,
                // which becomes '1'.
                const char32_t code = (char32_t{lead} & 0x0FU) << 12U |
                                      (char32_t{second} & 0x3FU) << 6U | (char32_t{third} & 0x3FU);
                if (const char ascii = AmountCharacter(code); ascii != 0) {
                    result += ascii;
                    // Skips the two continuation bytes; the loop's own step passes the lead byte.
                    i += 2;
                    continue;
                }
            }
        }
        result += text[i];
    }
    return result;
}

std::int32_t MoneyValue(std::string_view text) {
    const std::string trimmed = platform::Trim(text);
    try {
        // Trimmed again because a full-width space turns into an ASCII one only in the conversion,
        // and may then stand at either end.
        return platform::StrToInt(platform::Trim(HalfWidthMoneyText(trimmed)));
    } catch (const platform::EConvertError&) {
        // The message names the text as it was typed.
        throw platform::EConvertError(
            platform::FormatText(platform::texts::kInvalidInteger, trimmed));
    }
}

// Sets either a value or a message, and turns the EConvertError of MoneyValue into that message,
// so a caller need not catch it.
CheckedMoney CheckMoneyText(std::string_view text) {
    CheckedMoney checked;
    try {
        const std::int32_t value = MoneyValue(text);
        if (InMoneyRange(value)) {
            checked.value = value;
        } else {
            checked.message = kRangeMessage;
        }
    } catch (const platform::EConvertError& failure) {
        checked.message = platform::EscapedFailureText(failure);
    }
    return checked;
}

bool SlotHoldsText(components::TQmxFileDump& image, std::int32_t index, const MoneyText& edit) {
    const auto position = SlotPosition(index);
    if (!position) {
        // With no slot there is nothing the text could differ from, so it counts as held.
        return true;
    }
    const std::int32_t offset = image.Offset();
    image.SetOffset(*position);
    const std::int32_t value = image.ReadLong(0);
    // Restored before the text is parsed, so the selection is kept even when MoneyValue throws.
    image.SetOffset(offset);
    try {
        // Compares numbers and not texts, so a full-width ５ matches a slot that holds 5.
        return MoneyValue(edit.Text()) == value;
    } catch (const platform::EConvertError&) {
        return false; // no number: a text the slot does not hold
    }
}

bool ApplyRangeRule(MoneyText& edit, const MessageBoxFn& messageBox) {
    // Text that is no number throws from here, before the box is shown or the edit changed.
    if (InMoneyRange(MoneyValue(edit.Text()))) {
        return true;
    }
    messageBox(std::string(kRangeMessage), std::string(kRangeCaption),
               platform::MB_OK | platform::MB_ICONINFORMATION);
    // The edit is reset whichever button was pressed; false tells the caller that the typed amount
    // was replaced.
    edit.SetText("0");
    return false;
}

} // namespace app
