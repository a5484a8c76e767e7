#include "moneyslots.h"

#include "messageflags.h"
#include "qmxfileio.h"
#include "sysutils.h"

namespace app {

MoneyText::~MoneyText() = default;

std::optional<std::int32_t> SlotPosition(std::int32_t index) noexcept {
    if (index < 0 || index >= static_cast<std::int32_t>(kSlotPositions.size())) {
        return std::nullopt;
    }
    return kSlotPositions[static_cast<std::size_t>(index)];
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
    image.SetOffset(*position);
    const std::int32_t value = platform::StrToInt(platform::Trim(edit.Text()));
    image.WriteLong(value, 0);
}

void ApplyRangeRule(MoneyText& edit, const MessageBoxFn& messageBox) {
    const std::int32_t value = platform::StrToInt(platform::Trim(edit.Text()));
    if (value < kMinMoney || value > kMaxMoney) {
        messageBox(std::string(kRangeMessage), std::string(kRangeCaption),
                   platform::MB_OK | platform::MB_ICONINFORMATION);
        edit.SetText("0");
    }
}

} // namespace app
