#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::files {

// A regular file open for reading a few bytes at given positions, so that
// fields of a large file are read without the rest of it. It is opened as the
// memory stream opens a file to load it: a name that cannot be opened, a
// folder (EISDIR) or a file of another kind (no reason) raises EFOpenError.
class FileParts {
public:
    explicit FileParts(const std::string& path);
    ~FileParts();
    FileParts(const FileParts&) = delete;
    FileParts& operator=(const FileParts&) = delete;

    // The file's size when it was opened.
    [[nodiscard]] std::int64_t Size() const noexcept { return size_; }

    // Reads size bytes at offset into data. A read that fails or meets the
    // file's end first raises EReadError, with the system's reason if any.
    void ReadAt(std::int64_t offset, void* data, std::size_t size) const;

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

} // namespace platform::files
