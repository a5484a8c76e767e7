#include "backuphistory.h"

#include "fileops.h"
#include "moneyslots.h"
#include "openholders.h"
#include "privatefolders.h"
#include "savefile.h"
#include "unfinishedfiles.h"
#include "userfolders.h"
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace app {

namespace {

using platform::files::FileDescriptor;
using platform::files::OpenFolder;

// "2024-05-01T12-30-05.123456Z": fixed width, so names sort as times do.
constexpr std::size_t kTimeLength = 27;
constexpr std::size_t kHashLength = 16;
// The time, "-", the fingerprint.
constexpr std::size_t kStemLength = kTimeLength + 1 + kHashLength;
constexpr std::size_t kLongestExtension = 8;

// The times a copy's name may give: those the clock's time points can hold.
constexpr std::int64_t kEarliestMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::system_clock::duration::min())
                                             .count();
constexpr std::int64_t kLatestMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::system_clock::duration::max())
                                           .count();

struct ParsedName {
    std::chrono::system_clock::time_point time;
    std::uint64_t hash = 0;
};

std::string TimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date(day);
    const hh_mm_ss clock(micros - day);
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d-%02d-%02d.%06dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string HashText(std::uint64_t hash) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool Digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t Number(std::string_view digits) {
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// The time and fingerprint of a name exactly of the form the history writes
// for a save with extension, none for any other name: a field out of range,
// a time the clock cannot hold, anything before or after.
std::optional<ParsedName> Parse(const std::string& name, const std::string& extension) {
    if (name.size() != kStemLength + extension.size() || name[kTimeLength] != '-' ||
        name.compare(kStemLength, std::string::npos, extension) != 0) {
        return std::nullopt;
    }
    const std::string_view text(name);
    // Positions of the separators in the time: 4 - 7 - 10 T 13 - 16 - 19 . 26 Z
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' || text[16] != '-' ||
        text[19] != '.' || text[26] != 'Z' || !Digits(text.substr(0, 4)) ||
        !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2)) || !Digits(text.substr(11, 2)) ||
        !Digits(text.substr(14, 2)) || !Digits(text.substr(17, 2)) || !Digits(text.substr(20, 6))) {
        return std::nullopt;
    }
    const std::string_view hash = text.substr(kTimeLength + 1, kHashLength);
    if (!std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }

    using namespace std::chrono;
    const year_month_day date{year(static_cast<int>(Number(text.substr(0, 4)))),
                              month(static_cast<unsigned>(Number(text.substr(5, 2)))),
                              day(static_cast<unsigned>(Number(text.substr(8, 2))))};
    const std::int64_t hours = Number(text.substr(11, 2));
    const std::int64_t minutes = Number(text.substr(14, 2));
    const std::int64_t seconds = Number(text.substr(17, 2));
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) {
        return std::nullopt;
    }
    // Four-digit years keep this far inside 64 bits; only then is the clock's
    // own range asked.
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    const std::int64_t micros = (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000000 +
                                Number(text.substr(20, 6));
    if (micros < kEarliestMicros || micros > kLatestMicros) {
        return std::nullopt;
    }
    ParsedName parsed;
    parsed.time =
        system_clock::time_point(duration_cast<system_clock::duration>(microseconds(micros)));
    if (TimeText(parsed.time) != text.substr(0, kTimeLength)) {
        return std::nullopt;
    }
    parsed.hash = std::strtoull(std::string(hash).c_str(), nullptr, 16);
    return parsed;
}

// The save's extension, for a copy that opens like the save; a long or odd
// one is left off.
std::string ExtensionOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kLongestExtension + 1) {
        return "";
    }
    const std::string extension = name.substr(dot);
    const bool plain = std::all_of(extension.begin() + 1, extension.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    return plain ? extension : "";
}

// The names of path's folders in order; empty ones (of "//") left out.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            names.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    return names;
}

