#pragma once

#include "classes.h"
#include "sysutils.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace components {

// Holds one whole file as a byte image and gives typed little-endian access to
// it at positions relative to a movable base, Offset. File operations return
// false on failure and leave the failure's text in ErrMsg, and the system's
// error behind it (errno, 0 when there is none) in LastError.
class TQmxFileDump : public platform::TComponent {
public:
    explicit TQmxFileDump(platform::TComponent* owner);
    ~TQmxFileDump() override;

    [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
    void SetFileName(std::string value) { fileName_ = std::move(value); }
    [[nodiscard]] std::int32_t Offset() const noexcept { return offset_; }
    void SetOffset(std::int32_t value) noexcept { offset_ = value; }
    [[nodiscard]] const std::string& ErrMsg() const noexcept { return errMsg_; }
    void SetErrMsg(std::string value, int error = 0) {
        errMsg_ = std::move(value);
        lastError_ = error;
    }
    [[nodiscard]] int LastError() const noexcept { return lastError_; }

    [[nodiscard]] bool LoadFile();
    // Replaces the image by the size bytes at data, as LoadFile does by a
    // file's content: for a caller that has read the file already.
    [[nodiscard]] bool LoadImage(const void* data, std::size_t size);
    // The same, except that an image there is no memory for leaves the image
    // as it was.
    [[nodiscard]] bool ReplaceImage(const void* data, std::size_t size);
    [[nodiscard]] bool SaveFile();
    [[nodiscard]] std::int32_t GetImageSize() const noexcept;
    // The image's bytes, GetImageSize() of them (none for an empty image).
    [[nodiscard]] const std::uint8_t* ImageBytes() const noexcept { return image_.Memory(); }
    // Moves on whenever the image may have changed: a load, or a write that
    // put other bytes than were there. Equal versions mean the same image.
    [[nodiscard]] std::uint64_t ImageVersion() const noexcept { return imageVersion_; }

    // Readers deliver zero for every byte they do not find in the image.
    [[nodiscard]] std::int32_t ReadLong(std::int32_t pos) { return ReadAt<std::int32_t>(pos); }
    [[nodiscard]] std::int32_t ReadLongInt(std::int32_t pos) { return ReadAt<std::int32_t>(pos); }
    [[nodiscard]] std::int32_t ReadInteger(std::int32_t pos) { return ReadAt<std::int32_t>(pos); }
    [[nodiscard]] std::int32_t ReadInt32(std::int32_t pos) { return ReadAt<std::int32_t>(pos); }
    [[nodiscard]] std::uint16_t ReadShort(std::int32_t pos) { return ReadAt<std::uint16_t>(pos); }
    [[nodiscard]] std::uint16_t ReadWord(std::int32_t pos) { return ReadAt<std::uint16_t>(pos); }
    [[nodiscard]] std::uint8_t ReadByte(std::int32_t pos) { return ReadAt<std::uint8_t>(pos); }
    [[nodiscard]] std::uint8_t ReadUInt8(std::int32_t pos) { return ReadAt<std::uint8_t>(pos); }

    // Writers store the low-order bytes of value; the image grows when a write
    // ends past it, and nothing is written at a negative position.
    void WriteLong(std::int32_t value, std::int32_t pos) { WriteAt<4>(value, pos); }
    void WriteLongInt(std::int32_t value, std::int32_t pos) { WriteAt<4>(value, pos); }
    void WriteInteger(std::int32_t value, std::int32_t pos) { WriteAt<4>(value, pos); }
    void WriteInt32(std::int32_t value, std::int32_t pos) { WriteAt<4>(value, pos); }
    void WriteShort(std::int32_t value, std::int32_t pos) { WriteAt<2>(value, pos); }
    void WriteWord(std::int32_t value, std::int32_t pos) { WriteAt<2>(value, pos); }
    void WriteByte(std::int32_t value, std::int32_t pos) { WriteAt<1>(value, pos); }
    void WriteUInt8(std::int32_t value, std::int32_t pos) { WriteAt<1>(value, pos); }

private:
    [[nodiscard]] std::int32_t Position(std::int32_t pos) const noexcept {
        // Offset + pos in 32-bit two's complement; conversion back is modular.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset_) +
                                         static_cast<std::uint32_t>(pos));
    }

    template <typename T> T ReadAt(std::int32_t pos);
    template <std::size_t Width> void WriteAt(std::int32_t value, std::int32_t pos);

    std::string fileName_;
    std::int32_t offset_ = 0;
    std::string errMsg_;
    int lastError_ = 0;
    platform::TMemoryStream image_;
    std::uint64_t imageVersion_ = 0;
};

template <typename T> T TQmxFileDump::ReadAt(std::int32_t pos) {
    std::uint8_t bytes[sizeof(T)] = {};
    image_.Seek(Position(pos));
    image_.Read(bytes, sizeof(T));
    std::uint32_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return static_cast<T>(value);
}

template <std::size_t Width> void TQmxFileDump::WriteAt(std::int32_t value, std::int32_t pos) {
    std::uint8_t bytes[Width];
    auto bits = static_cast<std::uint32_t>(value);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(bits & 0xFFu);
        bits >>= 8;
    }
    const std::int64_t at = Position(pos);
    const bool same = at >= 0 && at + static_cast<std::int64_t>(Width) <= GetImageSize() &&
                      std::memcmp(image_.Memory() + at, bytes, Width) == 0;
    if (!same) {
        ++imageVersion_;
    }
    image_.Seek(Position(pos));
    try {
        image_.Write(bytes, Width);
    } catch (const platform::Exception& failure) {
        SetErrMsg(failure.Message(), failure.SystemError());
    }
}

} // namespace components
