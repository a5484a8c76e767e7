/*
 * Defines file functions of the C library in the test program itself, so that calls bound by the
 * dynamic linker arrive here first; each finds the library's own definition with dlsym and passes
 * the call on unless it is told to fail. SyncRecorder holds no state: its methods set the
 * variables below, which the replaced functions read. Since that state is shared by the whole
 * process, only one recorder may live at a time. While recording is false, calls go straight
 * through, uncounted and unchanged.
 */
#include "syncrecorder.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

std::atomic<bool> recording{false};
std::atomic<bool> failing{false};
std::atomic<bool> failingFolders{false};
std::atomic<int> fileSyncs{0};
std::atomic<int> folderSyncs{0};
std::atomic<int> renames{0};
std::atomic<bool> failingExchanges{false};

// Guards the hooks, names and error numbers below. It must not be held while a hook runs: a hook
// may open, sync or rename files, which comes back into these functions and locks it again, and a
// std::mutex cannot be locked twice by one thread.
std::mutex hooksMutex;
std::function<void()> beforeSync;
std::function<void()> beforeFolderSync;
std::string failingOpen;
// Counts only while failingOpen is not empty; lookError depends on failingLook in the same way.
int openError = 0;
std::string renameOnto;
std::function<void()> beforeRename;
std::function<void()> afterExchange;
std::string failingLook;
int lookError = 0;

// The part after the last slash: "/saves/a.rsm" gives "a.rsm", and a name without a slash is
// returned whole. The result points into path and must not outlive it. Null gives an empty view.
std::string_view FileNameOf(const char* path) {
    const std::string_view whole(path == nullptr ? "" : path);
    const std::size_t slash = whole.rfind('/');
    return slash == std::string_view::npos ? whole : whole.substr(slash + 1);
}

// Counts a rename and runs the hook waiting for one onto to.
void RecordRename(const char* to) {
    if (!recording.load()) {
        return;
    }
    // Counted before the rename is tried, so one that then fails counts too.
    renames.fetch_add(1);
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> hold(hooksMutex);
        if (beforeRename && FileNameOf(to) == renameOnto) {
            // Swapping with an empty function takes the hook out under the lock, so it runs once,
            // and a rename made by the hook itself does not start it again. A rename onto another
            // name leaves it waiting.
            action.swap(beforeRename);
        }
    }
    if (action) {
        action();
    }
}

// True when a look at path is to fail (errno set).
bool LookFails(const char* path) {
    if (!recording.load()) {
        return false;
    }
    const std::lock_guard<std::mutex> hold(hooksMutex);
    // Only the last part of the path is compared, so a file of that name matches in whatever
    // folder it lies.
    if (failingLook.empty() || FileNameOf(path) != failingLook) {
        return false;
    }
    errno = lookError;
    return true;
}

using SyncFunction = int (*)(int);

SyncFunction Next(const char* name) {
    // RTLD_NEXT searches the libraries after this one in the search order; a plain lookup could
    // find the replacement here and call itself without end.
    return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name));
}

// True when the call is to go on to the C library.
bool Record(int fd) {
    if (!recording.load()) {
        return true;
    }
    struct stat info {};
    // A descriptor that fstat cannot look at is counted as a file.
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    (folder ? folderSyncs : fileSyncs).fetch_add(1);
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> hold(hooksMutex);
        // Only the hook of the matching kind is taken; the other stays for its own sync.
        action.swap(folder ? beforeFolderSync : beforeSync);
    }
    if (action) {
        action();
    }
    // Checked after the hook has run, so a hook can itself switch the failure on for this sync,
    // and a sync that fails still runs its hook and is counted.
    if (folder ? failingFolders.load() : failing.load()) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace

extern "C" int fsync(int fd) {
    // Looked up at the first call and kept for the later ones.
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
    // The mode argument exists only when a file may be created, and reading it otherwise is
    // undefined. O_TMPFILE contains the bit of O_DIRECTORY, so all its bits are compared; a plain
    // open of a folder must not match.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
        mode = static_cast<mode_t>(va_arg(arguments, int));
    }
    va_end(arguments);
    if (recording.load()) {
        const std::lock_guard<std::mutex> hold(hooksMutex);
        // The whole path must match as it was passed, unlike the looks, which match by file name;
        // a relative spelling of the same file goes through.
        if (!failingOpen.empty() && failingOpen == path) {
            errno = openError;
            return -1;
        }
    }
    return next(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    using OpenAtFunction = int (*)(int, const char*, int, ...);
    static const auto next = reinterpret_cast<OpenAtFunction>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    va_list arguments;
    va_start(arguments, flags);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
        mode = static_cast<mode_t>(va_arg(arguments, int));
    }
    va_end(arguments);
    // Checked after the variable arguments are done with, so both ways out leave them closed.
    if (LookFails(path)) {
        return -1;
    }
    return next(folder, path, flags, mode);
}

