#include "savefile.h"

#include "unfinishedfiles.h"
#include "wholefile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::files {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        const FileDescriptor gone(std::exchange(fd_, std::exchange(other.fd_, -1)));
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HasNul(std::string_view path) noexcept {
    return path.find('\0') != std::string_view::npos;
}

namespace {

constexpr int kMaxLinks = 40; // the kernel's own limit
constexpr int kNameAttempts = 100;
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;

// The path at the end of the symbolic links path names with its last
// component; none for a loop or a link that cannot be read.
std::optional<std::string> EndOfLinks(std::string path) {
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return path; // a new file, or its folder is missing (found out later)
            }
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        std::vector<char> buffer(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            return std::nullopt;
        }
        std::string link(buffer.data(), static_cast<std::size_t>(length));
        if (link.empty()) {
            return std::nullopt;
        }
        if (link.front() == '/') {
            path = std::move(link);
        } else {
            const std::size_t slash = path.rfind('/');
            path.resize(slash == std::string::npos ? 0 : slash + 1);
            path += link;
        }
    }
    return std::nullopt;
}

// The short names of unfinished files: a prefix, eight lowercase letters or
// digits, a suffix.
constexpr std::string_view kTemporaryPrefix = ".vc";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandom = 8;

// A fresh short name for the unfinished file: any name the file system allows
// for the target leaves room for it.
std::string TemporaryName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    std::array<std::uint8_t, kTemporaryRandom> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(random.size())) {
        // Unlikely; O_EXCL and the retries keep even a poor name safe.
        const auto seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < random.size(); ++i) {
            random[i] = static_cast<std::uint8_t>(seed >> (8 * i));
        }
    }
    std::string name(kTemporaryPrefix);
    for (const std::uint8_t byte : random) {
        name += kLetters[byte % (sizeof(kLetters) - 1)];
    }
    return name.append(kTemporarySuffix);
}

bool IsRequiredAttribute(std::string_view name) {
    return name.starts_with("user.") || name == "system.posix_acl_access" ||
           name == "system.posix_acl_default";
}

bool NoAttributeSupport(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// A file system that keeps no modes or owners of its own (FAT and exFAT
// through FUSE) refuses to set them; the new file then has what it gives.
bool CannotKeepModeOrOwner(int error) {
    return error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// A file system that has no atomic exchange refuses it with one of these.
bool NoExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// The names of from's extended attributes; from may be an O_PATH descriptor,
// which the f*xattr calls do not take, so it is reached through /proc then.
struct AttributeSource {
    int fd;
    bool pathOnly;

    [[nodiscard]] std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd); }
    [[nodiscard]] ssize_t List(char* buffer, std::size_t size) const {
        return pathOnly ? ::listxattr(ProcPath().c_str(), buffer, size)
                        : ::flistxattr(fd, buffer, size);
    }
    [[nodiscard]] ssize_t Get(const char* name, void* buffer, std::size_t size) const {
        return pathOnly ? ::getxattr(ProcPath().c_str(), name, buffer, size)
                        : ::fgetxattr(fd, name, buffer, size);
    }
};

std::optional<std::vector<std::string>> AttributeNames(const AttributeSource& from) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = from.List(nullptr, 0);
        if (size < 0) {
            if (NoAttributeSupport(errno)) {
                return std::vector<std::string>{}; // a FAT stick, say: none to copy
            }
            return std::nullopt;
        }
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = from.List(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE) {
            continue; // grew meanwhile
        }
        if (got < 0) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::string name(buffer.data() + at);
            at += name.size() + 1;
            if (!name.empty()) {
                names.push_back(name);
            }
        }
        return names;
    }
    return std::nullopt;
}

