#pragma once

#include "messagebox.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace components {
class TQmxFileDump;
}

namespace app {

// The four companies in slot order, one row each: where the company's money
// lies in a save file (4 bytes, little-endian), the caption of its tab in the
// window, and the key the command-line tool names it by (option and JSON key).
struct Company {
    std::int32_t position;
    std::string_view caption;
    std::string_view key;
};
inline constexpr std::array<Company, 4> kCompanies = {{
    {2447058, "プレイヤー", "player"},
    {2447576, "ライバル会社１", "rival1"},
    {2448094, "ライバル会社２", "rival2"},
    {2448612, "ライバル会社３", "rival3"},
}};

// The slots lie 518 bytes apart.
inline constexpr std::int32_t kSlotSpacing = 518;
inline constexpr std::array<std::int32_t, kCompanies.size()> kSlotPositions = [] {
    std::array<std::int32_t, kCompanies.size()> positions{};
    for (std::size_t i = 0; i < kCompanies.size(); ++i) {
        positions[i] = kCompanies[i].position;
    }
    return positions;
}();
static_assert([] {
    for (std::size_t i = 1; i < kSlotPositions.size(); ++i) {
        if (kSlotPositions[i] - kSlotPositions[i - 1] != kSlotSpacing) {
            return false;
        }
    }
    return true;
}());
// The bytes from the first slot to the end of the last one.
inline constexpr std::int32_t kSlotsBegin = kSlotPositions.front();
inline constexpr std::int32_t kSlotsEnd = kSlotPositions.back() + 4;
// The smallest file that holds all four slots.
inline constexpr std::int32_t kMinimumSaveSize = kSlotsEnd;
// Larger than any save the game writes (about 2.4 MB) by far: a file above it
// is no save, and is refused by its size before it is read whole.
inline constexpr std::int64_t kLargestSaveSize = std::int64_t{64} << 20;

// The slot's absolute position, or nullopt for an index outside 0..3.
[[nodiscard]] std::optional<std::int32_t> SlotPosition(std::int32_t index) noexcept;

// The four companies' money in slot order.
using SlotAmounts = std::array<std::int32_t, kSlotPositions.size()>;

// The amount of company slot (0..3) in the size bytes at data, which hold a
// file's bytes from its byte origin on: little-endian, two's complement, as
// the image reads it; a byte the bytes do not hold reads as 0.
[[nodiscard]] std::int32_t AmountIn(const std::uint8_t* data, std::size_t size, std::size_t slot,
                                    std::size_t origin = 0) noexcept;
// Every slot's amount in those bytes.
[[nodiscard]] SlotAmounts AmountsIn(const std::uint8_t* data, std::size_t size,
                                    std::size_t origin = 0) noexcept;
// Puts value into company slot of the bytes at data, a whole file's that hold
// every slot.
void PutAmount(std::uint8_t* data, std::size_t slot, std::int32_t value) noexcept;

// Every slot's value in the image; a slot past the image's end reads as 0.
[[nodiscard]] SlotAmounts ReadSlots(components::TQmxFileDump& image);
// Writes value into the slot; an index outside 0..3 writes nothing.
void WriteSlot(components::TQmxFileDump& image, std::int32_t index, std::int32_t value);

// The amounts of the save at path, or why there are none, read without
// loading the file: only its size and the slots' bytes. The refusals are the
// load's (LoadChosenFile): a file that cannot be opened, a folder, a file too
// short to hold the slots, a file too large for the image, a failed read;
// message and error (the system's reason, 0 when none) are the ones the load
// gives. A file larger than any save (kLargestSaveSize) that the load would
// take is refused with the same text as one too large for it, with EFBIG.
struct SlotsRead {
    std::optional<SlotAmounts> amounts;
    std::string message;
    int error = 0;
};
[[nodiscard]] SlotsRead ReadSaveSlots(const std::string& path);

// The text of the money edit field, as the slot operations see it.
class MoneyText {
public:
    virtual ~MoneyText();
    [[nodiscard]] virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
};

// Shows the slot's value in signed decimal; an index outside 0..3 changes
// nothing, not even the image's Offset.
void ShowSlot(components::TQmxFileDump& image, std::int32_t index, MoneyText& edit);

// Converts the text as MoneyValue does and writes it into the slot. A text
// that is no number raises EConvertError and writes nothing; an index outside 0..3
// neither reads the edit nor writes.
void StoreSlot(components::TQmxFileDump& image, std::int32_t index, const MoneyText& edit);

// Whether the edit's text is what the slot holds already, so that storing it
// would change nothing: a number equal to the slot's value. The image's
// Offset is left as it was; an index outside 0..3 holds any text.
[[nodiscard]] bool SlotHoldsText(components::TQmxFileDump& image, std::int32_t index,
                                 const MoneyText& edit);

// The accepted range of money and the message shown for a value outside it.
inline constexpr std::int32_t kMinMoney = 0;
inline constexpr std::int32_t kMaxMoney = 99999999;
inline constexpr std::string_view kRangeMessage = "値が無効です。有効値は（0～99999999）です。";
inline constexpr std::string_view kRangeCaption = "入力確認";

[[nodiscard]] constexpr bool InMoneyRange(std::int32_t value) noexcept {
    return value >= kMinMoney && value <= kMaxMoney;
}

// The text with the full-width forms a Japanese input method gives for the
// characters of an amount (digits, the letters A to F and a to f, "$", "x",
// "X", "+", "-" and the ideographic space) taken as their ASCII forms; every
// other byte stays as it is.
[[nodiscard]] std::string HalfWidthMoneyText(std::string_view text);

// The money a text of the edit field stands for: read with its full-width
// forms as ASCII (HalfWidthMoneyText), trimmed, then converted strictly. A
// text that is no number raises EConvertError naming the text as typed,
// trimmed.
[[nodiscard]] std::int32_t MoneyValue(std::string_view text);

// A money text judged by the edit field's rules where nobody can be asked:
// the value when the text is a number in range, otherwise none and the
// message the window shows for that text.
struct CheckedMoney {
    std::optional<std::int32_t> value;
    std::string message;
};
[[nodiscard]] CheckedMoney CheckMoneyText(std::string_view text);

// The range rule applied when the focus leaves the money edit: a value outside
// kMinMoney..kMaxMoney is reported through messageBox and replaced by "0"; an
// accepted text stays as typed. True when the text was accepted. A text that
// is no number raises EConvertError and leaves the edit as it is.
[[nodiscard]] bool ApplyRangeRule(MoneyText& edit, const MessageBoxFn& messageBox);

} // namespace app
