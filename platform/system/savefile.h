#pragma once

#include <QSaveFile>
#include <QString>

#include <string>
#include <string_view>

// Pieces shared by the units that read and replace whole files.
namespace platform::files {

// Closes the descriptor it holds when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

// A path with a NUL byte names some shorter path at the system's interface.
[[nodiscard]] bool HasNul(std::string_view path) noexcept;

// Opens file for a whole new content written beside the target; it never
// falls back to writing the target in place.
[[nodiscard]] bool OpenReplacement(QSaveFile& file);

// Finishes a replacement opened by OpenReplacement once everything is written:
// flushed and synced (commit() syncs too but ignores a failure), renamed over
// the target, and the target's folder synced. On a failure before the rename
// the unfinished copy is removed and the target stays as it was.
[[nodiscard]] bool CommitReplacement(QSaveFile& file);

} // namespace platform::files