std::optional<std::vector<char>> AttributeValue(const AttributeSource& from,
                                                const std::string& name) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = from.Get(name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = from.Get(name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
    return std::nullopt;
}

// Gives to the mode, owner and extended attributes of from. sameFile: from is
// the file to replace (on the same file system), not merely the source of a
// new file's metadata.
bool CopyMetadata(const AttributeSource& from, const struct stat& info, int to, bool sameFile) {
    struct stat now {};
    if (::fstat(to, &now) != 0) {
        return false;
    }
    const bool root = ::geteuid() == 0;
    if ((sameFile || root) && (now.st_uid != info.st_uid || now.st_gid != info.st_gid)) {
        if (::fchown(to, info.st_uid, info.st_gid) != 0) {
            if (root && !CannotKeepModeOrOwner(errno)) {
                return false;
            }
            // Another user's file becomes the writer's, as any rewrite by
            // rename makes it; the group stays where the writer belongs to it,
            // and where not, the new file's own group is as good.
            if (!root && ::fchown(to, static_cast<uid_t>(-1), info.st_gid) != 0) {
                errno = 0;
            }
        }
    }

    const auto names = AttributeNames(from);
    if (!names) {
        return false;
    }
    // An ACL the folder passed on to the new file is not the replaced file's.
    bool hasAcl = false;
    for (const auto& name : *names) {
        hasAcl = hasAcl || name == "system.posix_acl_access";
    }
    if (!hasAcl && ::fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !NoAttributeSupport(errno)) {
        return false;
    }
    // The mode before the ACL: setting the ACL sets the group bits from it.
    // Where it cannot be kept, the new file's own (0600) is the stricter.
    if (::fchmod(to, info.st_mode & 07777) != 0 && !CannotKeepModeOrOwner(errno)) {
        return false;
    }
    for (const auto& name : *names) {
        const bool required = IsRequiredAttribute(name);
        const auto value = AttributeValue(from, name);
        if (!value) {
            if (required) {
                return false;
            }
            continue;
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            // A new file on a file system without attributes cannot take them;
            // the replaced file's own file system held them, so there it fails.
            const bool noRoom = !sameFile && NoAttributeSupport(errno);
            if (required && !noRoom) {
                return false;
            }
        }
    }
    return true;
}

// Makes the renamed entry durable as far as the system allows. A folder the
// writer may not list cannot be opened for an fsync; syncfs on the file
// reaches the whole file system then. The new file is in place either way;
// the result only tells whether its entry is known to be durable, and an
// error of the folder's own sync stays an error whatever syncfs says after it.
bool SyncFolderEntry(int folder, int file) {
    const FileDescriptor listable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listable.get() < 0) {
        return ::syncfs(file) == 0;
    }
    if (::fsync(listable.get()) == 0 || errno == EINVAL) {
        return true;
    }
    static_cast<void>(::syncfs(file)); // as far as it goes; the folder's error stands
    return false;
}

// The folder and the name of a path at the end of its links; none for a name
// that cannot be a file's.
std::optional<std::pair<std::string, std::string>> SplitFolder(const std::string& resolved) {
    const std::size_t slash = resolved.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : resolved.substr(0, slash);
    std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
        return std::nullopt;
    }
    return std::pair{std::move(folder), std::move(name)};
}

// released is set once the temporary name no longer holds the new file
// unrenamed, so that nobody removes what lies there then; error receives the
// system's error of a failure.
ReplaceStatus RenamePlain(int folder, const std::string& temporary, const std::string& name,
                          bool& released, int& error) {
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        error = errno;
        return ReplaceStatus::NotCreated;
    }
    released = true;
    return ReplaceStatus::Done;
}

// Whether the file at name in folder is the one expected, unwritten: the same
// file with its size and modification time and, where the hash is known, its
// content (read once). Only a regular file is opened; kept, when given,
// receives it open for reading.
bool IsExpectedFile(int folder, const std::string& name, const ExpectedTarget& expected,
                    FileDescriptor* kept = nullptr) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return false;
    }
    FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    bool same = SameFileUnwritten(*expected.file, IdentityOf(info));
    if (file.IsOpen()) {
        same = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
               SameFileUnwritten(*expected.file, IdentityOf(info));
    }
    if (same && expected.hash) {
        // A same-size rewrite within one tick of a coarse clock keeps the time.
        const auto hash = file.IsOpen() ? HashOfOpenFile(file.get()) : std::nullopt;
        same = hash && *hash == *expected.hash;
    }
    if (kept != nullptr) {
        *kept = std::move(file);
    }
    return same;
}

// Whether the entry name in folder is the open file fd.
bool IsAt(int folder, const std::string& name, int fd) {
    struct stat there {};
    struct stat mine {};
    return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &mine) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

