/*
 * Checks that a window's bounds are stored in the registry on closing and applied again on
 * opening, and that trouble with the store never reaches the window. The fixture keeps the
 * registry file in a temporary folder. Tests put values there directly or through SavePlacement,
 * then run RestorePlacement on a FakeWindow and compare the recorded setter calls. Other tests
 * count syncs and renames, or break the store between two reads. FitOnScreens is tested alone as
 * plain arithmetic and again through a restore.
 */
#include "placement.h"

#include "registry.h"
#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using app::RestorePlacement;
using app::SavePlacement;
using app::TPosition;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::TRegistry;
using testsupport::TempDir;
using namespace std::chrono_literals;

const std::string kUnit1Key = "SOFTWARE\\QMX\\VCAREDIT\\UNIT1";
const std::string kAboutKey = "SOFTWARE\\QMX\\VCAREDIT\\Aboutman";

// Builds the text that FakeWindow records for a setter call, for expected values that are not
// written out by hand, such as INT32_MAX.
std::string Event(const char* what, std::int32_t value) {
    return std::string(what) + "=" + std::to_string(value);
}

// A window as the layouts make it: screen-centred at its layout size. It
// records every setter call, and every getter call in reads.
class FakeWindow : public app::PlacedWindow {
public:
    // Tests set these fields directly to play the user moving the window; that leaves no entry in
    // events, which the setters alone fill.
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 387;
    std::int32_t height = 505;
    TPosition position = TPosition::poScreenCenter;
    std::vector<std::string> events;
    mutable std::vector<std::string> reads;
    std::function<void(const std::string&)> beforeRead; // may break the store
    std::function<void(const std::string&)> beforeSet;  // may throw

    [[nodiscard]] std::int32_t Top() const override { return Read("top", top); }
    void SetTop(std::int32_t value) override { Set("top", top, value); }
    [[nodiscard]] std::int32_t Left() const override { return Read("left", left); }
    void SetLeft(std::int32_t value) override { Set("left", left, value); }
    [[nodiscard]] std::int32_t Width() const override { return Read("width", width); }
    void SetWidth(std::int32_t value) override { Set("width", width, value); }
    [[nodiscard]] std::int32_t Height() const override { return Read("height", height); }
    void SetHeight(std::int32_t value) override { Set("height", height, value); }
    void SetPosition(TPosition value) override {
        events.emplace_back(value == TPosition::poDesigned ? "designed" : "centred");
        position = value;
    }

private:
    // The hook runs before the value is returned, so a test can break the store after earlier
    // values were handed over and before this one can be written.
    std::int32_t Read(const std::string& what, std::int32_t value) const {
        if (beforeRead) {
            beforeRead(what);
        }
        reads.push_back(what);
        return value;
    }
    // If the hook throws, neither the event nor the field changes, as with a window that refuses
    // the value.
    void Set(const char* what, std::int32_t& field, std::int32_t value) {
        if (beforeSet) {
            beforeSet(what);
        }
        events.push_back(Event(what, value));
        field = value;
    }
};

using Data = std::variant<std::int32_t, std::string>;
// The type held in data decides how Store writes the value, which lets a test put text where a
// number belongs.
struct Stored {
    HKEY root;
    std::string key;
    std::string name;
    Data data;
};

class PlacementTest : public ::testing::Test {
protected:
    [[nodiscard]] std::string StoreFolder() const { return dir.File("vcaredit"); }
    [[nodiscard]] std::string StoreFile() const { return dir.File("vcaredit/registry.json"); }

    static void Store(const Stored& value) {
        TRegistry registry;
        registry.SetRootKey(value.root);
        // The second argument asks for the key to be created if absent. StoredBounds passes false,
        // so that looking at the store does not change it.
        ASSERT_TRUE(registry.OpenKey(value.key, true));
        if (const auto* number = std::get_if<std::int32_t>(&value.data)) {
            registry.WriteInteger(value.name, *number);
        } else {
            registry.WriteString(value.name, std::get<std::string>(value.data));
        }
    }

