/*
 * Finds out whether the loaded save changed on disk, and can run that look on a worker thread.
 * DiskChange makes an order holding the remembered state and the current round, SeeOnDisk turns it
 * into a sight, and Take judges the sight against what the player was already asked. Forget moves
 * the round on, which makes earlier orders stale. DiskLooker hands one job at a time through next_
 * to Work; the sight returns through post to Done, which starts a waiting job before it reports.
 * mutex_ guards both job slots and both flags.
 */
#include "diskchange.h"

#include "moneyslots.h"
#include "savefile.h"
#include "wholefile.h"

#include <new>
#include <utility>

namespace app {

namespace {

// Whether two looks saw the same file in the same state.
bool SameSight(const DiskSight& a, const DiskSight& b) {
    // Two missing files are the same sight, so a deletion is asked about once; a file that turns
    // up afterwards is a new change.
    if (!a.seen || !b.seen) {
        return !a.seen && !b.seen;
    }
    // Hashes count only where both looks read the content, since SeeOnDisk stores 0 for content it
    // did not read.
    return a.read == b.read && platform::files::SameFileUnwritten(*a.seen, *b.seen) &&
           (!a.read || a.seen->hash == b.seen->hash);
}

} // namespace

DiskSight SeeOnDisk(const DiskLookOrder& order) {
    DiskSight sight;
    sight.round = order.round;
    // Another file, or one written since, is changed whatever it holds: only
    // the file remembered, as it was, is read to tell.
    const auto worthReading = [&order](const platform::files::FileIdentity& identity) {
        return order.remembered && platform::files::SameFileUnwritten(*order.remembered, identity);
    };
    const auto file = platform::files::HashFileAt(order.path, kLargestSaveSize, worthReading);
    if (!file) {
        return sight;
    }
    FileState state;
    static_cast<platform::files::FileIdentity&>(state) = file->identity;
    state.hash = file->hash.value_or(0);
    sight.seen = state;
    sight.read = file->hash.has_value();
    // The test of read comes first because the 0 stored for an unread file must not be compared
    // with a remembered hash.
    sight.unchanged = sight.read && order.remembered && SameContent(*order.remembered, state);
    return sight;
}

DiskFinding DiskChange::Look(const std::optional<FileState>& remembered, const std::string& path) {
    // A sight of this very round is always taken.
    return Take(SeeOnDisk(Order(remembered, path))).value_or(DiskFinding::Changed);
}

DiskLookOrder DiskChange::Order(const std::optional<FileState>& remembered,
                                const std::string& path) const {
    return DiskLookOrder{remembered, path, round_};
}

std::optional<DiskFinding> DiskChange::Take(const DiskSight& sight) {
    // An order made in round 3 is stale once Forget has moved to round 4; it leaves before last_
    // changes, so Missing and Asked keep to the current file.
    if (sight.round != round_) {
        return std::nullopt; // of a file no longer loaded as it was
    }
    last_ = sight;
    if (sight.unchanged) {
        return DiskFinding::Unchanged;
    }
    if (asked_ && (declined_ || SameSight(*asked_, sight))) {
        return DiskFinding::AskedAlready;
    }
    return DiskFinding::Changed;
}

void DiskChange::Asked() {
    asked_ = last_;
}

void DiskChange::Declined() noexcept {
    // Without an earlier Asked there is nothing to decline, and later changes are still reported.
    declined_ = asked_.has_value();
}

void DiskChange::Forget() noexcept {
    last_ = DiskSight{};
    asked_.reset();
    declined_ = false;
    ++round_;
}

DiskLooker::DiskLooker(Post post, See see) : post_(std::move(post)), see_(std::move(see)) {}

DiskLooker::~DiskLooker() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot test the condition, miss the change and then
        // sleep through the notification.
        stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool DiskLooker::Look(DiskLookOrder order, Seen seen) {
    Job job{std::move(order), std::move(seen)};
    {
        const std::lock_guard lock(mutex_);
        if (busy_) {
            waiting_ = std::move(job); // an earlier one waiting is taken over by this
            return false;
        }
        busy_ = true;
    }
    Start(std::move(job));
    return true;
}

bool DiskLooker::Busy() const {
    const std::lock_guard lock(mutex_);
    return busy_;
}

void DiskLooker::Start(Job job) {
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(job);
        // The first look creates the thread and later ones reuse it. next_ is already set, so a
        // new worker finds its job even if the notification comes before it waits.
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { Work(); });
        }
    }
    wake_.notify_one();
}

void DiskLooker::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || next_.has_value(); });
            if (stop_) {
                return;
            }
            job = std::move(*next_);
            next_.reset();
        }
        DiskSight sight;
        // Set ahead of the call, so that a look that runs out of memory still carries its round
        // and Take does not drop it as stale.
        sight.round = job.order.round;
        try {
            sight = see_(job.order);
        } catch (const std::bad_alloc&) {
            // No memory to look with: seen as changed, and nothing read.
        }
        try {
            // The weak pointer is tested before this is used. It holds no lock while Done runs, so
            // the posted call and the destructor must run on the same thread.
            post_([alive = std::weak_ptr<bool>(alive_), this, job = std::move(job), sight] {
                if (alive.lock()) {
                    Done(job, sight);
                }
            });
        } catch (const std::bad_alloc&) {
            // The sight is lost; a look waiting is taken all the same.
            const std::lock_guard lock(mutex_);
            // Done will not run for the lost sight, so its work is done here: the waiting job goes
            // straight to next_, and the loop finds it without a notification.
            busy_ = waiting_.has_value();
            if (waiting_) {
                next_ = std::move(waiting_);
                waiting_.reset();
            }
        }
    }
}

void DiskLooker::Done(const Job& job, const DiskSight& sight) {
    std::optional<Job> waiting;
    {
        const std::lock_guard lock(mutex_);
        busy_ = false;
        if (waiting_) {
            waiting = std::move(waiting_);
            waiting_.reset();
            busy_ = true;
        }
    }
    if (waiting) {
        // Called after the lock is released, because Start locks mutex_ itself.
        Start(std::move(*waiting));
    }
    job.seen(sight);
}

} // namespace app
