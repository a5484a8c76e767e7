#include "diskchange.h"

#include "filestate.h"
#include "hugefiles.h"
#include "moneyslots.h"
#include "testfiles.h"
#include "wholefile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using app::DiskChange;
using app::DiskFinding;
using testsupport::Bytes;
using testsupport::Pattern;
using testsupport::TempDir;
using testsupport::WriteBytes;

const char* Name(DiskFinding finding) {
    switch (finding) {
    case DiskFinding::Unchanged:
        return "Unchanged";
    case DiskFinding::Changed:
        return "Changed";
    case DiskFinding::AskedAlready:
        return "AskedAlready";
    }
    // Reached only for a value outside the three cases; "?" equals no expected text, so such a
    // finding fails the comparison.
    return "?";
}

// Puts bytes at path as another program that writes a new file and renames
// it over the old one does.
void ReplaceByRename(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".new";
    WriteBytes(temporary, bytes);
    // The old name now leads to a different file, which is why even identical bytes count as a
    // change.
    std::filesystem::rename(temporary, path);
}

class DiskChangeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may rely on remembered
    // holding a state.
    void SetUp() override {
        WriteBytes(save, Pattern(4096, 1));
        remembered = app::ReadFileState(save);
        ASSERT_TRUE(remembered);
    }

    [[nodiscard]] std::string Look() { return Name(change.Look(remembered, save)); }

    // Must stay declared before save, whose initializer calls folder.File; members are initialized
    // in the order of declaration.
    TempDir folder;
    std::string save = folder.File("SAVE1.RSM");
    std::optional<app::FileState> remembered;
    DiskChange change;
};

TEST_F(DiskChangeTest, TellsEveryWayAnotherProgramChangesTheFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool forgetRemembered;
        const char* finding;
        bool missing;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, false, "Unchanged", false},
        {"rewritten in place, same size",
         [](const std::string& path) { WriteBytes(path, Pattern(4096, 2)); }, false, "Changed",
         false},
        {"rewritten in place, longer",
         [](const std::string& path) { WriteBytes(path, Pattern(5000, 1)); }, false, "Changed",
         false},
        {"replaced by rename with the same bytes",
         [](const std::string& path) { ReplaceByRename(path, Pattern(4096, 1)); }, false, "Changed",
         false},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, false,
         "Changed", true},
        {"nothing remembered of it", [](const std::string&) {}, true, "Changed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have deleted or replaced the file or cleared remembered, so both are
        // made anew before the next change.
        WriteBytes(save, Pattern(4096, 1));
        remembered = app::ReadFileState(save);
        ASSERT_TRUE(remembered);
        change.Forget();
        c.change(save);
        if (c.forgetRemembered) {
            // With no state to compare with, even an untouched file is reported as Changed, while
            // Missing stays false.
            remembered.reset();
        }
        EXPECT_EQ(Look(), c.finding);
        EXPECT_EQ(change.Missing(), c.missing);
    }
}

TEST_F(DiskChangeTest, EachChangeIsAskedAboutOnce) {
    WriteBytes(save, Pattern(4096, 2));
    EXPECT_EQ(Look(), "Changed");
    EXPECT_EQ(Look(), "Changed") << "not asked yet: still new";
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready");
    EXPECT_EQ(Look(), "AskedAlready");

    ReplaceByRename(save, Pattern(4096, 3));
    EXPECT_EQ(Look(), "Changed") << "changed once more after the question";
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready");

    std::filesystem::remove(save);
    EXPECT_EQ(Look(), "Changed");
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready") << "still missing";
    // These are the bytes that were asked about before the deletion, but the last question was
    // about the missing file and the remembered state is still that of pattern 1, so this counts
    // as new.
    WriteBytes(save, Pattern(4096, 3));
    EXPECT_EQ(Look(), "Changed") << "back, but not as loaded";

    change.Asked();
    change.Forget();
    EXPECT_EQ(Look(), "Changed") << "a new load forgets the question";
}

