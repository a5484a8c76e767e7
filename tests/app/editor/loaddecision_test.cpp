#include "loaddecision.h"

#include "dumpimage.h"
#include "editorprinters.h"
#include "moneyslots.h"
#include "qmxfileio.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using app::LoadOutcome;
using components::TQmxFileDump;
using testsupport::Bytes;
using testsupport::ImageOf;
using testsupport::TempDir;

constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;

// Every way a chosen name can go, before any save is loaded and after one.
TEST(LoadDecisionTest, WhatTheImageTheWriteTargetAndTheStatusLineBecome) {
    TempDir dir;
    const std::string loadedSave = dir.File("LOADED.RSM");
    const std::string otherSave = dir.File("OTHER.RSM");
    const std::string tiny = dir.File("TINY.RSM");
    const std::string shrunk = dir.File("SHRUNK.RSM");
    const std::string huge = dir.File("HUGE.RSM");
    const std::string missing = dir.File("MISSING.RSM");
    const std::string folder = dir.File("FOLDER.RSM");
    const Bytes loadedBytes = testsupport::Pattern(app::kMinimumSaveSize, 1);
    const Bytes otherBytes = testsupport::Pattern(app::kMinimumSaveSize, 9);
    testsupport::WriteBytes(loadedSave, loadedBytes);
    testsupport::WriteBytes(otherSave, otherBytes);
    testsupport::WriteBytes(tiny, Bytes(app::kMinimumSaveSize - 1, 7));
    testsupport::WriteBytes(shrunk, Bytes(100, 5));
    std::filesystem::create_directory(folder);
    {
        // Sparse: larger than an image may be, without taking the disk.
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kTwoGiB), 0);
        ::close(fd);
    }

    // The size as the file has it, except for the file that shrinks between
    // the look and the read.
    const app::FileSizeQuery sizeOf = [&](const std::string& path) -> std::optional<std::int64_t> {
        if (path == shrunk) {
            return app::kMinimumSaveSize;
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(std::filesystem::file_size(path));
    };

    struct Case {
        const char* name;
        bool loadedBefore;
        std::string chosen;
        LoadOutcome outcome;
        bool loaded;
        std::optional<std::string> status;
        std::string message;
        std::string writeTarget;
        const Bytes* image; // what the image holds afterwards; nullptr: not a save
        int error;          // the system's reason the read gives, 0 for none
    };
    const std::string memoryError = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";
    const Case cases[] = {
        // Before any save is loaded the chosen name stands.
        {"first load", false, otherSave, LoadOutcome::Loaded, true, otherSave, "", otherSave,
         &otherBytes, 0},
        // A cancel shows nothing and changes nothing.
        {"cancel first", false, "", LoadOutcome::Cancelled, false, std::nullopt, "", "", nullptr,
         0},
        {"missing first", false, missing, LoadOutcome::Refused, false, missing,
         "ﾌｧｲﾙ " + missing + " は開けません", missing, nullptr, ENOENT},
        {"folder first", false, folder, LoadOutcome::Refused, false, folder,
         "ﾌｧｲﾙ " + folder + " は開けません", folder, nullptr, EISDIR},
        {"too short first", false, tiny, LoadOutcome::Refused, false, tiny,
         app::TooShortMessage(tiny), tiny, nullptr, 0},
        {"shrank while read first", false, shrunk, LoadOutcome::ImageLost, false, shrunk,
         app::TooShortMessage(shrunk), shrunk, nullptr, 0},
        // After a load a failure keeps the loaded file as the write target.
        {"second load", true, otherSave, LoadOutcome::Loaded, true, otherSave, "", otherSave,
         &otherBytes, 0},
        {"cancel after", true, "", LoadOutcome::Cancelled, true, std::nullopt, "", loadedSave,
         &loadedBytes, 0},
        {"missing after", true, missing, LoadOutcome::Refused, true, std::nullopt,
         "ﾌｧｲﾙ " + missing + " は開けません", loadedSave, &loadedBytes, ENOENT},
        {"folder after", true, folder, LoadOutcome::Refused, true, std::nullopt,
         "ﾌｧｲﾙ " + folder + " は開けません", loadedSave, &loadedBytes, EISDIR},
        {"too short after", true, tiny, LoadOutcome::Refused, true, std::nullopt,
         app::TooShortMessage(tiny), loadedSave, &loadedBytes, 0},
        {"too large after", true, huge, LoadOutcome::Refused, true, std::nullopt, memoryError,
         loadedSave, &loadedBytes, 0},
        // The old image is gone: nothing may be written back any more.
        {"shrank while read after", true, shrunk, LoadOutcome::ImageLost, false, std::nullopt,
         app::TooShortMessage(shrunk), loadedSave, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQmxFileDump dump(nullptr);
        if (c.loadedBefore) {
            dump.SetFileName(loadedSave);
            ASSERT_TRUE(dump.LoadFile());
        }
        const app::LoadDecision decision =
            app::LoadChosenFile(dump, c.chosen, c.loadedBefore, sizeOf);
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.loaded, c.loaded);
        EXPECT_EQ(decision.statusText, c.status);
        EXPECT_EQ(decision.message, c.message);
        EXPECT_EQ(decision.error, c.error);
        EXPECT_EQ(dump.FileName(), c.writeTarget) << "where a write goes";
        if (c.image != nullptr) {
            EXPECT_EQ(ImageOf(dump, dir), *c.image);
        }
    }
    EXPECT_EQ(testsupport::ReadBytes(loadedSave), loadedBytes) << "loading writes nothing";
}

// The platform's size query is what the window uses.
TEST(LoadDecisionTest, TheSizeQueryTakesRegularFilesOnly) {
    TempDir dir;
    testsupport::WriteBytes(dir.File("a"), Bytes(12, 0));
    std::filesystem::create_directory(dir.File("d"));
    std::filesystem::create_symlink(dir.File("a"), dir.File("link"));
    TQmxFileDump dump(nullptr);
    EXPECT_EQ(app::LoadChosenFile(dump, dir.File("link"), false).message,
              app::TooShortMessage(dir.File("link")))
        << "a link to a short file is refused by its size";
    EXPECT_EQ(app::LoadChosenFile(dump, dir.File("d"), false).message,
              "ﾌｧｲﾙ " + dir.File("d") + " は開けません")
        << "a folder has no size and fails to open";
}

} // namespace
