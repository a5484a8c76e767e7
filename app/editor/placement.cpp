#include "placement.h"

#include <string>

namespace app {

PlacedWindow::~PlacedWindow() = default;

namespace {

std::string KeyOf(std::string_view subkey) {
    std::string key(kPlacementKey);
    key += subkey;
    return key;
}

} // namespace

void RestorePlacement(PlacedWindow& window, std::string_view subkey) noexcept {
    // Every failure is swallowed on purpose: a window without a stored
    // placement simply starts centred.
    try {
        platform::TRegistry registry;
        registry.SetRootKey(kPlacementRootKey);
        // The result is not needed: a key that did not open leaves none open,
        // so the first read fails.
        static_cast<void>(registry.OpenKey(KeyOf(subkey), false));
        window.SetTop(registry.ReadInteger(kTopValue));
        window.SetLeft(registry.ReadInteger(kLeftValue));
        window.SetWidth(registry.ReadInteger(kWidthValue));
        window.SetHeight(registry.ReadInteger(kHeightValue));
        window.SetPosition(TPosition::poDesigned);
    } catch (...) {
    }
}

void SavePlacement(const PlacedWindow& window, std::string_view subkey) {
    platform::TRegistry registry;
    registry.SetRootKey(kPlacementRootKey);
    // The result is not needed: a key that could not be opened or created
    // leaves none open, so the first write fails.
    static_cast<void>(registry.OpenKey(KeyOf(subkey), true));
    try {
        registry.WriteInteger(kTopValue, window.Top());
        registry.WriteInteger(kLeftValue, window.Left());
        registry.WriteInteger(kWidthValue, window.Width());
        registry.WriteInteger(kHeightValue, window.Height());
    } catch (const platform::Exception&) {
        // Not shown, on purpose: nothing relies on the stored placement, and
        // the closing window must close all the same.
    }
}

} // namespace app
