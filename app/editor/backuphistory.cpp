#include "backuphistory.h"

#include "savefile.h"
#include "userfolders.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

using platform::files::FileDescriptor;

// "2024-05-01T12-30-05.123456Z": fixed width, so names sort as times do.
constexpr std::size_t kTimeLength = 27;
constexpr std::size_t kHashLength = 16;
// The time, "-", the fingerprint.
constexpr std::size_t kStemLength = kTimeLength + 1 + kHashLength;
constexpr std::size_t kLongestExtension = 8;

struct FolderCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

struct ParsedName {
    std::chrono::system_clock::time_point time;
    std::uint64_t hash = 0;
};

std::string TimeText(std::chrono::system_clock::time_point time) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%06dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(micros % 1000000));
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

std::optional<ParsedName> Parse(const std::string& name) {
    if (name.size() < kStemLength || name[kTimeLength] != '-') {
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
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::atoi(std::string(text.substr(at, length)).c_str());
    };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    const std::time_t seconds = ::timegm(&utc);

    const std::string hash(text.substr(kTimeLength + 1, kHashLength));
    if (!std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }
    ParsedName parsed;
    parsed.time = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
                  std::chrono::microseconds(number(20, 6));
    parsed.hash = std::strtoull(hash.c_str(), nullptr, 16);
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

std::optional<std::string> RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

// Where the save really lies: its folder without links, and its name at the
// end of its own links. A save that does not exist (any more) keeps its name.
std::optional<std::pair<std::string, std::string>> RealLocation(const std::string& save) {
    if (save.empty() || platform::files::HasNul(save)) {
        return std::nullopt;
    }
    if (const auto real = RealPath(save)) {
        const std::size_t slash = real->rfind('/');
        return std::pair{real->substr(0, slash), real->substr(slash + 1)};
    }
    const std::size_t slash = save.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : save.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? save : save.substr(slash + 1);
    const auto realFolder = RealPath(folder);
    if (!realFolder || name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return std::pair{*realFolder == "/" ? std::string() : *realFolder, name};
}

// Copies from into to, hashing the bytes on the way; true only when they are
// the content whose hash is expected.
bool CopyWithHash(int from, int to, std::uint64_t expected) {
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> hashing(XXH3_createState(),
                                                                           &XXH3_freeState);
    if (!hashing || XXH3_64bits_reset(hashing.get()) != XXH_OK) {
        return false;
    }
    const bool copied =
        platform::files::CopyContents(from, to, [&](const void* bytes, std::size_t size) {
            XXH3_64bits_update(hashing.get(), bytes, size);
        });
    return copied && XXH3_64bits_digest(hashing.get()) == expected;
}

} // namespace

BackupHistory::BackupHistory(std::string root) : root_(std::move(root)) {}

BackupHistory BackupHistory::ForUser() {
    const std::string state = platform::StateHome();
    return BackupHistory(state.empty() ? std::string() : state + "/vcaredit/backups");
}

std::optional<std::string> BackupHistory::FolderOf(const std::string& save) const {
    if (root_.empty()) {
        return std::nullopt;
    }
    const auto location = RealLocation(save);
    if (!location) {
        return std::nullopt;
    }
    return root_ + location->first + "/" + location->second;
}

std::vector<HistoryCopy> BackupHistory::List(const std::string& save) const {
    std::vector<HistoryCopy> copies;
    const auto folder = FolderOf(save);
    if (!folder) {
        return copies;
    }
    const std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder->c_str()));
    if (!dir) {
        return copies;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const auto parsed = Parse(name);
        struct stat info {};
        // Only regular files of the copies' form: a link or anything else
        // there is none of ours.
        if (!parsed ||
            ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        copies.push_back(
            {name, parsed->time, static_cast<std::int64_t>(info.st_size), *folder + "/" + name});
    }
    std::sort(copies.begin(), copies.end(),
              [](const HistoryCopy& a, const HistoryCopy& b) { return a.id < b.id; });
    return copies;
}

