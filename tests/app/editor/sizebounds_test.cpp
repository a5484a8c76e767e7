// Files far larger than any save at a save's place, and reads that find no
// memory: refused with the memory stream's text, never read whole, never an
// abort.
#include "allocationfault.h"
#include "backuphistory.h"
#include "editorprinters.h"
#include "filestate.h"
#include "historycontents.h"
#include "hugefiles.h"
#include "messageflags.h"
#include "moneyslots.h"
#include "qmxbkup.h"
#include "qmxfileio.h"
#include "savecopies.h"
#include "savewriter.h"
#include "sysutils.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::RestoreResult;
using app::WriteOutcome;
using testsupport::Bytes;
using testsupport::kGiB;
using testsupport::Pattern;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;
namespace fs = std::filesystem;

const std::string kMemoryText = "ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";

// A save loaded for a write, its copies kept in folders of the test's own.
class SizeBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(save, original);
        dump.SetFileName(save);
        ASSERT_TRUE(dump.LoadFile());
        writer.Loaded();
    }

    // Puts a file of size bytes without data at the save's name, by rename,
    // as another program replaces it; a watch on its reads from the start.
    void ReplaceByHugeFile(const std::string& at, std::int64_t size) {
        const std::string made = files.File("made.tmp");
        testsupport::MakeSparseFile(made, size);
        reads.emplace(made);
        fs::rename(made, at);
    }

    // Writes with an edit at 1000, every question answered いいえ.
    app::WriteResult Write() {
        asked.clear();
        return writer.Write(
            [this](const std::string& text, const std::string&, unsigned) {
                asked.push_back(text);
                return platform::IDNO;
            },
            [this] {
                dump.SetOffset(0);
                dump.WriteLong(0x11223344, 1000);
            });
    }

    [[nodiscard]] std::int64_t SizeOf(const std::string& path) const {
        return static_cast<std::int64_t>(fs::file_size(path));
    }

    TempDir runtime;
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.Path()};
    TempDir files;
    TempDir state;
    std::string save = files.File("SAVE1.RSM");
    std::string bak = files.File("SAVE1.BAK");
    Bytes original = Pattern(std::size_t{2} << 20, 7);
    components::TQmxFileDump dump{nullptr};
    components::TQmxBackUpFile backUp{nullptr};
    app::BackupHistory history{state.File("backups")};
    app::SaveWriter writer{dump, backUp, history};
    std::vector<std::string> asked;
    std::optional<testsupport::ReadWatch> reads;
};

// A loaded save replaced by a file far larger than any save: the write
// refuses it by its size with the load's text, asks nothing, copies nothing
// and leaves the image with its edits waiting.
TEST_F(SizeBoundsTest, TheWriteRefusesAHugeFileAtTheSavesPlaceUnread) {
    ReplaceByHugeFile(save, 64 * kGiB);
    const app::WriteResult result = Write();
    EXPECT_EQ(result.outcome, WriteOutcome::Failed);
    EXPECT_EQ(result.message, kMemoryText);
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_TRUE(asked.empty()) << asked.front();
    EXPECT_FALSE(reads->Read()) << "refused by its size before a byte was read";
    EXPECT_EQ(SizeOf(save), 64 * kGiB);
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_TRUE(testsupport::HistoryContents(history, save).empty());
    EXPECT_EQ(Bytes(dump.ImageBytes(), dump.ImageBytes() + dump.GetImageSize()), original)
        << "the image as loaded";
}

// No memory for the read of the save: the same refusal with the system's
// reason for it, and nothing written.
TEST_F(SizeBoundsTest, AWriteWhoseReadFindsNoMemoryIsRefusedWithTheMemoryText) {
    app::WriteResult result;
    {
        const testsupport::FailingAllocations failing(std::size_t{1} << 20);
        EXPECT_NO_THROW(result = Write());
    }
    EXPECT_EQ(result.outcome, WriteOutcome::Failed);
    EXPECT_EQ(result.message, kMemoryText);
    EXPECT_EQ(result.error, ENOMEM);
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(fs::exists(bak));
}

