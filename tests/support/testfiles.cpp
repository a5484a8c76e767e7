/*
 * Gives tests their files and surroundings: scratch folders, byte fixtures, forked children, small
 * mounts and environment variables. The classes do their work in the constructor and undo it in
 * the destructor, so scope decides when a folder, mount or variable goes back. File helpers mostly
 * throw std::runtime_error on failure, while the tmpfs reports through its error text. Anything
 * that gives up root belongs in a forked child, because the process cannot take root back
 * afterwards.
 */
#include "testfiles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vcaredit-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in this very buffer, so pattern holds the real
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; open them up before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator opens a folder only on the next increment, so adding owner rights here
        // comes in time for the walk to enter it. Symlinks are left out because permissions()
        // would follow them and change a target outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both a failed open and a failed write, since either leaves the stream in a
    // failed state.
    if (!out) {
        throw std::runtime_error("cannot write fixture " + path);
    }
}

void RewriteInPlace(const std::string& path, const Bytes& bytes, bool keepTime) {
    struct stat before {};
    // Taken before the write, which itself moves the modification time.
    if (::stat(path.c_str(), &before) != 0) {
        throw std::runtime_error("cannot look at " + path);
    }
    // Neither O_CREAT nor O_TRUNC: the file must exist, and any tail beyond the new bytes stays.
    // Writing 3 bytes over a file of 10 leaves the last 7 as they were.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
                                        static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("cannot rewrite " + path);
    }
    if (!keepTime) {
        return;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after {};
    // The time is read back and compared to the nanosecond, because a file system may store it
    // more coarsely than it was given.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 || ::stat(path.c_str(), &after) != 0 ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        throw std::runtime_error("cannot set the time of " + path + " back");
    }
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    Bytes bytes(std::filesystem::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw std::runtime_error("cannot read all of " + path);
    }
    return bytes;
}

void PutLong(Bytes& bytes, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t b = 0; b < 4; ++b) {
        // Lowest byte first: 250000 is 0x0003D090 and is stored as 90 D0 03 00. at() throws
        // std::out_of_range when the value would run past the end.
        bytes.at(at + b) = static_cast<std::uint8_t>(bits >> (8 * b));
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 131 alone repeats every 256 bytes; i / 251 adds one more per 251 bytes and breaks
        // that. With seed 0, byte 0 is 0 but byte 256 is 1.
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251 + seed) & 0xFF);
    }
    return bytes;
}

unsigned FileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

ChildOutcome RunInChild(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        int code = 125;
        // No exception may leave the child's branch, or the child would carry on as a second copy
        // of the test run. _exit then skips the exit handlers and static destructors inherited
        // from the parent.
        try {
            code = body();
        } catch (...) {
            code = 126;
        }
        ::_exit(code);
    }
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // After the kill, a blocking waitpid reaps the child so no zombie remains. exitCode keeps
        // its -1 here.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.timedOut = true;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal gives 128 plus its number, as shells do: SIGSEGV, 11, becomes 139.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

std::size_t EntryCount(const std::string& folder) {
    // Counts direct entries only, without "." and ".."; subfolders count as one each.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

bool DropRootPrivileges() {
    if (!RunningAsRoot()) {
        return true;
    }
    // The user goes last, since changing groups needs the root rights it gives up. Setting real,
    // effective and saved ids together leaves none to switch back to.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

ChildOutcome RunUnprivileged(const std::function<int()>& body, std::chrono::milliseconds timeout,
                             int dropFailed) {
    // The drop happens inside the child, so the caller keeps its own rights. Choose a dropFailed
    // that body never returns, or the two cannot be told apart.
    return RunInChild([&] { return DropRootPrivileges() ? body() : dropFailed; }, timeout);
}

TinyTmpfs::TinyTmpfs(const std::string& mountPoint, std::size_t sizeBytes, unsigned mode)
    : mountPoint_(mountPoint) {
    if (!RunningAsRoot()) {
        error_ = "mounting a tmpfs needs root";
        return;
    }
    char modeText[16];
    // The mount option is read as octal, so 01777 has to be passed as "1777".
    std::snprintf(modeText, sizeof modeText, "%o", mode);
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=" + modeText;
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

TinyTmpfs::~TinyTmpfs() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted_) {
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied into a string because changing the variable may invalidate getenv's pointer. A
    // variable that was not set leaves old_ empty, and the destructor then removes it. name_ keeps
    // only the pointer, so the name must outlive the object.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (!Set(value)) {
        throw std::runtime_error(std::string("cannot set the environment variable ") + name);
    }
}

ScopedEnv::~ScopedEnv() {
    static_cast<void>(Set(old_));
}

bool ScopedEnv::Set(const std::optional<std::string>& value) {
    // nullopt removes the variable, while an empty string sets it to an empty value.
    return (value ? ::setenv(name_, value->c_str(), 1) : ::unsetenv(name_)) == 0;
}

} // namespace testsupport