// What means that a file or folder is not there, rather than unreadable.
bool Missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The copies in the open folder (path names it), oldest first; none with
// error set when it cannot be listed. Only regular files: a link or anything
// else there is none of ours.
std::optional<std::vector<HistoryCopy>> CopiesIn(int folder, const std::string& path,
                                                 const std::string& extension, int& error) {
    const auto files = platform::files::RegularFilesIn(
        folder, [&](const std::string& name) { return Parse(name, extension).has_value(); }, error);
    if (!files) {
        return std::nullopt;
    }
    std::vector<HistoryCopy> copies;
    copies.reserve(files->size());
    for (const auto& file : *files) {
        std::string copyPath = path;
        copyPath += '/';
        copyPath += file.name;
        copies.push_back(
            {file.name, Parse(file.name, extension)->time, file.size, std::move(copyPath)});
    }
    std::sort(copies.begin(), copies.end(),
              [](const HistoryCopy& a, const HistoryCopy& b) { return a.id < b.id; });
    return copies;
}

// Whether the open file fd holds exactly the size bytes at data; none with
// errno set when it cannot be read.
std::optional<bool> Holds(int fd, const void* data, std::size_t size) {
    const auto* expected = static_cast<const char*>(data);
    std::size_t at = 0;
    bool same = true;
    const bool read = platform::files::ReadChunks(fd, [&](const void* chunk, std::size_t length) {
        same = length <= size - at && std::memcmp(chunk, expected + at, length) == 0;
        at += length;
        return same;
    });
    if (!read && same) {
        return std::nullopt;
    }
    return same && at == size;
}

} // namespace

// Where the copies of one save lie: the folders from the state folder down,
// the folder's path, and the extension the copies' names end with.
struct BackupHistory::Location {
    std::vector<std::string> steps;
    std::string path;
    std::string extension;
};

