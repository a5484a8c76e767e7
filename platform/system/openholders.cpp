#include "openholders.h"

#include "filenames.h"
#include "savefile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::files {

namespace {

// The lease break is told to the lease holder by a signal, SIGIO unless set
// otherwise, whose default action ends the process. SIGURG, whose default
// action is to ignore it, is sent instead: a break in the moment the lease is
// held then does nothing, and no disposition of the process is changed.
constexpr int kLeaseSignal = SIGURG;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { static_cast<void>(::closedir(dir)); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A small file of /proc read whole, at most limit bytes; "" when it cannot be.
std::string ReadSmall(int folder, const std::string& path, std::size_t limit) {
    const FileDescriptor file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    std::string text;
    if (!file.IsOpen()) {
        return text;
    }
    text.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t got = ::read(file.get(), text.data() + done, limit - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return text;
}

// The number after "key" at the start of a line of text, in base.
std::optional<unsigned long> FieldOf(std::string_view text, std::string_view key, int base) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (line.substr(0, key.size()) == key) {
            line.remove_prefix(key.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            unsigned long value = 0;
            const auto [next, failed] =
                std::from_chars(line.data(), line.data() + line.size(), value, base);
            if (failed != std::errc() || next == line.data()) {
                return std::nullopt;
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<pid_t> ProcessId(std::string_view name) {
    pid_t pid = 0;
    const auto [next, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (failed != std::errc() || next != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool AllDigits(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the process whose /proc folder is pid holds the file device:inode
// open for writing: a descriptor that is that file (its link followed by
// stat, which opens nothing) with O_WRONLY or O_RDWR in its flags.
bool HoldsForWriting(int proc, const std::string& pid, dev_t device, ino_t inode) {
    const int fds = ::openat(proc, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        return false; // gone, or not ours to look at
    }
    const Dir list(::fdopendir(fds));
    if (!list) {
        ::close(fds);
        return false;
    }
    while (const dirent* entry = ::readdir(list.get())) {
        if (!AllDigits(entry->d_name)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(fds, entry->d_name, &info, 0) != 0 || info.st_dev != device ||
            info.st_ino != inode) {
            continue;
        }
        const auto flags =
            FieldOf(ReadSmall(proc, pid + "/fdinfo/" + entry->d_name, 256), "flags:", 8);
        if (flags) {
            const auto mode = static_cast<int>(*flags & O_ACCMODE);
            if (mode == O_WRONLY || mode == O_RDWR) {
                return true;
            }
        }
    }
    return false;
}

struct Writer {
    pid_t pid = 0;
    std::string name;
    bool windows = false; // a Windows program under Wine
    std::string comm;
};

bool IsWindowsProgram(std::string_view argv0) {
    constexpr std::string_view kExe = ".exe";
    if (argv0.size() <= kExe.size()) {
        return false;
    }
    const std::string_view end = argv0.substr(argv0.size() - kExe.size());
    return std::equal(end.begin(), end.end(), kExe.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

struct ProcScan {
    bool available = false;  // /proc was there to look at
    bool selfWrites = false; // this process holds the file open for writing
    std::vector<Writer> writers;
};

ProcScan ScanProc(dev_t device, ino_t inode) {
    ProcScan scan;
    const Dir list(::opendir("/proc"));
    if (!list) {
        return scan;
    }
    const int proc = ::dirfd(list.get());
    struct statfs system {};
    if (::fstatfs(proc, &system) != 0 || system.f_type != PROC_SUPER_MAGIC) {
        return scan; // a bare folder where /proc is not mounted
    }
    scan.available = true;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    while (const dirent* entry = ::readdir(list.get())) {
        const auto pid = ProcessId(entry->d_name);
        if (!pid) {
            continue;
        }
        const std::string name(entry->d_name);
        // A process's folder is its effective user's: the few that hold the
        // file are asked for their real user then.
        struct stat owner {};
        if (*pid != self &&
            (::fstatat(proc, name.c_str(), &owner, 0) != 0 || owner.st_uid != user)) {
            continue;
        }
        if (!HoldsForWriting(proc, name, device, inode)) {
            continue;
        }
        if (*pid == self) {
            scan.selfWrites = true;
            continue;
        }
        const auto uid = FieldOf(ReadSmall(proc, name + "/status", 4096), "Uid:", 10);
        if (!uid || *uid != user) {
            continue;
        }
        std::string comm = ReadSmall(proc, name + "/comm", 64);
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        const std::string cmdline = ReadSmall(proc, name + "/cmdline", 4096);
        const std::string_view argv0(cmdline.c_str());
        Writer writer;
        writer.pid = *pid;
        writer.windows = IsWindowsProgram(argv0);
        writer.name = ProgramName(comm, argv0);
        writer.comm = std::move(comm);
        if (writer.name.empty()) {
            writer.name = kUnnamedWriter;
        }
        scan.writers.push_back(std::move(writer));
    }
    return scan;
}

enum class Lease {
    Granted, // no process had the file open for writing
    Busy,    // some process had (this one included)
    Refused, // not for this file, this file system or this process
};

Lease TryReadLease(int fd) {
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) != O_RDONLY) {
        return Lease::Refused; // a lease on a file open for writing is refused as busy
    }
    struct sigaction current {};
    if (::sigaction(kLeaseSignal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)) {
        return Lease::Refused; // a handler of its own would be called
    }
    const int before = ::fcntl(fd, F_GETSIG);
    if (before < 0 || ::fcntl(fd, F_SETSIG, kLeaseSignal) != 0) {
        return Lease::Refused;
    }
    Lease result = Lease::Granted;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        result = errno == EAGAIN ? Lease::Busy : Lease::Refused;
    } else {
        // Let go at once: an open for writing meanwhile waits only this long.
        static_cast<void>(::fcntl(fd, F_SETLEASE, F_UNLCK));
    }
    static_cast<void>(::fcntl(fd, F_SETSIG, before));
    return result;
}

OpenWriters Found(OpenWriters::Status status) {
    OpenWriters found;
    found.status = status;
    return found;
}

// The names to show: each once, by process ID. wineserver holds the files of
// the Windows programs it serves; beside one of them it is left out.
OpenWriters Named(std::vector<Writer> writers) {
    std::sort(writers.begin(), writers.end(),
              [](const Writer& a, const Writer& b) { return a.pid < b.pid; });
    const bool windows = std::any_of(writers.begin(), writers.end(),
                                     [](const Writer& writer) { return writer.windows; });
    OpenWriters found = Found(OpenWriters::Status::Held);
    for (const Writer& writer : writers) {
        if (windows && !writer.windows && writer.comm == "wineserver") {
            continue;
        }
        std::string shown = ShownName(writer.name);
        if (std::find(found.names.begin(), found.names.end(), shown) == found.names.end()) {
            found.names.push_back(std::move(shown));
        }
    }
    return found;
}

OpenWriters Unnamed() {
    OpenWriters found = Found(OpenWriters::Status::Held);
    found.names.emplace_back(kUnnamedWriter);
    return found;
}

} // namespace

std::string ProgramName(std::string_view comm, std::string_view argv0) {
    if (!IsWindowsProgram(argv0)) {
        return std::string(comm);
    }
    const std::size_t separator = argv0.find_last_of("\\/");
    return std::string(separator == std::string_view::npos ? argv0 : argv0.substr(separator + 1));
}

OpenWriters WritersOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Found(OpenWriters::Status::Unknown);
    }
    // No writer anywhere, the common case, is told by the lease alone.
    const Lease lease = TryReadLease(fd);
    if (lease == Lease::Granted) {
        return Found(OpenWriters::Status::None);
    }
    ProcScan scan = ScanProc(info.st_dev, info.st_ino);
    if (!scan.writers.empty()) {
        return Named(std::move(scan.writers));
    }
    if (lease == Lease::Busy && !scan.selfWrites) {
        // A writer the scan may not look at, or one that has just closed
        // the file: the lease tells which.
        return TryReadLease(fd) == Lease::Granted ? Found(OpenWriters::Status::None) : Unnamed();
    }
    if (lease == Lease::Busy || scan.available) {
        return Found(OpenWriters::Status::None);
    }
    return Found(OpenWriters::Status::Unknown);
}

OpenWriters WritersOf(const std::string& path) {
    if (HasNul(path)) {
        return Found(OpenWriters::Status::Unknown);
    }
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.IsOpen()) {
        return WritersSeenInProc(path);
    }
    return WritersOf(file.get());
}

OpenWriters WritersSeenInProc(const std::string& path) {
    if (HasNul(path)) {
        return Found(OpenWriters::Status::Unknown);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Nothing holds a file that is not there.
        return Found(errno == ENOENT ? OpenWriters::Status::None : OpenWriters::Status::Unknown);
    }
    if (!S_ISREG(info.st_mode)) {
        return Found(OpenWriters::Status::Unknown);
    }
    ProcScan scan = ScanProc(info.st_dev, info.st_ino);
    if (!scan.writers.empty()) {
        return Named(std::move(scan.writers));
    }
    return Found(scan.available ? OpenWriters::Status::None : OpenWriters::Status::Unknown);
}

} // namespace platform::files