// Once the player declined to load the file again, no later change is new,
// whatever it is, until a load or a write forgets the answer.
TEST_F(DiskChangeTest, ADeclineAsksNothingMoreUntilTheNextLoadOrWrite) {
    struct Later {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Later later[] = {
        {"rewritten in place", [](const std::string& path) { WriteBytes(path, Pattern(4096, 3)); }},
        {"replaced by rename",
         [](const std::string& path) { ReplaceByRename(path, Pattern(4096, 4)); }},
        {"longer", [](const std::string& path) { WriteBytes(path, Pattern(5000, 5)); }},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
        {"back again", [](const std::string& path) { WriteBytes(path, Pattern(4096, 6)); }},
    };
    WriteBytes(save, Pattern(4096, 2));
    EXPECT_EQ(Look(), "Changed");
    change.Declined();
    EXPECT_EQ(Look(), "Changed") << "a decline without a question is none";
    change.Asked();
    change.Declined();
    for (const auto& l : later) {
        SCOPED_TRACE(l.name);
        l.change(save);
        EXPECT_EQ(Look(), "AskedAlready");
    }
    remembered = app::ReadFileState(save);
    EXPECT_EQ(Look(), "Unchanged") << "the file as remembered is still told as such";

    change.Forget(); // loaded or written
    WriteBytes(save, Pattern(4096, 7));
    EXPECT_EQ(Look(), "Changed") << "asked again";
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready");
    WriteBytes(save, Pattern(4096, 8));
    EXPECT_EQ(Look(), "Changed") << "not declined: each change is asked about";
}

TEST_F(DiskChangeTest, TheFileWrittenAndRememberedAgainIsUnchanged) {
    WriteBytes(save, Pattern(4096, 2));
    EXPECT_EQ(Look(), "Changed");
    change.Asked();

    // The editor's own write: what it wrote is remembered from now on.
    ReplaceByRename(save, Pattern(4096, 4));
    // Without this renewed state the rename above would be reported as Changed, as in the tests
    // before.
    remembered = app::ReadFileState(save);
    EXPECT_EQ(Look(), "Unchanged");
    EXPECT_FALSE(change.Missing());
}

// Rewrites the file in place with other bytes of the same size and sets its
// modification time back: only its content tells the change.
void RewriteKeepingTimes(const std::string& path, const Bytes& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    WriteBytes(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The content is read only where the file's identity leaves the question
// open: a file that is another, or was written since, or is larger than any
// save, is changed without a byte of it read.
TEST_F(DiskChangeTest, TheContentIsReadOnlyWhereTheIdentityLeavesTheQuestionOpen) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool read;
        bool unchanged;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, true, true},
        {"rewritten in place, the times set back",
         [](const std::string& path) { RewriteKeepingTimes(path, Pattern(4096, 2)); }, true, false},
        {"rewritten in place", [](const std::string& path) { WriteBytes(path, Pattern(4096, 2)); },
         false, false},
        {"longer", [](const std::string& path) { WriteBytes(path, Pattern(5000, 1)); }, false,
         false},
        {"replaced by rename with the same bytes",
         [](const std::string& path) { ReplaceByRename(path, Pattern(4096, 1)); }, false, false},
        {"cut to 64 GiB without data",
         [](const std::string& path) { testsupport::MakeSparseFile(path, 64 * testsupport::kGiB); },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(save, Pattern(4096, 1));
        remembered = app::ReadFileState(save);
        ASSERT_TRUE(remembered);
        c.change(save);
        testsupport::ReadWatch reads(save);
        const app::DiskSight sight = app::SeeOnDisk(change.Order(remembered, save));
        ASSERT_TRUE(sight.seen);
        EXPECT_EQ(sight.read, c.read);
        EXPECT_EQ(reads.Read(), c.read) << "read exactly when the sight says so";
        EXPECT_EQ(sight.unchanged, c.unchanged);
        EXPECT_EQ(Name(*change.Take(sight)), std::string(c.unchanged ? "Unchanged" : "Changed"));
    }
}

// A file larger than any save counts as changed without being read, even
// where it is the very file remembered.
TEST_F(DiskChangeTest, AFileLargerThanAnySaveIsChangedUnread) {
    testsupport::MakeSparseFile(save, app::kLargestSaveSize + 1);
    const auto identity = platform::files::RegularFileAt(save);
    ASSERT_TRUE(identity);
    app::FileState state;
    static_cast<platform::files::FileIdentity&>(state) = *identity;
    remembered = state;
    testsupport::ReadWatch reads(save);
    const app::DiskSight sight = app::SeeOnDisk(change.Order(remembered, save));
    EXPECT_FALSE(sight.read);
    EXPECT_FALSE(sight.unchanged);
    EXPECT_FALSE(reads.Read());
    EXPECT_EQ(Name(*change.Take(sight)), std::string("Changed"));
    EXPECT_FALSE(change.Missing());
    change.Asked();
    EXPECT_EQ(Look(), "AskedAlready") << "still as it was when asked";
    EXPECT_FALSE(reads.Read());
}

// A sight of a look ordered before a load or a write is dropped: it finds
// nothing and leaves what was asked and seen as it was.
TEST_F(DiskChangeTest, ASightFromBeforeTheLastLoadOrWriteIsDropped) {
    WriteBytes(save, Pattern(4096, 2));
    const app::DiskLookOrder before = change.Order(remembered, save);
    const app::DiskSight stale = app::SeeOnDisk(before);
    change.Forget(); // the file loaded again
    remembered = app::ReadFileState(save);
    EXPECT_FALSE(change.Take(stale)) << "of the file loaded before";
    EXPECT_TRUE(change.Missing()) << "nothing seen in this round";
    EXPECT_EQ(Look(), "Unchanged");

    std::filesystem::remove(save);
    const app::DiskSight gone = app::SeeOnDisk(change.Order(remembered, save));
    WriteBytes(save, Pattern(4096, 3));
    change.Forget(); // written since
    remembered = app::ReadFileState(save);
    EXPECT_EQ(Look(), "Unchanged");
    EXPECT_FALSE(change.Take(gone));
    EXPECT_FALSE(change.Missing()) << "the dropped sight of no file is not the last look's";
    EXPECT_EQ(Look(), "Unchanged");
}

// The calls a looker posts, taken on the test's thread when it asks.
class PostedCalls {
public:
    void Post(std::function<void()> call) {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        posted_.notify_all();
    }
    // Waits for the next posted call (a minute at most, against a hang) and
    // runs it; false when none came.
    bool RunNext() {
        std::function<void()> call;
        {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, std::chrono::minutes(1),
                                  [this] { return !calls_.empty(); })) {
                return false;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        return true;
    }
    [[nodiscard]] std::size_t Waiting() {
        const std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

// A look that the test holds under way until it lets it go.
class HeldLooks {
public:
    app::DiskSight See(const app::DiskLookOrder& order) {
        std::unique_lock lock(mutex_);
        seen_.push_back(order.path);
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ >= seen_.size(); });
        app::DiskSight sight;
        sight.round = order.round;
        return sight;
    }
    // Waits until count looks have begun (a minute at most).
    bool Begun(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1),
                                 [&] { return seen_.size() >= count; });
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<std::string> Seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
    std::size_t released_ = 0;
};