extern "C" int fstatat(int folder, const char* path, struct stat* info, int flags) noexcept {
    using FstatAtFunction = int (*)(int, const char*, struct stat*, int);
    static const auto next = reinterpret_cast<FstatAtFunction>(::dlsym(RTLD_NEXT, "fstatat"));
    if (LookFails(path)) {
        return -1;
    }
    return next(folder, path, info, flags);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using RenameFunction = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<RenameFunction>(::dlsym(RTLD_NEXT, "rename"));
    // The hook runs here, before the library's rename, so what it does to the target is in place
    // when the rename happens.
    RecordRename(to);
    return next(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    using RenameAtFunction = int (*)(int, const char*, int, const char*);
    static const auto next = reinterpret_cast<RenameAtFunction>(::dlsym(RTLD_NEXT, "renameat"));
    RecordRename(to);
    return next(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
    using RenameAt2Function = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<RenameAt2Function>(::dlsym(RTLD_NEXT, "renameat2"));
    RecordRename(to);
    // Comes after RecordRename, so a refused exchange has still been counted and has run its hook.
    // Renames without RENAME_EXCHANGE go through.
    if (recording.load() && failingExchanges.load() && (flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    const int done = next(fromFolder, from, toFolder, to, flags);
    // A failed exchange leaves the hook waiting for one that succeeds.
    if (done == 0 && recording.load() && (flags & RENAME_EXCHANGE) != 0) {
        // The hook's own calls may change errno; the caller gets it back as the rename left it.
        const int saved = errno;
        std::function<void()> action;
        {
            const std::lock_guard<std::mutex> hold(hooksMutex);
            action.swap(afterExchange);
        }
        if (action) {
            action();
        }
        errno = saved;
    }
    return done;
}

namespace testsupport {

SyncRecorder::SyncRecorder() {
    fileSyncs = 0;
    folderSyncs = 0;
    renames = 0;
    failing = false;
    failingFolders = false;
    failingExchanges = false;
    // Switched on last, so no call is counted before the counters are back at zero.
    recording = true;
}

SyncRecorder::~SyncRecorder() {
    // Switched off first, so new calls pass straight through while the rest is cleared. The hooks
    // are cleared here and not in the constructor, so one that never ran does not reach the next
    // recorder.
    recording = false;
    failing = false;
    failingFolders = false;
    failingExchanges = false;
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeSync = nullptr;
    beforeFolderSync = nullptr;
    failingOpen.clear();
    beforeRename = nullptr;
    afterExchange = nullptr;
    renameOnto.clear();
    failingLook.clear();
}

void SyncRecorder::BeforeNextFileSync(std::function<void()> action) {
    // A second action set before the first has run replaces it.
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeSync = std::move(action);
}

void SyncRecorder::BeforeNextFolderSync(std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    beforeFolderSync = std::move(action);
}

void SyncRecorder::FailOpensOf(const std::string& path, int error) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    // One path is held at a time: a later call replaces it, and an empty one ends the failures.
    failingOpen = path;
    openError = error;
}

void SyncRecorder::FailExchanges() noexcept {
    failingExchanges = true;
}

void SyncRecorder::BeforeNextRenameOnto(const std::string& name, std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    // Name and action are set under one lock, so a rename on another thread never sees the new
    // name with the old action. The name must have no slash, or it matches nothing.
    renameOnto = name;
    beforeRename = std::move(action);
}

void SyncRecorder::AfterNextExchange(std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    afterExchange = std::move(action);
}

void SyncRecorder::FailLooksAt(const std::string& name, int error) {
    const std::lock_guard<std::mutex> hold(hooksMutex);
    // Affects openat and fstatat but not open, which has its own failing path.
    failingLook = name;
    lookError = error;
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
    // Holds for fsync and fdatasync alike, until the recorder goes.
    failing = true;
}

void SyncRecorder::FailFolderSyncs() noexcept {
    failingFolders = true;
}

} // namespace testsupport
