#include "backuphistory.h"

#include "fileops.h"
#include "openholders.h"
#include "privatefolders.h"
#include "savefile.h"
#include "userfolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The whole content of the open regular file fd; errno tells what failed.
bool ReadAll(int fd, std::vector<char>& bytes) {
    bytes.clear();
    return platform::files::ReadChunks(fd, [&](const void* data, std::size_t size) {
        const auto* at = static_cast<const char*>(data);
        bytes.insert(bytes.end(), at, at + size);
        return true;
    });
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

PendingCopy
BackupHistory::PrepareKeep(const std::optional<std::pair<std::string, std::string>>& location,
                           const FileState& state, const void* data, std::size_t size,
                           int metadataSource) {
    lastError_ = 0;
    lastKept_.clear();
    PendingCopy pending(*this);
    if (static_cast<std::int64_t>(size) != state.size) {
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

    auto time = std::chrono::system_clock::now();
    if (!copies->empty()) {
        const HistoryCopy& newest = copies->back();
        // The same content as the newest copy, checked on the copy's bytes:
        // stored once only, so a retry evicts nothing.
        if (Parse(newest.id, where->extension)->hash == state.hash && newest.size == state.size) {
            const FileDescriptor kept(platform::files::OpenEntryToRead(folder.get(), newest.id));
            if (kept.get() < 0 && errno != ENOENT) {
                lastError_ = errno;
                return pending;
            }
            if (kept.get() >= 0) {
                const auto same = Holds(kept.get(), data, size);
                if (!same) {
                    lastError_ = errno;
                    return pending;
                }
                if (*same) {
                    pending.step_ = PendingCopy::Step::Held;
                    pending.name_ = newest.id;
                    return pending;
                }
            }
        }
        // Names sort as times do, even where the clock went back; past the
        // latest time a name can give, no later copy can be named.
        if (newest.time >=
            std::chrono::system_clock::time_point::max() - std::chrono::microseconds(1)) {
            lastError_ = EOVERFLOW;
            return pending;
        }
        time = std::max(time, newest.time + std::chrono::microseconds(1));
    }

    pending.name_ = TimeText(time) + "-" + HashText(state.hash) + where->extension;
    const auto write = [&](int target) { return platform::files::WriteAll(target, data, size); };
    pending.copy_ = platform::files::PreparedReplacement::PrepareAt(folder.get(), pending.name_,
                                                                    write, metadataSource);
    if (pending.copy_.Status() != platform::files::ReplaceStatus::Done) {
        lastError_ = pending.copy_.Error();
        return pending;
    }
    // The first version ever seen and the newest kNewestKept stay: of the
    // older copies (the new one sorts last) the oldest and kNewestKept - 1.
    if (copies->size() > kNewestKept) {
        for (std::size_t i = 1; i < copies->size() + 1 - kNewestKept; ++i) {
            pending.evicted_.push_back((*copies)[i].id);
        }
    }
    pending.folder_ = std::move(folder);
    pending.step_ = PendingCopy::Step::Prepared;
    return pending;
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept : history_(other.history_) {
    *this = std::move(other); // nothing of this one's own to finish yet
}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept {
    if (this != &other) {
        Finish();
        history_ = other.history_;
        step_ = std::exchange(other.step_, Step::Failed);
        name_ = std::move(other.name_);
        folder_ = std::move(other.folder_);
        copy_ = std::move(other.copy_);
        evicted_ = std::move(other.evicted_);
    }
    return *this;
}

PendingCopy::~PendingCopy() {
    Finish();
}

void PendingCopy::Sync() noexcept {
    if (step_ == Step::Prepared) {
        copy_.Sync();
    }
}

bool PendingCopy::Commit() {
    switch (step_) {
    case Step::Held:
        history_->lastKept_ = name_;
        step_ = Step::Finished; // nothing was written, nothing goes
        return true;
    case Step::Prepared:
        if (copy_.Commit() != platform::files::ReplaceStatus::Done) {
            history_->lastError_ = copy_.Error();
            step_ = Step::Failed;
            return false;
        }
        history_->lastKept_ = name_;
        step_ = Step::Committed;
        return true;
    case Step::Committed:
    case Step::Finished:
        return true;
    case Step::Failed:
        break;
    }
    return false;
}

void PendingCopy::Finish() noexcept {
    if (step_ != Step::Committed) {
        return;
    }
    copy_.SyncFolder();
    for (const std::string& id : evicted_) {
        // A copy that cannot be removed only takes room; the new one is kept.
        static_cast<void>(platform::files::RemoveEntry(folder_.get(), id));
    }
    step_ = Step::Finished;
}

RestoreResult BackupHistory::Restore(const std::string& save, const std::string& id) {
    lastError_ = 0;
    lastWriters_.clear();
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
        return current.status == FileContent::Status::Missing ? RestoreResult::NoSave
                                                              : RestoreResult::Unreadable;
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
    // Held in memory: keeping the save first may evict this very copy.
    std::vector<char> bytes;
    if (!ReadAll(copy.get(), bytes)) {
        lastError_ = errno != 0 ? errno : EIO;
        return RestoreResult::Unreadable;
    }
    if (ContentHash(bytes.data(), bytes.size()) != parsed->hash) {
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
        return platform::files::WriteAll(target, bytes.data(), bytes.size());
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
