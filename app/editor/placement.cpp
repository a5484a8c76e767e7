#include "placement.h"

#include <algorithm>
#include <string>

namespace app {

PlacedWindow::~PlacedWindow() = default;

std::vector<ScreenRect> PlacedWindow::AvailableAreas() const {
    return {};
}

namespace {

// Edges in 64 bits: a stored value may be anything a 32-bit integer holds.
struct Box {
    std::int64_t left;
    std::int64_t top;
    std::int64_t right; // exclusive
    std::int64_t bottom;
    [[nodiscard]] bool Empty() const { return left >= right || top >= bottom; }
    [[nodiscard]] std::int64_t Area() const {
        return Empty() ? 0 : (right - left) * (bottom - top);
    }
};

Box BoxOf(const ScreenRect& rect) {
    // An empty size still names a place: it is taken as one pixel.
    const std::int64_t width = std::max<std::int64_t>(rect.width, 1);
    const std::int64_t height = std::max<std::int64_t>(rect.height, 1);
    return {rect.left, rect.top, rect.left + width, rect.top + height};
}

Box Intersection(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Whether the areas together cover box: what no area covers is cut away
// piece by piece until nothing, or something, is left.
bool Covered(const Box& box, const std::vector<ScreenRect>& areas) {
    std::vector<Box> uncovered{box};
    for (const ScreenRect& rect : areas) {
        const Box area = BoxOf(rect);
        std::vector<Box> next;
        for (const Box& piece : uncovered) {
            const Box common = Intersection(piece, area);
            if (common.Empty()) {
                next.push_back(piece);
                continue;
            }
            const Box parts[] = {{piece.left, piece.top, piece.right, common.top},
                                 {piece.left, common.bottom, piece.right, piece.bottom},
                                 {piece.left, common.top, common.left, common.bottom},
                                 {common.right, common.top, piece.right, common.bottom}};
            for (const Box& part : parts) {
                if (!part.Empty()) {
                    next.push_back(part);
                }
            }
        }
        uncovered = std::move(next);
    }
    return uncovered.empty();
}

// The start of a span of length size moved as little as brings it within
// [low, low + room).
std::int64_t Within(std::int64_t start, std::int64_t size, std::int64_t low, std::int64_t room) {
    return std::clamp(start, low, low + room - size);
}

std::string KeyOf(std::string_view subkey) {
    std::string key(kPlacementKey);
    key += subkey;
    return key;
}

} // namespace

ScreenRect FitOnScreens(const ScreenRect& stored, const std::vector<ScreenRect>& areas) {
    const Box box = BoxOf(stored);
    if (areas.empty() || Covered(box, areas)) {
        return stored;
    }
    std::size_t best = 0; // the primary, unless another screen overlaps more
    std::int64_t bestOverlap = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::int64_t overlap = Intersection(box, BoxOf(areas[i])).Area();
        if (overlap > bestOverlap) {
            best = i;
            bestOverlap = overlap;
        }
    }
    const ScreenRect& area = areas[best];
    const std::int64_t roomX = std::max<std::int32_t>(area.width, 1);
    const std::int64_t roomY = std::max<std::int32_t>(area.height, 1);
    const std::int64_t width = std::clamp<std::int64_t>(stored.width, 1, roomX);
    const std::int64_t height = std::clamp<std::int64_t>(stored.height, 1, roomY);
    return {static_cast<std::int32_t>(Within(stored.left, width, area.left, roomX)),
            static_cast<std::int32_t>(Within(stored.top, height, area.top, roomY)),
            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

void RestorePlacement(PlacedWindow& window, std::string_view subkey) noexcept {
    // Every failure is swallowed on purpose: a window without a stored
    // placement simply starts centred.
    try {
        platform::TRegistry registry;
        registry.SetRootKey(kPlacementRootKey);
        // The result is not needed: a key that did not open leaves none open,
        // so the first read fails.
        static_cast<void>(registry.OpenKey(KeyOf(subkey), false));
        ScreenRect stored;
        stored.top = registry.ReadInteger(kTopValue);
        window.SetTop(stored.top);
        stored.left = registry.ReadInteger(kLeftValue);
        window.SetLeft(stored.left);
        stored.width = registry.ReadInteger(kWidthValue);
        window.SetWidth(stored.width);
        stored.height = registry.ReadInteger(kHeightValue);
        window.SetHeight(stored.height);
        // A window left where no screen shows it could not be reached.
        if (const ScreenRect shown = FitOnScreens(stored, window.AvailableAreas());
            shown != stored) {
            window.SetTop(shown.top);
            window.SetLeft(shown.left);
            window.SetWidth(shown.width);
            window.SetHeight(shown.height);
        }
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
        // The four values reach the store in one durable write when the key
        // closes; its failure is dropped as theirs.
        registry.CloseKey();
    } catch (const platform::Exception&) {
        // Not shown, on purpose: nothing relies on the stored placement, and
        // the closing window must close all the same.
    }
}

} // namespace app
