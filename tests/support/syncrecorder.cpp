#include "syncrecorder.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

std::atomic<bool> recording{false};
std::atomic<bool> failing{false};
std::atomic<bool> failingFolders{false};
std::atomic<int> fileSyncs{0};
std::atomic<int> folderSyncs{0};
std::atomic<int> renames{0};

std::mutex hooksMutex;
std::function<void()> beforeSync;
std::function<void()> beforeFolderSync;
std::string failingOpen;
int openError = 0;

using SyncFunction = int (*)(int);

SyncFunction Next(const char* name) {
    return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name));
}

// True when the call is to go on to the C library.
bool Record(int fd) {
    if (!recording.load()) {
        return true;
    }
    struct stat info {};
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    (folder ? folderSyncs : fileSyncs).fetch_add(1);
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> hold(hooksMutex);
        action.swap(folder ? beforeFolderSync : beforeSync);
    }
    if (action) {
        action();
    }
    if (folder ? failingFolders.load() : failing.load()) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace

extern "C" int fsync(int fd) {
    static const SyncFunction next = Next("fsync");
    return Record(fd) ? next(fd) : -1;
}

extern "C" int fdatasync(int fd) {
    static const SyncFunction next = Next("fdatasync");
    return Record(fd) ? next(fd) : -1;
}

extern "C" int open(const char* path, int flags, ...) {
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto next = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    va_list arguments;
    va_start(arguments, flags);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
        mode = static_cast<mode_t>(va_arg(arguments, int));
    }
    va_end(arguments);
    if (recording.load()) {
        const std::lock_guard<std::mutex> hold(hooksMutex);
        if (!failingOpen.empty() && failingOpen == path) {
            errno = openError;
            return -1;
        }
    }
    return next(path, flags, mode);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using RenameFunction = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
    if (recording.load()) {
        renames.fetch_add(1);
    }
    return next(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    using RenameAtFunction = int (*)(int, const char*, int, const char*);
    static const auto next = reinterpret_cast<RenameAtFunction>(::dlsym(RTLD_NEXT, "renameat"));
    if (recording.load()) {
        renames.fetch_add(1);
    }
    return next(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<RenameAt2Function>(::dlsym(RTLD_NEXT, "renameat2"));
    if (recording.load()) {
        renames.fetch_add(1);
    }
    return next(fromFolder, from, toFolder, to, flags);
}

namespace testsupport {

SyncRecorder::SyncRecorder() {
    fileSyncs = 0;
    folderSyncs = 0;
    renames = 0;
    failing = false;
    failingFolders = false;
    recording = true;
}

SyncRecorder::~SyncRecorder() {
    recording = false;
    failing = false;
    failingFolders = false;
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeSync = nullptr;
    beforeFolderSync = nullptr;
    failingOpen.clear();
}

void SyncRecorder::BeforeNextFileSync(std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeSync = std::move(action);
}

void SyncRecorder::BeforeNextFolderSync(std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeFolderSync = std::move(action);
}

void SyncRecorder::FailOpensOf(const std::string& path, int error) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    failingOpen = path;
    openError = error;
}

int SyncRecorder::FileSyncs() const noexcept {
    return fileSyncs.load();
}

int SyncRecorder::FolderSyncs() const noexcept {
    return folderSyncs.load();
}

int SyncRecorder::Renames() const noexcept {
    return renames.load();
}

void SyncRecorder::FailFileSyncs() noexcept {
    failing = true;
}

void SyncRecorder::FailFolderSyncs() noexcept {
    failingFolders = true;
}

} // namespace testsupport