// The rename where the file system has no atomic exchange: the target to its
// aside name, at once the new file (open as file) to the target's name, so
// that the name is missing only between the two; then what was taken away is
// compared with what was expected, and the name looked at once more. Another
// program's file taken away goes back over the new one (unless yet another
// came meanwhile, when it stays aside) and other receives it open.
ReplaceStatus RenameAside(int folder, int file, const std::string& temporary,
                          const std::string& name, const ExpectedTarget& expected, bool& released,
                          int& error, FileDescriptor& other) {
    const std::string aside = AsideName(name);
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) {
        if (errno == ENOENT) {
            return ReplaceStatus::TargetChanged;
        }
        error = errno;
        return ReplaceStatus::NotCreated;
    }
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        error = errno;
        static_cast<void>(::renameat(folder, aside.c_str(), folder, name.c_str()));
        return ReplaceStatus::NotCreated;
    }
    released = true;
    FileDescriptor moved;
    const bool same = IsExpectedFile(folder, aside, expected, &moved);
    const bool oursThere = IsAt(folder, name, file);
    if (same) {
        // The replaced file, which the caller had read; its removal failing
        // leaves only a stray name, which the next replacement takes.
        static_cast<void>(::unlinkat(folder, aside.c_str(), 0));
        return oursThere ? ReplaceStatus::Done : ReplaceStatus::TargetChanged;
    }
    if (oursThere) {
        static_cast<void>(::renameat(folder, aside.c_str(), folder, name.c_str()));
    }
    other = std::move(moved);
    return ReplaceStatus::TargetChanged;
}

// The rename after a last look at the target (open as file in folder). Where
// the file system can, the new file and the target are swapped in one step
// and the file that comes out is checked: one that another program put there
// or wrote after the last look (its size, modification time and content; the
// swap itself moves the status change time) is swapped back, so it is never
// lost. Elsewhere the target is moved aside first (RenameAside).
ReplaceStatus RenameChecked(int folder, int file, const std::string& temporary,
                            const std::string& name, const ExpectedTarget& expected, bool& released,
                            int& error, FileDescriptor& other) {
    struct stat now {};
    const bool present = ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) {
        error = errno;
        return ReplaceStatus::TargetUnreadable;
    }
    if (expected.file ? !present || IdentityOf(now) != *expected.file : present) {
        return ReplaceStatus::TargetChanged;
    }
    if (!expected.file) {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
            released = true;
            return ReplaceStatus::Done;
        }
        if (errno == EEXIST) {
            return ReplaceStatus::TargetChanged;
        }
        if (!NoExchange(errno)) {
            error = errno;
            return ReplaceStatus::NotCreated;
        }
        return RenamePlain(folder, temporary, name, released, error);
    }
    // The file about to come out under the temporary name, held locked so
    // that a clean-up of unfinished files never takes it for a leftover
    // before it is looked at and removed or swapped back.
    FileDescriptor outgoing(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (outgoing.IsOpen()) {
        static_cast<void>(
            ::flock(outgoing.get(), LOCK_SH | LOCK_NB)); // a clean-up's lock fails then
    }
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) {
            return ReplaceStatus::TargetChanged;
        }
        if (!NoExchange(errno)) {
            error = errno;
            return ReplaceStatus::NotCreated;
        }
        // Not held over the renames: a FUSE volume keeps a removed file that
        // is still open under a hidden name of its own.
        outgoing = FileDescriptor();
        return RenameAside(folder, file, temporary, name, expected, released, error, other);
    }
    // The temporary name holds what lay at the target at the swap.
    released = true;
    if (IsExpectedFile(folder, temporary, expected)) {
        // The replaced file; its removal failing leaves only a stray name.
        static_cast<void>(::unlinkat(folder, temporary.c_str(), 0));
        return ReplaceStatus::Done;
    }
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        static_cast<void>(::unlinkat(folder, temporary.c_str(), 0)); // ours, never seen
    }
    // Else the other program's file stays under the temporary name, not lost.
    return ReplaceStatus::TargetChanged;
}

// Leaves the system's reason of a failure where the caller asked for it.
ReplaceStatus Failed(int* error, ReplaceStatus status, int reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return status;
}

// The folder of the file target names at the end of its links, opened as a
// path only, with the file's name in it; -1 with errno set when there is none.
int OpenTargetFolder(const std::string& target, std::string& name) {
    if (target.empty() || HasNul(target)) {
        errno = EINVAL;
        return -1;
    }
    const auto resolved = EndOfLinks(target);
    if (!resolved) {
        return -1;
    }
    auto place = SplitFolder(*resolved);
    if (!place) {
        errno = ENAMETOOLONG;
        return -1;
    }
    name = std::move(place->second);
    return ::open(place->first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}
} // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, at, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        at += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool CloneContents(int from, int to) noexcept {
    return ::ioctl(to, FICLONE, from) == 0;
}

bool ReadChunks(int from, const std::function<bool(const void*, std::size_t)>& take) {
    std::vector<char> buffer(kChunkSize);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!take(buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
        offset += got;
    }
}