BackupHistory::BackupHistory(std::string root) : root_(std::move(root)) {
    if (root_.empty()) {
        return;
    }
    std::string trimmed = root_;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    stateFolder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    below_ = Components(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
}

BackupHistory::BackupHistory(std::string stateFolder, const std::string& below)
    : stateFolder_(std::move(stateFolder)), below_(Components(below)) {
    if (!stateFolder_.empty()) {
        root_ = stateFolder_ + (stateFolder_.back() == '/' ? "" : "/") + below;
    }
}

BackupHistory BackupHistory::ForUser() {
    return BackupHistory(platform::StateHome(), "vcaredit/backups");
}

std::optional<BackupHistory::Location> BackupHistory::Locate(const std::string& save) const {
    if (root_.empty()) {
        return std::nullopt;
    }
    return LocateAt(platform::RealLocation(save));
}

std::optional<BackupHistory::Location>
BackupHistory::LocateAt(const std::optional<std::pair<std::string, std::string>>& location) const {
    if (root_.empty() || !location) {
        return std::nullopt;
    }
    Location where;
    where.steps = below_;
    for (auto& name : Components(location->first)) {
        where.steps.push_back(std::move(name));
    }
    where.steps.push_back(location->second);
    where.path = root_ + location->first + "/" + location->second;
    where.extension = ExtensionOf(location->second);
    return where;
}

std::optional<std::string> BackupHistory::FolderOf(const std::string& save) const {
    const auto where = Locate(save);
    if (!where) {
        return std::nullopt;
    }
    return where->path;
}

std::vector<HistoryCopy> BackupHistory::List(const std::string& save) const {
    const auto where = Locate(save);
    if (!where) {
        return {};
    }
    int error = 0;
    const OpenFolder folder =
        platform::files::OpenPrivateFolder(stateFolder_, where->steps, false, error);
    if (!folder.IsOpen()) {
        return {};
    }
    auto copies = CopiesIn(folder.get(), where->path, where->extension, error);
    return copies ? std::move(*copies) : std::vector<HistoryCopy>{};
}

bool BackupHistory::Keep(const std::string& save) {
    lastError_ = 0;
    lastKept_.clear();
    const FileContent read = ReadFileContent(save);
    if (read.status != FileContent::Status::Read) {
        lastError_ = read.error;
        return false;
    }
    return Keep(save, read.state, read.bytes.get(), read.size, read.fd);
}

bool BackupHistory::Keep(const std::string& save, const FileState& state, const void* data,
                         std::size_t size, int metadataSource) {
    return Keep(root_.empty() ? std::nullopt : platform::RealLocation(save), state, data, size,
                metadataSource);
}

bool BackupHistory::Keep(const std::optional<std::pair<std::string, std::string>>& location,
                         const FileState& state, const void* data, std::size_t size,
                         int metadataSource) {
    PendingCopy pending = PrepareKeep(location, state, data, size, metadataSource);
    pending.Sync();
    const bool kept = pending.Commit();
    pending.Finish();
    return kept;
}

bool BackupHistory::KeepReplaced(const std::string& save, const KeptContent& content) {
    PendingCopy pending =
        Prepare(root_.empty() ? std::nullopt : platform::RealLocation(save), &content, nullptr);
    pending.Sync();
    const bool kept = pending.Commit();
    pending.Finish();
    return kept && pending.ReplacedKept();
}

PendingCopy
BackupHistory::PrepareKeep(const std::optional<std::pair<std::string, std::string>>& location,
                           const FileState& state, const void* data, std::size_t size,
                           int metadataSource, const KeptContent* replaced) {
    const KeptContent save{state, data, size, metadataSource};
    return Prepare(location, replaced, &save);
}

namespace {

// The copy a new one comes after: the newest in the folder, or one on its way
// in, whose bytes are still in memory (data).
struct Newest {
    std::string name;
    std::chrono::system_clock::time_point time;
    std::uint64_t hash = 0;
    std::int64_t size = 0;
    const void* data = nullptr;
};

// Whether the copy id in folder holds exactly content's bytes; none with
// errno set when it cannot be read. One gone meanwhile holds nothing.
std::optional<bool> CopyHolds(int folder, const std::string& id, const KeptContent& content) {
    const FileDescriptor kept(platform::files::OpenEntryToRead(folder, id));
    if (kept.get() < 0) {
        if (errno == ENOENT) {
            return false;
        }
        return std::nullopt;
    }
    return Holds(kept.get(), content.data, content.size);
}

// The copy among copies, newest first, that holds exactly content's bytes:
// its name, "" when none does; none with errno set when one that may cannot
// be read.
std::optional<std::string> HolderOf(int folder, const std::vector<HistoryCopy>& copies,
                                    const std::string& extension, const KeptContent& content) {
    for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
        if (Parse(copy->id, extension)->hash != content.state.hash ||
            copy->size != content.state.size) {
            continue;
        }
        // Content known by its fingerprint alone is held by the copy that has it.
        if (content.data == nullptr) {
            return copy->id;
        }
        const auto same = CopyHolds(folder, copy->id, content);
        if (!same) {
            return std::nullopt;
        }
        if (*same) {
            return copy->id;
        }
    }
    return std::string();
}

} // namespace

PendingCopy
BackupHistory::Prepare(const std::optional<std::pair<std::string, std::string>>& location,
                       const KeptContent* replaced, const KeptContent* save) {
    lastError_ = 0;
    lastKept_.clear();
    try {
        return PrepareCopy(location, replaced, save);
    } catch (const std::bad_alloc&) {
        // No copy is made: what was prepared of it goes with the failure.
        lastError_ = ENOMEM;
        return PendingCopy(*this);
    }
}

