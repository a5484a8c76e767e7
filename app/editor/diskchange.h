#pragma once

#include "filestate.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace app {

// What one look at the loaded save on disk found.
enum class DiskFinding {
    Unchanged,    // the file is the one loaded or last written
    Changed,      // another program wrote, replaced or deleted it: not asked about yet
    AskedAlready, // changed, and still as it was when the player was asked, or
                  // changed in any way since the player declined to load it again
};

// What a look is to compare: the file at path with what was loaded or last
// written there, in the round of loads and writes it belongs to.
struct DiskLookOrder {
    std::optional<FileState> remembered;
    std::string path;
    std::uint64_t round = 0;
};

// What a look saw of the file on disk.
struct DiskSight {
    // The file's identity, and its hash where read; none for a missing or
    // unreadable file.
    std::optional<FileState> seen;
    // Whether the content was read and hashed. It is read only where its
    // identity (device, inode, size, modification time) is that of the file
    // remembered and it is no larger than any save.
    bool read = false;
    // Whether it holds what was remembered.
    bool unchanged = false;
    std::uint64_t round = 0;
};

// Looks at the file order names: safe on any thread, as it touches nothing
// but the file.
[[nodiscard]] DiskSight SeeOnDisk(const DiskLookOrder& order);

// Tells, one look at a time, whether the loaded save changed on disk since it
// was loaded or last written, by the write's guard comparison. It remembers
// the change the player was asked about, so that however many times the file
// is looked at, each change is asked about once; once the player declined,
// nothing more is asked until the next load or write.
class DiskChange {
public:
    // Compares the file at path as it is now with remembered. A missing or
    // unreadable file, one larger than any save, or nothing remembered,
    // counts as changed.
    [[nodiscard]] DiskFinding Look(const std::optional<FileState>& remembered,
                                   const std::string& path);
    // The same look in its steps, for a look taken on another thread: the
    // order for it now, then what its sight finds. A sight of an order made
    // before the last Forget (another file loaded, or a write since) finds
    // nothing and changes nothing.
    [[nodiscard]] DiskLookOrder Order(const std::optional<FileState>& remembered,
                                      const std::string& path) const;
    [[nodiscard]] std::optional<DiskFinding> Take(const DiskSight& sight);
    // Whether the last look found no readable file.
    [[nodiscard]] bool Missing() const noexcept { return !last_.seen; }
    // The player was asked about what the last look found.
    void Asked();
    // The player, asked, kept the image: every later change finds
    // AskedAlready until Forget.
    void Declined() noexcept;
    // A file was loaded or written: nothing has been asked about it, and the
    // looks under way belong to the round before.
    void Forget() noexcept;

private:
    DiskSight last_;
    // What the last look saw when the player was asked; none when nothing was asked.
    std::optional<DiskSight> asked_;
    bool declined_ = false;
    std::uint64_t round_ = 0;
};

// Takes looks at a file on a thread of their own, one at a time, so that the
// thread that asks for them never waits for a file's read. What a look saw
// goes back through post, which hands a call to the asking thread. A look
// asked for while one is under way waits for it; of several asked for
// meanwhile only the last is taken, once that one is over.
class DiskLooker {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Seen = std::function<void(const DiskSight&)>;
    using See = std::function<DiskSight(const DiskLookOrder&)>;

    // see takes each look (SeeOnDisk unless given).
    explicit DiskLooker(Post post, See see = SeeOnDisk);
    // Waits for the look under way, whose sight then goes nowhere.
    ~DiskLooker();
    DiskLooker(const DiskLooker&) = delete;
    DiskLooker& operator=(const DiskLooker&) = delete;

    // Takes a look for order, and calls seen with its sight through post;
    // while a look is under way, after it. False when it waits.
    bool Look(DiskLookOrder order, Seen seen);
    // Whether a look is under way or waits (till its sight is handed over).
    [[nodiscard]] bool Busy() const;

private:
    struct Job {
        DiskLookOrder order;
        Seen seen;
    };
    void Work();
    void Start(Job job);
    void Done(const Job& job, const DiskSight& sight);

    Post post_;
    See see_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> next_;    // handed to the worker
    std::optional<Job> waiting_; // asked for while a look was under way
    bool busy_ = false;
    bool stop_ = false;
    // Gone with this: a sight posted after it finds it no longer alive.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread worker_;
};

} // namespace app