// Restores look at the sizes of the save and of the copy before reading
// either: a huge one is refused with the memory text and File too large,
// and nothing changes.
TEST_F(SizeBoundsTest, RestoresRefuseAHugeSaveOrCopyUnread) {
    WriteBytes(bak, Pattern(std::size_t{2} << 20, 8));
    ASSERT_TRUE(history.Keep(save));
    const std::string kept = history.LastKept();
    const std::string keptPath = history.List(save).front().path;
    struct Case {
        const char* name;
        std::string huge;    // the file made huge
        std::string id;      // the copy restored
        bool throughHistory; // BackupHistory::Restore rather than RestoreCopy
    };
    const Case cases[] = {
        {"a huge save, the .BAK restored", save, "BAK", false},
        {"a huge .BAK", bak, "BAK", false},
        {"a huge save, a history copy restored", save, kept, false},
        {"a huge save, by the history itself", save, kept, true},
        {"a huge history copy", keptPath, kept, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes saveBefore = c.huge == save ? Bytes{} : ReadBytes(save);
        const Bytes bakBefore = c.huge == bak ? Bytes{} : ReadBytes(bak);
        const Bytes copyBefore = ReadBytes(keptPath);
        const std::string stash = files.File("stash");
        fs::rename(c.huge, stash);
        ReplaceByHugeFile(c.huge, 64 * kGiB);

        int error = 0;
        const RestoreResult result =
            c.throughHistory ? history.Restore(save, c.id)
                             : app::RestoreCopy(history, save, c.id, app::kSaveLockWait, &error);
        if (c.throughHistory) {
            error = history.LastError();
        }
        EXPECT_EQ(result, RestoreResult::TooLarge);
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(app::RestoreFailureMessage(result, save, c.id, error),
                  kMemoryText + ": File too large");
        EXPECT_FALSE(reads->Read()) << "refused by its size before a byte was read";
        EXPECT_EQ(SizeOf(c.huge), 64 * kGiB);
        if (c.huge != save) {
            EXPECT_EQ(ReadBytes(save), saveBefore);
        }
        if (c.huge != bak) {
            EXPECT_EQ(ReadBytes(bak), bakBefore);
        }
        EXPECT_EQ(history.List(save).size(), 1u) << "nothing more kept";
        fs::rename(stash, c.huge);
    }
}

// Keeping a huge save in the history reads none of it.
TEST_F(SizeBoundsTest, TheHistoryKeepsNoHugeSave) {
    ReplaceByHugeFile(save, 64 * kGiB);
    EXPECT_FALSE(history.Keep(save));
    EXPECT_EQ(history.LastError(), EFBIG);
    EXPECT_FALSE(reads->Read());
    EXPECT_TRUE(history.List(save).empty());
}

// A failed allocation on the way of a restore or a history copy ends it as a
// refusal with the memory text; nothing changes.
TEST_F(SizeBoundsTest, RestoresAndCopiesThatFindNoMemoryRefuse) {
    WriteBytes(bak, Pattern(std::size_t{2} << 20, 8));
    ASSERT_TRUE(history.Keep(save));
    const std::string kept = history.LastKept();
    struct Case {
        const char* name;
        std::size_t failingFrom;
        std::function<bool(int& error)> run; // true when refused as it should be
    };
    const Case cases[] = {
        {"restoring the .BAK", std::size_t{1} << 20,
         [&](int& error) {
             return app::RestoreCopy(history, save, "BAK", app::kSaveLockWait, &error) ==
                    RestoreResult::TooLarge;
         }},
        {"restoring a history copy", std::size_t{1} << 20,
         [&](int& error) {
             const bool refused = history.Restore(save, kept) == RestoreResult::TooLarge;
             error = history.LastError();
             return refused;
         }},
        // The copy's check against the newest kept one reads it in chunks.
        {"keeping a copy", std::size_t{256} << 10,
         [&](int& error) {
             const auto now =
                 app::StateWithHash(save, app::ContentHash(original.data(), original.size()));
             const bool refused = !history.Keep(save, *now, original.data(), original.size(), -1);
             error = history.LastError();
             return refused;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        bool refused = false;
        {
            const testsupport::FailingAllocations failing(c.failingFrom);
            EXPECT_NO_THROW(refused = c.run(error));
            EXPECT_GE(failing.Refused(), 1);
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(error, ENOMEM);
        EXPECT_EQ(ReadBytes(save), original);
        EXPECT_EQ(history.List(save).size(), 1u);
    }
}

// The looks at a copy or a save by its few bytes refuse a file larger than
// any save by its size: the amounts of a copy, the slots of a save.
TEST_F(SizeBoundsTest, TheAmountsOfAHugeFileAreNoneAndUnread) {
    for (const std::int64_t size : {app::kLargestSaveSize + 1, 64 * kGiB}) {
        SCOPED_TRACE(size);
        ReplaceByHugeFile(bak, size);
        EXPECT_FALSE(app::CopyAmounts(bak));
        const app::SlotsRead slots = app::ReadSaveSlots(bak);
        EXPECT_FALSE(slots.amounts);
        EXPECT_EQ(slots.message, kMemoryText);
        // Past the image's bound the load's own refusal, which gives no reason.
        EXPECT_EQ(slots.error, size > std::numeric_limits<std::int32_t>::max() ? 0 : EFBIG);
        EXPECT_FALSE(reads->Read());
    }
    ReplaceByHugeFile(bak, app::kLargestSaveSize);
    EXPECT_TRUE(app::ReadSaveSlots(bak).amounts) << "the largest save is a save";
}

} // namespace
