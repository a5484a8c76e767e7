#include "classes.h"

#include "filenames.h"
#include "fileops.h"
#include "savefile.h"
#include "sysutils.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr) {
        owner_->components_.push_back(this);
    }
}

TComponent::~TComponent() {
    while (!components_.empty()) {
        delete components_.back(); // its destructor removes it from the list
    }
    if (owner_ != nullptr) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

namespace {

constexpr std::int32_t kMaxImageSize = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kGrowthGranule = 8192;

// Sum in 32-bit two's complement, as the stream's position arithmetic is.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

using files::FileDescriptor;
using files::HasNul;

} // namespace

TMemoryStream::TMemoryStream() = default;

TMemoryStream::~TMemoryStream() = default;

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) noexcept {
    if (position_ < 0 || count <= 0) {
        return 0;
    }
    const std::int32_t available = std::min(count, size_ - position_);
    if (available <= 0) {
        return 0;
    }
    std::memcpy(buffer, data_.get() + position_, static_cast<std::size_t>(available));
    position_ += available;
    return available;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    const std::int32_t end = WrappingAdd(position_, count);
    if (position_ < 0 || end <= 0 || count <= 0) {
        return 0;
    }
    if (end > size_) {
        Grow(end, position_);
    }
    std::memcpy(data_.get() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::Grow(std::int32_t newSize, std::int32_t writtenFrom) {
    if (newSize > capacity_) {
        // Grow by a quarter at least, in whole granules, so that a run of
        // appends does not reallocate on each one.
        std::int64_t wanted = std::max<std::int64_t>(newSize, capacity_ + capacity_ / 4);
        wanted = (wanted + kGrowthGranule - 1) / kGrowthGranule * kGrowthGranule;
        wanted = std::min<std::int64_t>(wanted, kMaxImageSize);
        void* grown = std::realloc(data_.get(), static_cast<std::size_t>(wanted));
        if (grown == nullptr && wanted > newSize) {
            wanted = newSize;
            grown = std::realloc(data_.get(), static_cast<std::size_t>(wanted));
        }
        if (grown == nullptr) {
            throw EMemoryStreamError(std::string(texts::kMemoryStreamError));
        }
        static_cast<void>(data_.release()); // realloc took over the old block
        data_.reset(static_cast<std::uint8_t*>(grown));
        capacity_ = static_cast<std::int32_t>(wanted);
    }
    // Only the gap before the write is zeroed: the write covers the rest.
    const std::int32_t gapEnd = std::clamp(writtenFrom, size_, newSize);
    std::memset(data_.get() + size_, 0, static_cast<std::size_t>(gapEnd - size_));
    size_ = newSize;
}

void TMemoryStream::Clear() noexcept {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
    position_ = 0;
}

void TMemoryStream::Assign(const void* data, std::int32_t count) {
    const auto size = static_cast<std::size_t>(std::max(count, 0));
    std::unique_ptr<std::uint8_t, FreeDeleter> fresh(
        static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1))));
    if (fresh == nullptr) {
        throw EMemoryStreamError(std::string(texts::kMemoryStreamError));
    }
    if (size > 0) {
        std::memcpy(fresh.get(), data, size);
    }
    data_ = std::move(fresh);
    size_ = static_cast<std::int32_t>(size);
    capacity_ = size_;
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    const auto cannotOpen = [&path](int error) {
        return EFOpenError(FormatText(texts::kFOpenError, files::ShownName(path)), error);
    };
    if (HasNul(path)) {
        throw cannotOpen(0);
    }
    // Non-blocking, so that opening a FIFO without a writer cannot hang; only
    // regular files are read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen() && errno == ENOENT && files::BringBackMovedAside(path)) {
        fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        throw cannotOpen(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder has a reason of its own; other kinds of file have none.
        throw cannotOpen(S_ISDIR(info.st_mode) ? EISDIR : 0);
    }
    if (info.st_size > kMaxImageSize) {
        throw EMemoryStreamError(std::string(texts::kMemoryStreamError));
    }

    Clear();
    const auto size = static_cast<std::int32_t>(info.st_size);
    if (size == 0) {
        return;
    }
    data_.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size))));
    if (!data_) {
        throw EMemoryStreamError(std::string(texts::kMemoryStreamError), ENOMEM);
    }
    capacity_ = size;

    std::int64_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::read(fd.get(), data_.get() + done, static_cast<std::size_t>(size - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A file that ended early has no system error.
            const int error = got < 0 ? errno : 0;
            Clear();
            throw EReadError(std::string(texts::kReadError), error);
        }
        done += got;
    }
    size_ = size;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
    // The name goes to the system as its bytes stand, so it names no other file.
    int error = 0;
    // A rename needs no right to write the file it replaces: a file the user
    // may not write stays as it is. One not there yet is made.
    if (!MayOpenForWriting(path, &error) && error != ENOENT) {
        throw EFCreateError(FormatText(texts::kFCreateError, files::ShownName(path)), error);
    }
    const auto write = [this](int fd) {
        return files::WriteAll(fd, data_.get(), static_cast<std::size_t>(size_));
    };
    switch (files::ReplaceFile(path, write, -1, nullptr, &error)) {
    case files::ReplaceStatus::Done:
        return;
    case files::ReplaceStatus::NotCreated:
    case files::ReplaceStatus::NoTemporary:
        throw EFCreateError(FormatText(texts::kFCreateError, files::ShownName(path)), error);
    case files::ReplaceStatus::TargetUnreadable:
        throw EFOpenError(FormatText(texts::kFOpenError, files::ShownName(path)), error);
    case files::ReplaceStatus::NotWritten:
    case files::ReplaceStatus::TargetChanged: // not asked for here
        break;
    }
    throw EWriteError(std::string(texts::kWriteError), error);
}

} // namespace platform