bool CopyContents(int from, int to, const std::function<void(const void*, std::size_t)>& seen) {
    return ReadChunks(from, [&](const void* data, std::size_t size) {
        if (seen) {
            seen(data, size);
        }
        return WriteAll(to, data, size);
    });
}

PreparedReplacement::PreparedReplacement(int folder, std::string name,
                                         const ExpectedTarget* expected) noexcept
    : folder_(folder), name_(std::move(name)), status_(ReplaceStatus::Done) {
    if (expected != nullptr) {
        expected_ = *expected;
    }
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept {
    *this = std::move(other); // nothing of this one's own to release yet
}

PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::exchange(other.folder_, -1);
        file_ = std::exchange(other.file_, -1);
        name_ = std::move(other.name_);
        temporary_ = std::move(other.temporary_);
        expected_ = other.expected_;
        other_ = std::move(other.other_);
        phase_ = std::exchange(other.phase_, Phase::None);
        status_ = std::exchange(other.status_, ReplaceStatus::NotCreated);
        error_ = std::exchange(other.error_, 0);
        folderSynced_ = std::exchange(other.folderSynced_, false);
    }
    return *this;
}

PreparedReplacement::~PreparedReplacement() {
    Release();
}

void PreparedReplacement::Release() noexcept {
    if (phase_ == Phase::Written || phase_ == Phase::Synced) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
        phase_ = Phase::None;
    } else if (phase_ == Phase::Committed) {
        SyncFolder();
    }
    Close();
}

void PreparedReplacement::Close() noexcept {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

void PreparedReplacement::Fail(ReplaceStatus status, int error, bool removeNewFile) noexcept {
    if (removeNewFile && (phase_ == Phase::Written || phase_ == Phase::Synced)) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
    }
    phase_ = Phase::None;
    status_ = status;
    error_ = error;
    Close();
    if (error != 0) {
        errno = error; // as the failed call left it, for callers that look there
    }
}

PreparedReplacement PreparedReplacement::Prepare(const std::string& target,
                                                 const ContentWriter& write, int metadataSource,
                                                 const ExpectedTarget* expected) {
    std::string name;
    const int folder = OpenTargetFolder(target, name);
    if (folder < 0) {
        PreparedReplacement none;
        none.error_ = errno;
        return none;
    }
    PreparedReplacement replacement(folder, std::move(name), expected);
    replacement.Write(write, metadataSource);
    return replacement;
}

PreparedReplacement PreparedReplacement::PrepareAt(int folder, const std::string& name,
                                                   const ContentWriter& write, int metadataSource,
                                                   const ExpectedTarget* expected) {
    // A folder of its own, so that the caller's may go before the commit.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        PreparedReplacement none;
        none.error_ = errno;
        return none;
    }
    PreparedReplacement replacement(own, name, expected);
    replacement.Write(write, metadataSource);
    return replacement;
}

