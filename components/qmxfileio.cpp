#include "qmxfileio.h"

#include "sysutils.h"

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
