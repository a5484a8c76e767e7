/*
 * Runs file replacements through four kinds of call while a recorder counts the syncs and makes
 * chosen ones fail, then compares the returned status, the folder report, the bytes at the target
 * and the entries in the folder. The recorder has to be told what to fail before the replacement
 * starts. A failed file sync ends in NotWritten with the old bytes in place, while a failed folder
 * sync comes after the rename and changes only the report. The second test covers replacements
 * that stop before any rename.
 */
#include "savefile.h"

#include "syncrecorder.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using platform::files::ReplaceStatus;
using testsupport::Bytes;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// The replacement tells whether its folder's sync went through where asked;
// asked or not, a replacement renamed into place is Done, so every caller
// that does not ask gets what it got before.
TEST(ReplaceFileTest, ReportsTheFolderSyncWhereAskedAndIsDoneOnceRenamed) {
    enum class Fails { Nothing, FileSync, FolderSync };
    enum class Call { ByPath, ByPathUnasked, InFolder, WithBytes };
    struct Case {
        const char* name;
        Call call;
        Fails fails;
        ReplaceStatus status;
        std::optional<bool> synced; // none: not asked
    };
    const Case cases[] = {
        {"synced", Call::ByPath, Fails::Nothing, ReplaceStatus::Done, true},
        {"synced, in an open folder", Call::InFolder, Fails::Nothing, ReplaceStatus::Done, true},
        {"the folder's sync fails", Call::ByPath, Fails::FolderSync, ReplaceStatus::Done, false},
        {"the folder's sync fails, in an open folder", Call::InFolder, Fails::FolderSync,
         ReplaceStatus::Done, false},
        {"the folder's sync fails, not asked", Call::ByPathUnasked, Fails::FolderSync,
         ReplaceStatus::Done, std::nullopt},
        {"the folder's sync fails, the bytes given", Call::WithBytes, Fails::FolderSync,
         ReplaceStatus::Done, std::nullopt},
        {"the file's sync fails", Call::ByPath, Fails::FileSync, ReplaceStatus::NotWritten, false},
        {"the file's sync fails, in an open folder", Call::InFolder, Fails::FileSync,
         ReplaceStatus::NotWritten, false},
    };
    // Old and new differ in length as well as content, so a partial overwrite such as 04 05 03
    // would match neither.
    const Bytes old = {0x01, 0x02, 0x03};
    const Bytes fresh = {0x04, 0x05};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.File("target");
        WriteBytes(target, old);
        const auto write = [&](int fd) {
            return platform::files::WriteAll(fd, fresh.data(), fresh.size());
        };
        testsupport::SyncRecorder syncs;
        if (c.fails == Fails::FileSync) {
            syncs.FailFileSyncs();
        } else if (c.fails == Fails::FolderSync) {
            syncs.FailFolderSyncs();
        }
        // An expected true starts as false and an expected false as true; a case that did not ask
        // starts as true and is not checked.
        bool synced = !c.synced.value_or(false); // so that the report must set it
        ReplaceStatus status = ReplaceStatus::NotCreated;
        switch (c.call) {
        case Call::ByPath:
            status = platform::files::ReplaceFile(target, write, -1, nullptr, nullptr, &synced);
            break;
        case Call::ByPathUnasked:
            status = platform::files::ReplaceFile(target, write);
            break;
        case Call::InFolder: {
            // An O_PATH descriptor can serve as the base for calls relative to the folder, but
            // fsync on it fails with EBADF. This case therefore covers a caller whose descriptor
            // cannot itself be synced. The braces keep the other cases from jumping past its
            // initialization.
            const platform::files::FileDescriptor folder(
                ::open(dir.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_GE(folder.get(), 0);
            status = platform::files::ReplaceFileAt(folder.get(), "target", write, -1, nullptr,
                                                    nullptr, &synced);
            break;
        }
        case Call::WithBytes:
            status = platform::files::ReplaceFileWith(target, fresh.data(), fresh.size());
            break;
        }
        EXPECT_EQ(status, c.status);
        if (c.synced) {
            EXPECT_EQ(synced, *c.synced);
        }
        EXPECT_EQ(ReadBytes(target), c.status == ReplaceStatus::Done ? fresh : old);
        // A sync made to fail still counts, so this also shows that a failed one is not tried
        // again.
        EXPECT_EQ(syncs.FileSyncs(), 1);
        // After the rename the folder is synced even where the caller did not ask for the report;
        // a failed file sync stops before that point.
        EXPECT_EQ(syncs.FolderSyncs(), c.status == ReplaceStatus::Done ? 1 : 0);
        EXPECT_EQ(testsupport::EntryCount(dir.Path()), 1u) << "something was left beside";
    }
}

// No replacement, no report of a synced folder.
TEST(ReplaceFileTest, ReportsNoFolderSyncWhereNothingWasReplaced) {
    TempDir dir;
    // Starting from true shows that the call writes false itself, even when it fails before making
    // a file.
    bool synced = true;
    EXPECT_EQ(
        platform::files::ReplaceFile(
            dir.File("missing/target"), [](int) { return true; }, -1, nullptr, nullptr, &synced),
        ReplaceStatus::NotCreated);
    EXPECT_FALSE(synced);
    synced = true;
    // The folder exists this time and the writer refuses, so the new file has to be removed again
    // for the folder to end with 0 entries.
    EXPECT_EQ(platform::files::ReplaceFile(
                  dir.File("target"), [](int) { return false; }, -1, nullptr, nullptr, &synced),
              ReplaceStatus::NotWritten);
    EXPECT_FALSE(synced);
    EXPECT_EQ(testsupport::EntryCount(dir.Path()), 0u);
}

} // namespace