    // The integer values stored for the main window; nullopt where none is.
    static std::vector<std::optional<std::int32_t>> StoredBounds(const std::string& key) {
        std::vector<std::optional<std::int32_t>> bounds;
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        const bool opened = registry.OpenKey(key, false);
        for (const char* name : {"Top", "Left", "Width", "Height"}) {
            try {
                bounds.emplace_back(opened ? std::optional(registry.ReadInteger(name))
                                           : std::nullopt);
            } catch (const platform::ERegistryException&) {
                bounds.emplace_back(std::nullopt);
            }
        }
        return bounds;
    }

    // Puts a file where the store's folder belongs, so that nothing can be
    // stored, for root too; MendStore puts the real folder back.
    void BreakStore() const {
        // The real folder has to move away first, since the file takes its name.
        std::filesystem::rename(StoreFolder(), StoreFolder() + ".away");
        testsupport::WriteBytes(StoreFolder(), {});
    }
    void MendStore() const {
        // The file has to go first: a folder cannot be renamed onto a regular file.
        std::filesystem::remove(StoreFolder());
        std::filesystem::rename(StoreFolder() + ".away", StoreFolder());
    }

    TempDir dir;

private:
    // Points the registry at the temporary folder, which is where StoreFile looks for it. It must
    // stay declared after dir, whose path it takes.
    testsupport::ScopedEnv config{"XDG_CONFIG_HOME", dir.Path()};
};

// Values are read and applied one by one, and the first that is missing or of the wrong type ends
// the restore. With no Width, Top and Left are applied but the stored Height is not, and the
// position stays centred; with Top as text nothing is applied. The switch to the designed position
// comes after all four have succeeded.
TEST_F(PlacementTest, RestoreAppliesValuesInOrderAndSwitchesThePositionLast) {
    const auto all = [](HKEY root, const std::string& key, std::int32_t top, std::int32_t left,
                        std::int32_t width, std::int32_t height) {
        return std::vector<Stored>{{root, key, "Top", top},
                                   {root, key, "Left", left},
                                   {root, key, "Width", width},
                                   {root, key, "Height", height}};
    };
    struct Case {
        const char* name;
        std::string_view subkey;
        std::vector<Stored> stored;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"no key", "UNIT1", {}, {}},
        {"key with other values only",
         "UNIT1",
         {{HKEY_LOCAL_MACHINE, kUnit1Key, "Caption", std::string("x")}},
         {}},
        {"all four",
         "UNIT1",
         all(HKEY_LOCAL_MACHINE, kUnit1Key, 120, 340, 400, 520),
         {"top=120", "left=340", "width=400", "height=520", "designed"}},
        {"about box: its own key",
         "Aboutman",
         all(HKEY_LOCAL_MACHINE, kAboutKey, 1, 2, 3, 4),
         {"top=1", "left=2", "width=3", "height=4", "designed"}},
        {"about box: the main window's key is not its own",
         "Aboutman",
         all(HKEY_LOCAL_MACHINE, kUnit1Key, 1, 2, 3, 4),
         {}},
        {"stored under the current user only",
         "UNIT1",
         all(HKEY_CURRENT_USER, kUnit1Key, 1, 2, 3, 4),
         {}},
        {"wholly off the screen, applied unchanged",
         "UNIT1",
         all(HKEY_LOCAL_MACHINE, kUnit1Key, -32000, 100000, INT32_MAX, INT32_MIN),
         {"top=-32000", "left=100000", Event("width", INT32_MAX), Event("height", INT32_MIN),
          "designed"}},
        {"Top and Left but no Width",
         "UNIT1",
         {{HKEY_LOCAL_MACHINE, kUnit1Key, "Top", 70},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Left", 80},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Height", 90}},
         {"top=70", "left=80"}},
        {"Top as text",
         "UNIT1",
         {{HKEY_LOCAL_MACHINE, kUnit1Key, "Top", std::string("70")},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Left", 80},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Width", 90},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Height", 100}},
         {}},
        {"Height as text",
         "UNIT1",
         {{HKEY_LOCAL_MACHINE, kUnit1Key, "Top", 70},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Left", 80},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Width", 90},
          {HKEY_LOCAL_MACHINE, kUnit1Key, "Height", std::string("100")}},
         {"top=70", "left=80", "width=90"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the keys of the case before, whose values would otherwise fill in those a case
        // leaves out.
        std::filesystem::remove_all(StoreFolder());
        for (const auto& value : c.stored) {
            Store(value);
        }
        // This window does not override AvailableAreas, and values far off the screen are expected
        // back unchanged from it.
        FakeWindow window;
        EXPECT_NO_THROW(RestorePlacement(window, c.subkey));
        EXPECT_EQ(window.events, c.events);
    }
}

