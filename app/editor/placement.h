#pragma once

#include "registry.h"
#include "windowposition.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace app {

// Where each window keeps its placement: below kPlacementKey under the root
// key kPlacementRootKey, one subkey per window, four integer values.
inline constexpr platform::HKEY kPlacementRootKey = platform::HKEY_LOCAL_MACHINE;
inline constexpr std::string_view kPlacementKey = "SOFTWARE\\QMX\\VCAREDIT\\";
inline constexpr std::string_view kMainWindowSubkey = "UNIT1";
inline constexpr std::string_view kAboutBoxSubkey = "Aboutman";
inline constexpr std::string_view kHistoryBoxSubkey = "HistoryBox";
inline constexpr std::string_view kTopValue = "Top";
inline constexpr std::string_view kLeftValue = "Left";
inline constexpr std::string_view kWidthValue = "Width";
inline constexpr std::string_view kHeightValue = "Height";

using platform::TPosition;

// A rectangle on the screen, in pixels.
struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Where a window with the stored outer bounds is shown, given the available
// areas of the screens, the primary screen's first. Bounds that the areas
// cover wholly are kept exactly. Others go to the screen they overlap most
// (the primary when they overlap none), cut to that screen's size and moved
// as little as brings them wholly onto it. Without screens, as stored.
[[nodiscard]] ScreenRect FitOnScreens(const ScreenRect& stored,
                                      const std::vector<ScreenRect>& areas);

// The outer bounds, frame included, and the position setting of a window, as
// the placement store sees them.
class PlacedWindow {
public:
    virtual ~PlacedWindow();
    // The available areas of the screens the window may be shown on, the
    // primary screen's first; none when they are not known.
    [[nodiscard]] virtual std::vector<ScreenRect> AvailableAreas() const;
    [[nodiscard]] virtual std::int32_t Top() const = 0;
    virtual void SetTop(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t Left() const = 0;
    virtual void SetLeft(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t Width() const = 0;
    virtual void SetWidth(std::int32_t value) = 0;
    [[nodiscard]] virtual std::int32_t Height() const = 0;
    virtual void SetHeight(std::int32_t value) = 0;
    virtual void SetPosition(TPosition value) = 0;
};

// Applies the stored Top, Left, Width and Height in that order, then, when
// those bounds would leave the window partly off the screens, the bounds
// FitOnScreens gives, and switches the window to poDesigned. Any failure
// stops it where it happened, silently: what was applied stays, and the
// window keeps its position setting.
void RestorePlacement(PlacedWindow& window, std::string_view subkey) noexcept;

// Stores Top, Left, Width and Height in that order, creating the key when
// missing; the first write that fails ends the save. A placement that cannot
// be stored is dropped without a word; failures that are no platform
// Exception (out of memory, say) pass through.
void SavePlacement(const PlacedWindow& window, std::string_view subkey);

} // namespace app