void PreparedReplacement::Write(const ContentWriter& write, int metadataSource) {
    const int folder = folder_;
    const std::string& name = name_;
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
        name.find('/') != std::string::npos || HasNul(name)) {
        Fail(ReplaceStatus::NotCreated, EINVAL);
        return;
    }

    // The file to replace, looked at without opening anything else than a
    // regular file (opening a device or FIFO could act on it).
    struct stat oldInfo {};
    bool replacing = false;
    std::optional<FileDescriptor> old;
    bool oldPathOnly = false;
    if (::fstatat(folder, name.c_str(), &oldInfo, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(oldInfo.st_mode)) {
            Fail(ReplaceStatus::NotCreated, EISDIR);
            return;
        }
        replacing = true;
        old.emplace(::openat(folder, name.c_str(),
                             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (old->get() < 0 && errno == EACCES) {
            // Writable but not readable: its mode and attributes can still be read.
            old.emplace(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
            oldPathOnly = true;
        }
        // The metadata comes from the open file itself.
        if (old->get() < 0 || ::fstat(old->get(), &oldInfo) != 0) {
            if (errno == ENOENT) {
                Fail(expected_ ? ReplaceStatus::TargetChanged : ReplaceStatus::NotCreated,
                     expected_ ? 0 : ENOENT);
            } else {
                Fail(ReplaceStatus::TargetUnreadable, errno);
            }
            return;
        }
        if (!S_ISREG(oldInfo.st_mode)) {
            Fail(ReplaceStatus::NotCreated, EISDIR);
            return;
        }
    } else if (errno != ENOENT) {
        Fail(ReplaceStatus::TargetUnreadable, errno);
        return;
    }
    if (expected_ &&
        (expected_->file ? !replacing || IdentityOf(oldInfo) != *expected_->file : replacing)) {
        Fail(ReplaceStatus::TargetChanged, 0);
        return;
    }

    struct stat sourceInfo {};
    const bool fromSource = !replacing && metadataSource >= 0;
    if (fromSource && ::fstat(metadataSource, &sourceInfo) != 0) {
        Fail(ReplaceStatus::NotWritten, errno);
        return;
    }

    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temporary = TemporaryName();
        const mode_t mode = replacing || fromSource ? 0600 : 0666;
        fd = ::openat(folder, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      mode);
        if (fd < 0 && errno != EEXIST) {
            Fail(errno == EACCES || errno == EPERM ? ReplaceStatus::NoTemporary
                                                   : ReplaceStatus::NotCreated,
                 errno);
            return;
        }
        // Held while open, so that no clean-up takes it for a leftover; one
        // taken before the lock was had is gone, and another is made.
        if (fd >= 0 && HoldAsLive(fd) == Hold::Taken) {
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    if (fd < 0) {
        Fail(ReplaceStatus::NotCreated, errno);
        return;
    }
    // From here on the new file is this replacement's to remove.
    file_ = fd;
    temporary_ = std::move(temporary);
    phase_ = Phase::Written;

    if (replacing &&
        !CopyMetadata(AttributeSource{old->get(), oldPathOnly}, oldInfo, file_, true)) {
        Fail(ReplaceStatus::NotWritten, errno);
        return;
    }
    // Not held across the rename: a replaced file still open would be kept
    // as an orphan until it is closed, extra work for the file system.
    old.reset();
    if (fromSource &&
        !CopyMetadata(AttributeSource{metadataSource, false}, sourceInfo, file_, false)) {
        Fail(ReplaceStatus::NotWritten, errno);
        return;
    }
    if (!write(file_)) {
        Fail(ReplaceStatus::NotWritten, errno);
        return;
    }
    // Writeback starts now, so that the sync, or another file's before it,
    // finds its work under way; where the system cannot, the sync does it all.
    static_cast<void>(::sync_file_range(file_, 0, 0, SYNC_FILE_RANGE_WRITE));
}

void PreparedReplacement::Sync() noexcept {
    if (phase_ != Phase::Written) {
        return;
    }
    if (::fsync(file_) != 0) {
        Fail(ReplaceStatus::NotWritten, errno);
        return;
    }
    phase_ = Phase::Synced;
}

ReplaceStatus PreparedReplacement::Commit() noexcept {
    Sync();
    if (phase_ != Phase::Synced) {
        return status_; // failed, or committed before
    }
    bool released = false;
    int error = 0;
    const ReplaceStatus renamed =
        expected_
            ? RenameChecked(folder_, file_, temporary_, name_, *expected_, released, error, other_)
            : RenamePlain(folder_, temporary_, name_, released, error);
    if (renamed != ReplaceStatus::Done) {
        Fail(renamed, error, !released);
        return status_;
    }
    phase_ = Phase::Committed;
    return ReplaceStatus::Done;
}

void PreparedReplacement::FolderSyncedWith(const PreparedReplacement& other) noexcept {
    if (phase_ != Phase::Committed || other.phase_ != Phase::FolderSynced) {
        return;
    }
    folderSynced_ = other.folderSynced_;
    phase_ = Phase::FolderSynced;
    Close();
}

void PreparedReplacement::SyncFolder() noexcept {
    if (phase_ != Phase::Committed) {
        return;
    }
    folderSynced_ = SyncFolderEntry(folder_, file_);
    phase_ = Phase::FolderSynced;
    Close();
}

namespace {

// The phases after the preparation, in a row.
ReplaceStatus Finish(PreparedReplacement replacement, int* error, bool* folderSynced) {
    if (folderSynced != nullptr) {
        *folderSynced = false;
    }
    const ReplaceStatus status = replacement.Commit(); // syncs the new file first
    if (status != ReplaceStatus::Done) {
        return Failed(error, status, replacement.Error());
    }
    replacement.SyncFolder();
    if (folderSynced != nullptr) {
        *folderSynced = replacement.FolderSynced();
    }
    return ReplaceStatus::Done;
}

} // namespace

std::string AsideName(std::string_view name) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t hash = ContentHash(name.data(), name.size());
    std::string aside(".vc");
    for (int digit = 0; digit < 16; ++digit, hash >>= 4) {
        aside += kDigits[hash & 0xFu];
    }
    return aside.append(".old");
}

bool BringBackMovedAside(const std::string& target) noexcept {
    const int before = errno; // a reader reports its own failure when nothing comes back
    const auto notBack = [before] {
        errno = before;
        return false;
    };
    try {
        std::string name;
        const FileDescriptor folder(OpenTargetFolder(target, name));
        struct stat info {};
        if (!folder.IsOpen() ||
            ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT) {
            return notBack();
        }
        const std::string aside = AsideName(name);
        if (::fstatat(folder.get(), aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            return notBack();
        }
        // Never over a file that came meanwhile, where the file system can tell.
        if (::renameat2(folder.get(), aside.c_str(), folder.get(), name.c_str(),
                        RENAME_NOREPLACE) == 0 ||
            (NoExchange(errno) &&
             ::renameat(folder.get(), aside.c_str(), folder.get(), name.c_str()) == 0)) {
            return true;
        }
        return notBack();
    } catch (...) {
        return notBack(); // no memory for the names: nothing done
    }
}

bool IsTemporaryName(std::string_view name) noexcept {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryRandom + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandom);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

void RemoveLeftoversBeside(const std::string& target) {
    std::string name;
    const FileDescriptor folder(OpenTargetFolder(target, name));
    if (folder.IsOpen()) {
        RemoveLeftoversAt(folder.get(), IsTemporaryName);
    }
}

LeftoversSweep::~LeftoversSweep() {
    try {
        RemoveLeftoversBeside(target_);
    } catch (const std::bad_alloc&) {
        // Out of memory: the leftovers only take room until the next write.
    }
}

ReplaceStatus ReplaceFile(const std::string& target, const ContentWriter& write, int metadataSource,
                          const ExpectedTarget* expected, int* error, bool* folderSynced) {
    return Finish(PreparedReplacement::Prepare(target, write, metadataSource, expected), error,
                  folderSynced);
}

ReplaceStatus ReplaceFileAt(int folder, const std::string& name, const ContentWriter& write,
                            int metadataSource, const ExpectedTarget* expected, int* error,
                            bool* folderSynced) {
    return Finish(PreparedReplacement::PrepareAt(folder, name, write, metadataSource, expected),
                  error, folderSynced);
}

ReplaceStatus OverwriteInPlace(const std::string& target, const void* data, std::size_t size,
                               const FileIdentity& expected, bool& begun, int* error) {
    begun = false;
    const auto failed = [error](ReplaceStatus status, int reason = errno) {
        return Failed(error, status, reason);
    };
    // The file was there when read: one gone is a changed file, one that
    // cannot be looked at is no missing one.
    const auto lookFailed = [&failed] {
        return errno == ENOENT ? failed(ReplaceStatus::TargetChanged, 0)
                               : failed(ReplaceStatus::TargetUnreadable);
    };
    std::string name;
    const FileDescriptor folder(OpenTargetFolder(target, name));
    if (folder.get() < 0) {
        return lookFailed();
    }
    const FileDescriptor file(::openat(folder.get(), name.c_str(),
                                       O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        return lookFailed();
    }
    if (!S_ISREG(info.st_mode) || IdentityOf(info) != expected) {
        return failed(ReplaceStatus::TargetChanged, 0);
    }
    begun = true;
    // Opened without O_APPEND: the writes start at the file's first byte.
    if (!WriteAll(file.get(), data, size)) {
        return failed(ReplaceStatus::NotWritten, errno != 0 ? errno : EIO);
    }
    if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0 || ::fsync(file.get()) != 0) {
        return failed(ReplaceStatus::NotWritten);
    }
    return ReplaceStatus::Done;
}

bool SameFileUnwritten(const FileIdentity& then, const FileIdentity& now) noexcept {
    return then.device == now.device && then.inode == now.inode && then.size == now.size &&
           then.mtimeSeconds == now.mtimeSeconds && then.mtimeNanoseconds == now.mtimeNanoseconds;
}

FileIdentity IdentityOf(const struct stat& info) noexcept {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.mtimeSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    identity.mtimeNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    identity.ctimeSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    identity.ctimeNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return identity;
}

ReplaceStatus ReplaceFileWith(const std::string& target, const void* data, std::size_t size) {
    return ReplaceFile(target, [&](int fd) { return WriteAll(fd, data, size); });
}

} // namespace platform::files