bool BackupHistory::Keep(const std::string& save) {
    const auto now = ReadFileState(save);
    return now && Keep(save, *now);
}

bool BackupHistory::Keep(const std::string& save, const FileState& now) {
    const auto folder = FolderOf(save);
    if (!folder || !platform::MakeUserFolders(*folder)) {
        return false;
    }
    const std::vector<HistoryCopy> copies = List(save);
    auto time = std::chrono::system_clock::now();
    if (!copies.empty()) {
        const HistoryCopy& newest = copies.back();
        // The same content as the newest copy, checked on the copy's bytes:
        // stored once only, so a retry evicts nothing.
        if (Parse(newest.id)->hash == now.hash && newest.size == now.size) {
            const auto kept = ReadFileState(newest.path);
            if (kept && kept->size == now.size && kept->hash == now.hash) {
                return true;
            }
        }
        // Names sort as times do, even where the clock went back.
        time = std::max(time, Parse(newest.id)->time + std::chrono::microseconds(1));
    }

    const FileDescriptor source(::open(save.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_dev) != now.device ||
        static_cast<std::uint64_t>(info.st_ino) != now.inode) {
        return false; // another file lies there now
    }
    const std::string name =
        TimeText(time) + "-" + HashText(now.hash) + ExtensionOf(save.substr(save.rfind('/') + 1));

    // The copy holds exactly the content the caller saw, or it is not kept.
    const auto copy = [&](int target) {
        if (platform::files::CloneContents(source.get(), target)) {
            const auto hash = HashOfOpenFile(target);
            return hash && *hash == now.hash;
        }
        return CopyWithHash(source.get(), target, now.hash);
    };
    if (platform::files::ReplaceFile(*folder + "/" + name, copy, source.get()) !=
        platform::files::ReplaceStatus::Done) {
        return false;
    }

    // The first version ever seen and the newest kNewestKept stay: of the
    // older copies (the new one sorts last) the oldest and kNewestKept - 1.
    if (copies.size() > kNewestKept) {
        for (std::size_t i = 1; i < copies.size() + 1 - kNewestKept; ++i) {
            // A copy that cannot be removed only takes room; the new one is kept.
            static_cast<void>(::unlink(copies[i].path.c_str()));
        }
    }
    return true;
}

bool BackupHistory::Keep(const std::string& save, const FileState& state, const void* /*data*/,
                         std::size_t /*size*/, int /*metadataSource*/) {
    return Keep(save, state); // until the history writes its copies from the bytes given
}

RestoreResult BackupHistory::Restore(const std::string& save, const std::string& id) {
    const std::vector<HistoryCopy> copies = List(save);
    const auto chosen = std::find_if(copies.begin(), copies.end(),
                                     [&](const HistoryCopy& copy) { return copy.id == id; });
    if (chosen == copies.end()) {
        return RestoreResult::NoSuchCopy;
    }
    // Held open: keeping the save first may evict this very copy.
    const FileDescriptor copy(
        ::open(chosen->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat info {};
    if (copy.get() < 0 || ::fstat(copy.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return RestoreResult::NoSuchCopy;
    }
    const std::uint64_t fingerprint = Parse(chosen->id)->hash;
    const auto hash = HashOfOpenFile(copy.get());
    if (!hash || *hash != fingerprint) {
        return RestoreResult::DamagedCopy;
    }

    struct stat current {};
    if (::stat(save.c_str(), &current) == 0 && !Keep(save)) {
        return RestoreResult::CurrentNotKept;
    }
    const auto write = [&](int target) { return CopyWithHash(copy.get(), target, fingerprint); };
    return platform::files::ReplaceFile(save, write, copy.get()) ==
                   platform::files::ReplaceStatus::Done
               ? RestoreResult::Restored
               : RestoreResult::NotWritten;
}

} // namespace app
