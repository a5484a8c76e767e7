#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether other processes hold a file open for writing, and which programs
// they are: a program that rewrites its file through a handle it keeps open
// would go on writing into the old file once another took its place.
namespace platform::files {

// Stands for a writer the read lease tells of whose process cannot be looked
// at (another user's, say).
inline constexpr std::string_view kUnnamedWriter = "不明";

struct OpenWriters {
    enum class Status {
        None,    // no other process holds the file open for writing
        Held,    // some do; names tells which
        Unknown, // neither /proc nor a read lease could tell
    };
    Status status = Status::Unknown;
    // The writing programs, shown as ShownName shows a name, each once, in
    // the order of their process IDs; kUnnamedWriter for one the lease tells
    // of and /proc does not name.
    std::vector<std::string> names;

    [[nodiscard]] bool Held() const noexcept { return status == Status::Held; }
};

// The writers of the open regular file fd, which must be open read-only for
// the lease: a read lease taken and let go at once (refused while any
// process has the file open for writing), and where it is refused, or to
// name them, the processes of the user's own (the same real user ID) whose
// descriptors in /proc are this file, open for writing. A program is named
// by its command name, or a Windows program under Wine by its .exe. This
// process is never a writer; while it holds the file open for writing
// itself, a lease refused tells nothing of others.
[[nodiscard]] OpenWriters WritersOf(int fd);

// The same for the file at path (through links), opened read-only for the
// look and closed again.
[[nodiscard]] OpenWriters WritersOf(const std::string& path);

// The writers of the file at path as /proc alone shows them, without opening
// it (for a watch whose own open would be seen as an event again): only the
// user's own processes, Unknown without /proc.
[[nodiscard]] OpenWriters WritersSeenInProc(const std::string& path);

// The name a process is shown by: for a Windows program under Wine (argv[0]
// ending in ".exe", any case) its last part after "\" or "/"; else comm, its
// command name. Neither made safe to show yet.
[[nodiscard]] std::string ProgramName(std::string_view comm, std::string_view argv0);

} // namespace platform::files