PendingCopy
BackupHistory::PrepareCopy(const std::optional<std::pair<std::string, std::string>>& location,
                           const KeptContent* replaced, const KeptContent* save) {
    PendingCopy pending(*this);
    pending.replaced_.step =
        replaced != nullptr ? PendingCopy::Step::Failed : PendingCopy::Step::None;
    pending.save_.step = save != nullptr ? PendingCopy::Step::Failed : PendingCopy::Step::None;
    const auto sized = [](const KeptContent* content) {
        return content == nullptr ||
               static_cast<std::int64_t>(content->size) == content->state.size;
    };
    if (!sized(replaced) || !sized(save)) {
        lastError_ = EINVAL;
        return pending;
    }
    const auto where = LocateAt(location);
    if (!where) {
        return pending;
    }
    int error = 0;
    OpenFolder folder = platform::files::OpenPrivateFolder(stateFolder_, where->steps, true, error);
    if (!folder.IsOpen()) {
        lastError_ = error;
        return pending;
    }
    const auto copies = CopiesIn(folder.get(), where->path, where->extension, error);
    if (!copies) {
        lastError_ = error;
        return pending;
    }
    // What writes killed in the middle left here.
    platform::files::RemoveLeftoversAt(folder.get(), platform::files::IsTemporaryName);

    // The replaced file's bytes where only its fingerprint was given, read
    // when no copy holds them; they stay while the copies after it compare.
    platform::files::WholeFile replacedBytes;
    std::optional<Newest> newest;
    if (!copies->empty()) {
        const HistoryCopy& last = copies->back();
        newest = Newest{last.id, last.time, Parse(last.id, where->extension)->hash, last.size};
    }
    // A new copy of content, named after the newest, which it then is.
    const auto prepare = [&](const KeptContent& content, PendingCopy::Copy& copy) {
        auto time = std::chrono::system_clock::now();
        if (newest) {
            // Names sort as times do, even where the clock went back; past the
            // latest time a name can give, no later copy can be named.
            if (newest->time >=
                std::chrono::system_clock::time_point::max() - std::chrono::microseconds(1)) {
                lastError_ = EOVERFLOW;
                return;
            }
            time = std::max(time, newest->time + std::chrono::microseconds(1));
        }
        copy.name = TimeText(time) + "-" + HashText(content.state.hash) + where->extension;
        const auto write = [&](int target) {
            return platform::files::WriteAll(target, content.data, content.size);
        };
        copy.file = platform::files::PreparedReplacement::PrepareAt(folder.get(), copy.name, write,
                                                                    content.metadataSource);
        if (copy.file.Status() != platform::files::ReplaceStatus::Done) {
            lastError_ = copy.file.Error();
            return;
        }
        copy.step = PendingCopy::Step::Prepared;
        newest = Newest{copy.name, time, content.state.hash, content.state.size, content.data};
    };

    if (replaced != nullptr) {
        // Stored once: a copy anywhere in the history that holds the bytes
        // already does, and stays while this write goes in.
        const auto holder = HolderOf(folder.get(), *copies, where->extension, *replaced);
        if (!holder) {
            lastError_ = errno;
        } else if (!holder->empty()) {
            pending.replaced_.step = PendingCopy::Step::Held;
            pending.replaced_.name = *holder;
            pending.holder_ = *holder;
        } else if (replaced->data != nullptr) {
            prepare(*replaced, pending.replaced_);
        } else {
            // Known by its fingerprint only: read now from the file itself,
            // and kept only when it still holds what was hashed.
            replacedBytes = platform::files::ReadOpenFile(
                replaced->metadataSource, 1, static_cast<std::int64_t>(replaced->size));
            const bool same =
                replacedBytes.status == platform::files::WholeFile::Status::Read &&
                replacedBytes.size == replaced->size &&
                ContentHash(replacedBytes.bytes.get(), replacedBytes.size) == replaced->state.hash;
            if (!same) {
                lastError_ = replacedBytes.error != 0 ? replacedBytes.error : ESTALE;
            } else {
                KeptContent read = *replaced;
                read.data = replacedBytes.bytes.get();
                prepare(read, pending.replaced_);
            }
        }
    }
    if (save != nullptr) {
        // The same content as the newest copy, checked on the copy's bytes:
        // stored once only, so a retry evicts nothing.
        std::optional<bool> same = false;
        if (newest && newest->hash == save->state.hash && newest->size == save->state.size) {
            same = newest->data != nullptr ? std::memcmp(newest->data, save->data, save->size) == 0
                                           : CopyHolds(folder.get(), newest->name, *save);
        }
        if (!same) {
            lastError_ = errno;
        } else if (*same) {
            pending.save_.step = PendingCopy::Step::Held;
            pending.save_.name = newest->name;
            pending.heldByReplaced_ = newest->data != nullptr;
        } else {
            prepare(*save, pending.save_);
        }
    }
    pending.older_.reserve(copies->size());
    for (const HistoryCopy& copy : *copies) {
        pending.older_.push_back(copy.id);
    }
    pending.folder_ = std::move(folder);
    return pending;
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept : history_(other.history_) {
    *this = std::move(other); // nothing of this one's own to finish yet
}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        Finish();
        history_ = other.history_;
        for (auto [to, from] : {std::pair{&replaced_, &other.replaced_}, {&save_, &other.save_}}) {
            to->step = std::exchange(from->step, Step::None);
            to->name = std::move(from->name);
            to->file = std::move(from->file);
        }
        heldByReplaced_ = std::exchange(other.heldByReplaced_, false);
        folder_ = std::move(other.folder_);
        older_ = std::move(other.older_);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

PendingCopy::~PendingCopy() {
    Finish();
}

bool PendingCopy::ReplacedKept() const noexcept {
    switch (replaced_.step) {
    case Step::None:
    case Step::Held:
    case Step::Finished:
        return true;
    case Step::Failed:
    case Step::Prepared:
    case Step::Committed: // not durable before its folder is synced
        return false;
    }
    return false;
}

void PendingCopy::Sync() noexcept {
    for (Copy* copy : {&replaced_, &save_}) {
        if (copy->step == Step::Prepared) {
            copy->file.Sync();
        }
    }
}

bool PendingCopy::CommitCopy(Copy& copy) {
    switch (copy.step) {
    case Step::Prepared:
        if (copy.file.Commit() != platform::files::ReplaceStatus::Done) {
            history_->lastError_ = copy.file.Error();
            copy.step = Step::Failed;
            return false;
        }
        copy.step = Step::Committed;
        return true;
    case Step::Held:
    case Step::Committed:
    case Step::Finished:
        return true;
    case Step::None:
    case Step::Failed:
        break;
    }
    return false;
}

bool PendingCopy::Commit() {
    // The replaced file's copy first: it is named before the save's.
    const bool replacedKept = CommitCopy(replaced_);
    if (save_.step == Step::None) {
        if (replacedKept) {
            history_->lastKept_ = replaced_.name;
        }
        return replacedKept;
    }
    const bool kept = heldByReplaced_ ? replacedKept : CommitCopy(save_);
    if (kept) {
        history_->lastKept_ = save_.name;
    }
    return kept;
}

void PendingCopy::Finish() noexcept {
    // One folder sync makes every copy renamed into it durable.
    const platform::files::PreparedReplacement* synced = nullptr;
    std::size_t added = 0;
    for (Copy* copy : {&replaced_, &save_}) {
        if (copy->step != Step::Committed) {
            continue;
        }
        if (synced == nullptr) {
            copy->file.SyncFolder();
            synced = &copy->file;
        } else {
            copy->file.FolderSyncedWith(*synced);
        }
        copy->step = Step::Finished;
        ++added;
    }
    if (added == 0) {
        return;
    }
    // The first version ever seen and the newest kNewestKept stay: of the
    // older copies (the new ones sort last) the oldest and the newest that
    // fill up the number kept, and the one that holds the replaced file's
    // bytes.
    const std::size_t total = older_.size() + added;
    if (total <= BackupHistory::kNewestKept + 1) {
        return;
    }
    const std::size_t end = std::min(total - BackupHistory::kNewestKept, older_.size());
    for (std::size_t i = 1; i < end; ++i) {
        if (older_[i] != holder_) {
            // A copy that cannot be removed only takes room; the new one is kept.
            static_cast<void>(platform::files::RemoveEntry(folder_.get(), older_[i]));
        }
    }
}

RestoreResult BackupHistory::Restore(const std::string& save, const std::string& id) {
    lastError_ = 0;
    lastWriters_.clear();
    // What writes killed in the middle left beside the save goes when this one is done.
    const platform::files::LeftoversSweep sweep(save);
    try {
        return PutBack(save, id);
    } catch (const std::bad_alloc&) {
        lastError_ = ENOMEM;
        return RestoreResult::TooLarge;
    }
}

RestoreResult BackupHistory::PutBack(const std::string& save, const std::string& id) {
    const auto heldOpen = [this](platform::files::OpenWriters found) {
        if (found.Held()) {
            lastWriters_ = std::move(found.names);
        }
        return found.Held();
    };
    // The save as it is, read once: kept from these bytes before it is replaced.
    const FileContent current = ReadFileContent(save);
    if (current.status != FileContent::Status::Read) {
        lastError_ = current.error;
        switch (current.status) {
        case FileContent::Status::Missing:
            return RestoreResult::NoSave;
        case FileContent::Status::TooLarge:
            return RestoreResult::TooLarge;
        case FileContent::Status::Read:
        case FileContent::Status::Unreadable:
            break;
        }
        return RestoreResult::Unreadable;
    }

    const auto location = root_.empty() ? std::nullopt : platform::RealLocation(save);
    const auto where = LocateAt(location);
    const auto parsed = where ? Parse(id, where->extension) : std::nullopt;
    if (!parsed) {
        return RestoreResult::NoSuchCopy;
    }
    int error = 0;
    const OpenFolder folder =
        platform::files::OpenPrivateFolder(stateFolder_, where->steps, false, error);
    if (!folder.IsOpen()) {
        // A link or another's folder in the way leads to no copy of ours.
        if (Missing(error) || error == ELOOP || error == EPERM) {
            return RestoreResult::NoSuchCopy;
        }
        lastError_ = error;
        return RestoreResult::Unreadable;
    }
    const FileDescriptor copy(platform::files::OpenEntryToRead(folder.get(), id));
    if (copy.get() < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return RestoreResult::NoSuchCopy;
        }
        lastError_ = errno;
        return RestoreResult::Unreadable;
    }
    const auto regular = platform::files::IsRegularFile(copy.get());
    if (!regular) {
        lastError_ = errno;
        return RestoreResult::Unreadable;
    }
    if (!*regular) {
        return RestoreResult::NoSuchCopy;
    }
    // Held in memory: keeping the save first may evict this very copy. One
    // larger than any save is refused by its size, unread.
    const platform::files::WholeFile bytes =
        platform::files::ReadOpenFile(copy.get(), 1, kLargestSaveSize);
    if (bytes.status == platform::files::WholeFile::Status::TooLarge) {
        lastError_ = bytes.error;
        return RestoreResult::TooLarge;
    }
    if (bytes.status != platform::files::WholeFile::Status::Read) {
        lastError_ = bytes.error != 0 ? bytes.error : EIO;
        return RestoreResult::Unreadable;
    }
    if (ContentHash(bytes.bytes.get(), bytes.size) != parsed->hash) {
        return RestoreResult::DamagedCopy;
    }

    // A save another program holds open for writing is left to it.
    if (heldOpen(platform::files::WritersOf(current.fd))) {
        return RestoreResult::HeldOpen;
    }
    if (!Keep(location, current.state, current.bytes.get(), current.size, current.fd)) {
        return RestoreResult::CurrentNotKept;
    }
    // Replaced only while it is still the save just kept.
    const auto write = [&](int target) {
        return platform::files::WriteAll(target, bytes.bytes.get(), bytes.size);
    };
    platform::files::ExpectedTarget expected;
    expected.file = current.state;
    if (heldOpen(platform::files::WritersOf(save))) {
        return RestoreResult::HeldOpen;
    }
    int replaceError = 0;
    if (platform::files::ReplaceFile(save, write, copy.get(), &expected, &replaceError) !=
        platform::files::ReplaceStatus::Done) {
        lastError_ = replaceError;
        return RestoreResult::NotWritten;
    }
    return RestoreResult::Restored;
}

} // namespace app
