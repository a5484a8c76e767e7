/*
 * Checks how the program picks its display, by handing made-up facts, X display names and Wayland
 * names to three functions and comparing each answer. The inputs are plain values in tables or in
 * the calls themselves, so no environment variable is set, no window is opened and the tests
 * depend on no order. In the two tables, a failure prints the row's name or display string to tell
 * which row it was.
 */
#include "displaychoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using app::ChooseDisplay;
using app::DisplayChoice;
using app::DisplayFacts;

TEST(DisplayChoiceTest, ThePlatformFollowsWhatTheEnvironmentOffers) {
    struct Row {
        const char* name;
        // Filled by position, so a change to the order of DisplayFacts' members changes the
        // meaning of each row.
        DisplayFacts facts;
        DisplayChoice choice;
    };
    // Facts: platform given, X usable, Wayland usable, Wayland plugin, Wayland session.
    const Row rows[] = {
        {"nothing", {false, false, false, false, false}, DisplayChoice::None},
        {"a given platform is Qt's", {true, false, false, false, false}, DisplayChoice::Given},
        {"X alone", {false, true, false, false, false}, DisplayChoice::X11},
        {"Wayland alone", {false, false, true, true, false}, DisplayChoice::Wayland},
        {"Wayland without its plugin", {false, false, true, false, true}, DisplayChoice::None},
        {"Wayland without its plugin, X too", {false, true, true, false, true}, DisplayChoice::X11},
        {"both, outside a Wayland session", {false, true, true, true, false}, DisplayChoice::X11},
        {"both, in a Wayland session", {false, true, true, true, true}, DisplayChoice::Wayland},
        {"a Wayland session without a socket",
         {false, true, false, true, true},
         DisplayChoice::X11},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ChooseDisplay(row.facts), row.choice) << row.name;
    }
}

TEST(DisplayChoiceTest, LocalXDisplaysAreToldFromRemoteAndMalformedOnes) {
    struct Row {
        std::string display;
        std::optional<int> number;
    };
    // {} is an empty optional. A screen after the dot is dropped, so :99.3 gives 99, but a dot
    // needs digits after it: :1. gives nothing.
    const Row rows[] = {
        {":0", 0}, {":1.0", 1}, {"unix:2", 2}, {":99.3", 99}, {"host:0", {}}, {"10.0.0.1:1", {}},
        {":", {}}, {":x", {}},  {":1.", {}},   {":1.a", {}},  {"", {}},       {"0", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(app::LocalXDisplayNumber(row.display), row.number) << row.display;
    }
}

TEST(DisplayChoiceTest, AWaylandNameIsLookedForUnderTheRuntimeFolder) {
    EXPECT_EQ(app::WaylandSocketPath("wayland-1", "/run/user/5"), "/run/user/5/wayland-1");
    EXPECT_EQ(app::WaylandSocketPath("/tmp/w/sock", "/run/user/5"), "/tmp/w/sock");
    // An absolute name needs no folder.
    EXPECT_EQ(app::WaylandSocketPath("/tmp/w/sock", ""), "/tmp/w/sock");
    EXPECT_EQ(app::WaylandSocketPath("wayland-1", ""), std::nullopt);
}

} // namespace
