#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Non-visual component: an owner destroys the components it owns, the last
// one inserted first.
class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    [[nodiscard]] std::size_t ComponentCount() const noexcept { return components_.size(); }

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

// A growable byte image with a current position, loaded from and saved to a
// whole file. Sizes and positions are 32-bit signed, as the image format is.
class TMemoryStream {
public:
    TMemoryStream();
    ~TMemoryStream();

    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Any value is accepted; reads and writes decide what a position means.
    void Seek(std::int32_t position) noexcept { position_ = position; }
    [[nodiscard]] std::int32_t Position() const noexcept { return position_; }
    [[nodiscard]] std::int32_t Size() const noexcept { return size_; }
    [[nodiscard]] const std::uint8_t* Memory() const noexcept { return data_.get(); }

    // Copies up to count bytes from the current position; returns how many.
    std::int32_t Read(void* buffer, std::int32_t count) noexcept;
    // Writes count bytes at the current position, growing the image (zero
    // filled) when the write ends past it. At a negative position, or where
    // position + count wraps, nothing is written. Raises EMemoryStreamError
    // when the image cannot grow, leaving it as it was.
    std::int32_t Write(const void* buffer, std::int32_t count);

    // Empties the image and frees its memory.
    void Clear() noexcept;
    // Replaces the image by count bytes at data, its position at the start.
    // Raises EMemoryStreamError when there is no memory for them, leaving the
    // image as it was.
    void Assign(const void* data, std::int32_t count);

    // Replaces the image by the whole content of a regular file.
    void LoadFromFile(const std::string& path);
    // Writes the whole image to path. The file on disk is replaced only once
    // every byte is written and flushed; on failure it is left as it was. A
    // file the user may not write is not replaced (EFCreateError).
    void SaveToFile(const std::string& path) const;

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept { std::free(p); }
    };

    // Makes the image newSize bytes long for a write that fills it from
    // writtenFrom to newSize; the bytes between the old end and writtenFrom
    // are zeroed.
    void Grow(std::int32_t newSize, std::int32_t writtenFrom);

    std::unique_ptr<std::uint8_t, FreeDeleter> data_;
    std::int32_t size_ = 0;
    std::int32_t capacity_ = 0;
    std::int32_t position_ = 0;
};

} // namespace platform