// Looks go on a thread of their own, one at a time: the asking thread goes
// on while one runs, and of the looks asked for meanwhile the last follows it,
// once; each sight comes back through the posted calls, in order.
TEST(DiskLookerTest, OneLookAtATimeAndTheLastAskedForMeanwhileAfterIt) {
    PostedCalls posted;
    HeldLooks looks;
    std::vector<std::string> sights;
    {
        app::DiskLooker looker([&](std::function<void()> call) { posted.Post(std::move(call)); },
                               [&](const app::DiskLookOrder& order) { return looks.See(order); });
        const auto look = [&](const std::string& path) {
            return looker.Look(app::DiskLookOrder{std::nullopt, path, 0},
                               [&sights, path](const app::DiskSight&) { sights.push_back(path); });
        };
        EXPECT_FALSE(looker.Busy());
        EXPECT_TRUE(look("first"));
        ASSERT_TRUE(looks.Begun(1));
        // Held under way: the asking thread is not.
        EXPECT_TRUE(looker.Busy());
        EXPECT_FALSE(look("second"));
        EXPECT_FALSE(look("third"));
        EXPECT_EQ(looks.Seen(), std::vector<std::string>{"first"}) << "none at once";

        looks.Release();
        ASSERT_TRUE(posted.RunNext());
        EXPECT_EQ(sights, std::vector<std::string>{"first"});
        ASSERT_TRUE(looks.Begun(2));
        EXPECT_TRUE(looker.Busy()) << "the one asked for last runs now";
        looks.Release();
        ASSERT_TRUE(posted.RunNext());
        EXPECT_EQ(sights, (std::vector<std::string>{"first", "third"}));
        EXPECT_FALSE(looker.Busy());
        EXPECT_EQ(looks.Seen(), (std::vector<std::string>{"first", "third"}))
            << "the second was taken over by the third";

        // A sight posted but not yet taken when the looker goes finds it gone.
        EXPECT_TRUE(look("fourth"));
        ASSERT_TRUE(looks.Begun(3));
        looks.Release();
        while (posted.Waiting() == 0) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(posted.RunNext());
    EXPECT_EQ(sights, (std::vector<std::string>{"first", "third"}));
}

// The looker's own look: what SeeOnDisk sees, handed back the same.
TEST_F(DiskChangeTest, TheLookersSightIsTheFilesAsSeeOnDiskSeesIt) {
    PostedCalls posted;
    std::optional<app::DiskSight> got;
    app::DiskLooker looker([&](std::function<void()> call) { posted.Post(std::move(call)); });
    WriteBytes(save, Pattern(4096, 2));
    ASSERT_TRUE(looker.Look(change.Order(remembered, save),
                            [&](const app::DiskSight& sight) { got = sight; }));
    ASSERT_TRUE(posted.RunNext());
    ASSERT_TRUE(got);
    EXPECT_EQ(Name(*change.Take(*got)), std::string("Changed"));
    ASSERT_TRUE(got->seen);
    EXPECT_EQ(got->seen->size, 4096);
}

} // namespace
