#pragma once

// Files far larger than a save, made without their bytes, and a way to tell
// whether anything read a file.
#include <cstdint>
#include <string>

namespace testsupport {

inline constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Makes path a file of size bytes that holds no data blocks (a hole), as
// ftruncate makes it: its size is that of a huge file, its cost nothing.
void MakeSparseFile(const std::string& path, std::int64_t size);

// Watches one file (its inode, through every rename) for reads of its
// content: any read of it from the moment the watch is made shows, whoever
// made it. Opening it and looking at its size are no reads.
class ReadWatch {
public:
    explicit ReadWatch(const std::string& path);
    ~ReadWatch();
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Whether the watch is on the file.
    [[nodiscard]] bool Watching() const noexcept { return watch_ >= 0; }
    // Whether its content has been read since the watch was made.
    [[nodiscard]] bool Read();

private:
    int fd_ = -1;
    int watch_ = -1;
    bool read_ = false;
};

// How many inotify watches this process holds, over all its inotify
// descriptors.
[[nodiscard]] int InotifyWatchesOfThisProcess();

} // namespace testsupport
