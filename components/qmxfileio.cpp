#include "qmxfileio.h"

#include "sysutils.h"

#include <limits>
#include <string>

namespace components {

TQmxFileDump::TQmxFileDump(platform::TComponent* owner) : platform::TComponent(owner) {}

TQmxFileDump::~TQmxFileDump() = default;

bool TQmxFileDump::LoadFile() {
    // Even a load that fails may have dropped the old image.
    ++imageVersion_;
    try {
        image_.LoadFromFile(fileName_);
        return true;
    } catch (const platform::Exception& failure) {
        SetErrMsg(failure.Message(), failure.SystemError());
        return false;
    }
}

bool TQmxFileDump::LoadImage(const void* data, std::size_t size) {
    ++imageVersion_;
    image_.Clear();
    // The stream counts in signed 32 bits: 2147483648 would turn negative in the cast below, and
    // Write would store nothing without raising. The refusal leaves the image empty.
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        SetErrMsg(std::string(platform::texts::kMemoryStreamError));
        return false;
    }
    try {
        image_.Write(data, static_cast<std::int32_t>(size));
        image_.Seek(0);
        return true;
    } catch (const platform::Exception& failure) {
        SetErrMsg(failure.Message(), failure.SystemError());
        return false;
    }
}

bool TQmxFileDump::ReplaceImage(const void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        SetErrMsg(std::string(platform::texts::kMemoryStreamError));
        return false;
    }
    try {
        image_.Assign(data, static_cast<std::int32_t>(size));
    } catch (const platform::Exception& failure) {
        SetErrMsg(failure.Message(), failure.SystemError());
        return false;
    }
    ++imageVersion_;
    return true;
}

bool TQmxFileDump::SaveFile() {
    try {
        image_.SaveToFile(fileName_);
        return true;
    } catch (const platform::Exception& failure) {
        SetErrMsg(failure.Message(), failure.SystemError());
        return false;
    }
}

std::int32_t TQmxFileDump::GetImageSize() const noexcept {
    return image_.Size();
}

} // namespace components