// A window past an edge is shifted back by just enough: left 1100 with width 387 would end at
// 1487, so left becomes 1280 - 387 = 893. Size is cut only where it exceeds the screen, and a
// height below 1 becomes 1. A placement already visible in full, even across two screens, is left
// alone.
TEST(FitOnScreens, AStoredPlacementIsBroughtWhollyOntoAScreen) {
    using app::ScreenRect;
    // The primary screen first: 1280 x 1024 less a 24-pixel panel at the top.
    const ScreenRect primary{0, 24, 1280, 1000};
    // The two areas meet at x = 1280 but differ in height: the primary covers y from 24 to 1024,
    // this one from 0 to 1080.
    const ScreenRect right{1280, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::vector<ScreenRect> screens;
        ScreenRect stored;
        ScreenRect shown;
    };
    // Rectangles are given as left, top, width, height. Where two screens compete, the larger
    // overlap wins: {1250, 900, 387, 505} covers 30 x 124 pixels of the primary and 357 x 180 of
    // the second, so it moves to left 1280 and top 1080 - 505 = 575. With no overlap at all the
    // first screen is taken.
    const Case cases[] = {
        {"fits: exactly as stored", {primary}, {100, 200, 387, 505}, {100, 200, 387, 505}},
        {"fits at the very edges", {primary}, {0, 24, 1280, 1000}, {0, 24, 1280, 1000}},
        {"off to the right", {primary}, {1100, 200, 387, 505}, {893, 200, 387, 505}},
        {"off to the left", {primary}, {-50, 200, 387, 505}, {0, 200, 387, 505}},
        {"off the bottom", {primary}, {100, 900, 387, 505}, {100, 519, 387, 505}},
        {"under the top panel", {primary}, {100, 10, 387, 505}, {100, 24, 387, 505}},
        {"larger than the screen", {primary}, {-10, 0, 2000, 1400}, {0, 24, 1280, 1000}},
        {"on a second screen that is gone", {primary}, {1500, 300, 387, 505}, {893, 300, 387, 505}},
        {"wholly off every screen", {primary}, {100000, -32000, 387, 505}, {893, 24, 387, 505}},
        {"on the second screen", {primary, right}, {1500, 300, 387, 505}, {1500, 300, 387, 505}},
        {"across both screens where both show it",
         {primary, right},
         {1100, 300, 387, 505},
         {1100, 300, 387, 505}},
        {"mostly on the second, partly off its bottom",
         {primary, right},
         {1250, 900, 387, 505},
         {1280, 575, 387, 505}},
        {"off both: the primary", {primary, right}, {-5000, -5000, 387, 505}, {0, 24, 387, 505}},
        {"overlaps the second most", {primary, right}, {3100, 50, 387, 505}, {2813, 50, 387, 505}},
        {"extreme values",
         {primary},
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
         {0, 24, 1280, 1}},
        {"no screen known: as stored", {}, {100000, 5, 387, 505}, {100000, 5, 387, 505}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extreme case adds two values of INT32_MAX, so the right edge does not fit in 32 bits
        // and has to be computed in a wider type.
        const ScreenRect shown = app::FitOnScreens(c.stored, c.screens);
        EXPECT_EQ(shown.left, c.shown.left);
        EXPECT_EQ(shown.top, c.shown.top);
        EXPECT_EQ(shown.width, c.shown.width);
        EXPECT_EQ(shown.height, c.shown.height);
    }
}

// The stored bounds are applied first and corrected afterwards, so a placement off the screen
// causes two rounds of setter calls. On the 800 x 600 area top becomes 600 - 505 = 95 and left 800
// - 387 = 413; width and height are set again though unchanged. A placement that fits gets one
// round.
TEST_F(PlacementTest, RestoreBringsAPlacementOffTheScreenOntoIt) {
    struct OnOneScreen : FakeWindow {
        [[nodiscard]] std::vector<app::ScreenRect> AvailableAreas() const override {
            return {{0, 0, 800, 600}};
        }
    };
    struct Case {
        const char* name;
        // The order here is top before left, as the values are stored, unlike in ScreenRect.
        std::int32_t top, left, width, height;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"fits: applied exactly as stored",
         10,
         20,
         387,
         505,
         {"top=10", "left=20", "width=387", "height=505", "designed"}},
        {"off the bottom right",
         400,
         700,
         387,
         505,
         {"top=400", "left=700", "width=387", "height=505", "top=95", "left=413", "width=387",
          "height=505", "designed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(StoreFolder());
        for (const auto& [name, value] : {std::pair{"Top", c.top},
                                          {"Left", c.left},
                                          {"Width", c.width},
                                          {"Height", c.height}}) {
            Store({HKEY_LOCAL_MACHINE, kUnit1Key, name, value});
        }
        OnOneScreen window;
        RestorePlacement(window, "UNIT1");
        EXPECT_EQ(window.events, c.events);
    }
}

TEST_F(PlacementTest, RestoreSwallowsFailuresOfEveryKind) {
    for (const auto& [key, value] :
         {std::pair{"Top", 1}, {"Left", 2}, {"Width", 3}, {"Height", 4}}) {
        Store({HKEY_LOCAL_MACHINE, kUnit1Key, key, value});
    }
    FakeWindow window;
    // Throws a plain runtime_error, not a registry exception, to show that failures of the window
    // are swallowed as well. What was applied before stays, and neither height nor the position is
    // touched.
    window.beforeSet = [](const std::string& what) {
        if (what == "width") {
            throw std::runtime_error("the window refuses");
        }
    };
    EXPECT_NO_THROW(RestorePlacement(window, "UNIT1"));
    EXPECT_EQ(window.events, (std::vector<std::string>{"top=1", "left=2"}));
}

TEST_F(PlacementTest, SaveStoresFourIntegersThatTheNextStartRestores) {
    FakeWindow first;
    RestorePlacement(first, "UNIT1");
    // With nothing stored yet the window keeps the centred position its layout gave it.
    ASSERT_TRUE(first.events.empty());
    EXPECT_EQ(first.position, TPosition::poScreenCenter);

    // The user moves and resizes the window, then closes it.
    first.top = -15;
    first.left = 2600;
    first.width = 640;
    first.height = 48;
    SavePlacement(first, "UNIT1");
    // Each bound is read once, in the order in which a restore applies them.
    EXPECT_EQ(first.reads, (std::vector<std::string>{"top", "left", "width", "height"}));
    EXPECT_EQ(StoredBounds(kUnit1Key),
              (std::vector<std::optional<std::int32_t>>{-15, 2600, 640, 48}));
    // A vector built with the count 4 holds four empty optionals, that is, none of the values
    // stored.
    EXPECT_EQ(StoredBounds(kAboutKey), std::vector<std::optional<std::int32_t>>(4))
        << "the other window's key was written";

    FakeWindow next;
    RestorePlacement(next, "UNIT1");
    // Bounds such as top -15 and left 2600 come back exactly: saving does not correct them, and
    // this window gives the restore no screen to fit them to.
    EXPECT_EQ(std::vector({next.top, next.left, next.width, next.height}),
              std::vector({first.top, first.left, first.width, first.height}));
    EXPECT_EQ(next.position, TPosition::poDesigned);
}

// Closing a window costs one durable write of the store: one sync of its file
// and one of its folder, on the first close as on later ones; a restore
// syncs nothing.
TEST_F(PlacementTest, ASaveSyncsTheStoreOnceAndARestoreNever) {
    struct Round {
        const char* what;
        std::int32_t top;
        int syncs;
    };
    // The rounds build on each other in one store, so their order matters: the third finds top 4
    // already stored and writes nothing, and the fourth differs again and costs one sync of each
    // kind.
    const Round rounds[] = {
        {"first close: the key is created", 3, 1},
        {"a later close somewhere else", 4, 1},
        {"a close where the window was stored: nothing to write", 4, 0},
        {"back to the first place", 3, 1},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        FakeWindow window;
        window.top = round.top;
        // A new recorder for each round, so that the counts belong to this save alone.
        const testsupport::SyncRecorder syncs;
        SavePlacement(window, "UNIT1");
        EXPECT_EQ(syncs.FileSyncs(), round.syncs);
        EXPECT_EQ(syncs.FolderSyncs(), round.syncs);
        EXPECT_EQ(StoredBounds(kUnit1Key),
                  (std::vector<std::optional<std::int32_t>>{round.top, 0, 387, 505}));
    }
    // Made before the restore, so that a sync at any point of it would be counted.
    const testsupport::SyncRecorder syncs;
    FakeWindow restored;
    RestorePlacement(restored, "UNIT1");
    EXPECT_EQ(restored.top, 3);
    EXPECT_EQ(syncs.FileSyncs() + syncs.FolderSyncs(), 0);
}

// A window close replaces the store's file once, as a whole: one new file
// takes the old one's name, and the other window's values come along.
TEST_F(PlacementTest, AWindowCloseReplacesTheStoreOnce) {
    FakeWindow about;
    about.top = 12;
    // Creates the store, which the first stat below needs, and leaves a value under the other key
    // that both later saves must carry over.
    SavePlacement(about, "Aboutman");
    // Each value differs from the one stored before it; saving equal bounds would write nothing
    // and replace no file.
    for (const std::int32_t top : {3, 4}) {
        SCOPED_TRACE(top);
        struct stat before {};
        ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);
        const auto oldBytes = testsupport::ReadBytes(StoreFile());
        FakeWindow window;
        window.top = top;
        const testsupport::SyncRecorder recorder;
        SavePlacement(window, "UNIT1");
        EXPECT_EQ(recorder.Renames(), 1);
        EXPECT_EQ(recorder.FileSyncs(), 1);
        struct stat after {};
        ASSERT_EQ(::stat(StoreFile().c_str(), &after), 0);
        // Old and new file exist side by side until the rename, so they cannot share an inode
        // number; an equal one would mean the file was rewritten in place.
        EXPECT_NE(after.st_ino, before.st_ino) << "the store was not replaced";
        EXPECT_EQ(StoredBounds(kUnit1Key),
                  (std::vector<std::optional<std::int32_t>>{top, 0, 387, 505}));
        EXPECT_EQ(StoredBounds(kAboutKey)[0], 12) << "the other window's values were lost";
        EXPECT_NE(testsupport::ReadBytes(StoreFile()), oldBytes);
        // The one entry is the store itself, so the temporary file used for the replacement is
        // gone.
        EXPECT_EQ(testsupport::EntryCount(StoreFolder()), 1u) << "something was left beside";
    }
    const testsupport::SyncRecorder recorder;
    FakeWindow restored;
    RestorePlacement(restored, "UNIT1");
    EXPECT_EQ(restored.top, 4);
    EXPECT_EQ(recorder.Renames(), 0) << "a restore replaced the store";
}

// A sync that fails when the key is closed is dropped like a failed write:
// the window closes all the same, and the store stays as it was (here: none).
TEST_F(PlacementTest, ASyncThatFailsIsDroppedQuietly) {
    FakeWindow window;
    window.top = 8;
    testsupport::SyncRecorder syncs;
    syncs.FailFileSyncs();
    EXPECT_NO_THROW(SavePlacement(window, "UNIT1"));
    // The sync was tried, and once only: the failure is neither avoided nor followed by a second
    // attempt.
    EXPECT_EQ(syncs.FileSyncs(), 1);
    EXPECT_EQ(StoredBounds(kUnit1Key), std::vector<std::optional<std::int32_t>>(4));
}

// The values written before the failing one are written when the key is
// closed, which happens while the store is still broken: nothing is stored.
TEST_F(PlacementTest, SaveEndsAtTheFirstWriteThatFails) {
    struct Case {
        const char* breakBefore; // the value whose write fails
        std::vector<std::string> reads;
        std::vector<std::optional<std::int32_t>> stored;
    };
    const std::vector<std::optional<std::int32_t>> none(4);
    const Case cases[] = {
        {"top", {"top"}, none},
        {"left", {"top", "left"}, none},
        {"width", {"top", "left", "width"}, none},
        {"height", {"top", "left", "width", "height"}, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.breakBefore);
        std::filesystem::remove_all(StoreFolder());
        FakeWindow window;
        window.top = 11;
        window.left = 22;
        window.width = 33;
        window.height = 44;
        window.beforeRead = [&](const std::string& what) {
            if (what == c.breakBefore) {
                // Renaming needs an existing folder, and the case started by deleting it: by the
                // first read, opening the key must have created it again.
                BreakStore();
            }
        };
        EXPECT_NO_THROW(SavePlacement(window, "UNIT1"));
        // Comes before StoredBounds so that the look is at the real folder; the file in its place
        // would hide anything stored there. It also clears the way for the next case's rename.
        MendStore();
        EXPECT_EQ(window.reads, c.reads);
        EXPECT_EQ(StoredBounds(kUnit1Key), c.stored);
    }
}

TEST_F(PlacementTest, APlacementThatCannotBeStoredIsDroppedQuietly) {
    // Here the obstacle is in place before the save begins, unlike in the test above, where it
    // appears between two reads.
    testsupport::WriteBytes(StoreFolder(), {});
    FakeWindow window;
    EXPECT_NO_THROW(SavePlacement(window, "UNIT1"));
    EXPECT_EQ(window.reads, std::vector<std::string>{"top"}) << "it went on after Top failed";
    // Removes a file or an empty folder but throws on a folder with content, so a store created
    // after all would fail the test here.
    std::filesystem::remove(StoreFolder());
    EXPECT_FALSE(std::filesystem::exists(StoreFolder()));
    EXPECT_EQ(StoredBounds(kUnit1Key), std::vector<std::optional<std::int32_t>>(4));
}

// A store the user may read but not write: its key may not be opened with
// full access, so a restore applies nothing and a save stores nothing.
TEST_F(PlacementTest, AKeyThatMayNotBeOpenedWithFullAccessIsLikeAMissingOne) {
    FakeWindow saved;
    saved.top = 5;
    SavePlacement(saved, "UNIT1");
    ASSERT_EQ(StoredBounds(kUnit1Key)[0], 5);
    // The file stays readable for everyone, so what the child process is denied is writing.
    ASSERT_EQ(::chmod(StoreFile().c_str(), 0444), 0);
    // Run as root, the test made these folders as root; the new owner and the mode 0755 let an
    // account without privileges get as far as the store.
    if (testsupport::RunningAsRoot()) {
        ASSERT_EQ(::chown(StoreFolder().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    }
    const auto before = testsupport::ReadBytes(StoreFile());

    // Mode bits do not hold root back, so the attempt runs without privileges. Its findings come
    // back as an exit code, which the message below explains.
    const auto outcome = testsupport::RunUnprivileged(
        [&] {
            // Checked first, because a store that cannot be read at all would also yield no
            // events, and the restore would seem to pass for the wrong reason.
            if (testsupport::ReadBytes(StoreFile()) != before) {
                return 11;
            }
            FakeWindow window;
            RestorePlacement(window, "UNIT1");
            if (!window.events.empty()) {
                return 1;
            }
            // Differs from the stored 5, so the save has something to write; equal bounds would
            // leave the file alone even if writing were allowed.
            window.top = 99;
            try {
                SavePlacement(window, "UNIT1");
            } catch (...) {
                return 2;
            }
            return 0;
        },
        20s, 10);
    // Fatal because the exit code says nothing about the outcome if the child ran out of its 20
    // seconds.
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode, 0)
        << "1: the restore applied values, 2: the save threw, 10: could not drop privileges, "
           "11: the store could not be read";
    EXPECT_EQ(testsupport::ReadBytes(StoreFile()), before);
}

} // namespace
