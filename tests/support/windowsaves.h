#pragma once

#include "moneyslots.h"
#include "placement.h"
#include "testfiles.h"

#include <array>
#include <cstdint>
#include <string_view>

// Fixtures the window tests share: saves with known amounts, and what the
// placement store holds for a window.
namespace testsupport {

// The amounts of the window tests' saves, each raised by the save's seed.
inline constexpr std::array<std::int32_t, 4> kMoney = {1000, 250000, 99999999, 7};

// A whole save whose four amounts are kMoney each raised by seed; every
// other byte follows its position.
inline Bytes SaveBytes(std::uint8_t seed) {
    Bytes bytes = Pattern(app::kMinimumSaveSize + 300, seed);
    for (std::size_t slot = 0; slot < kMoney.size(); ++slot) {
        PutLong(bytes, static_cast<std::size_t>(app::kSlotPositions[slot]), kMoney[slot] + seed);
    }
    return bytes;
}

// The bytes with one slot's amount set, little-endian.
inline Bytes WithSlot(Bytes bytes, std::size_t slot, std::int32_t value) {
    PutLong(bytes, static_cast<std::size_t>(app::kSlotPositions[slot]), value);
    return bytes;
}

// What the placement store holds for a window, read back through it.
struct StoredPlacement : app::PlacedWindow {
    std::int32_t Top() const override { return top; }
    void SetTop(std::int32_t value) override { top = value; }
    std::int32_t Left() const override { return left; }
    void SetLeft(std::int32_t value) override { left = value; }
    std::int32_t Width() const override { return width; }
    void SetWidth(std::int32_t value) override { width = value; }
    std::int32_t Height() const override { return height; }
    void SetHeight(std::int32_t value) override { height = value; }
    void SetPosition(app::TPosition) override { restored = true; }

    std::int32_t top = -1, left = -1, width = -1, height = -1;
    bool restored = false;
};

// The placement stored under subkey.
inline StoredPlacement ReadStoredPlacement(std::string_view subkey) {
    StoredPlacement stored;
    app::RestorePlacement(stored, subkey);
    return stored;
}

} // namespace testsupport
