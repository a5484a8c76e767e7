/*
 * Formats an image file, mounts it through a FUSE driver and takes it down again. The constructor
 * returns at the first step that fails, with the reason in error_ and mounted_ still false.
 * Outside tools go through Run, which finds the program, waits for it and turns a failure into
 * error_. The destructor looks at what is really mounted rather than at mounted_, so it also
 * clears up after a constructor that stopped halfway.
 */
#include "fusevolume.h"

#include "process.h"

#include <chrono>
#include <filesystem>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr auto kToolWait = std::chrono::seconds(60);

// Searches fixed folders, so the result does not hang on a PATH that may lack the sbin ones. Empty
// means not found.
std::string FindProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// A tool's output ends in a newline that must not become part of an argument: "/dev/loop3\n"
// becomes "/dev/loop3".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

const char* NameOf(FuseKind kind) noexcept {
    switch (kind) {
    case FuseKind::Fat:
        return "FAT (fusefat)";
    case FuseKind::Exfat:
        return "exFAT (exfat-fuse)";
    case FuseKind::Ntfs:
        return "NTFS (ntfs-3g)";
    }
    return "?";
}

const char* TestNameOf(FuseKind kind) noexcept {
    switch (kind) {
    case FuseKind::Fat:
        return "Fat";
    case FuseKind::Exfat:
        return "Exfat";
    case FuseKind::Ntfs:
        return "Ntfs";
    }
    return "Other";
}

bool FuseVolume::Run(const std::string& program, const std::vector<std::string>& args,
                     std::string* output) {
    const std::string path = FindProgram(program);
    if (path.empty()) {
        error_ = program + " is not installed (scripts/setup.sh installs it)";
        return false;
    }
    Process process(path, args);
    const auto code = process.Wait(kToolWait);
    if (output != nullptr) {
        *output = process.Output();
    }
    if (!code || *code != 0) {
        error_ = program + " failed: " + Trimmed(process.Errors() + process.Output());
        return false;
    }
    return true;
}

// folder_ is declared before mountPoint_, so it exists when this initializer uses it, and it is
// destroyed only after the destructor's body has unmounted the volume.
FuseVolume::FuseVolume(FuseKind kind) : mountPoint_(folder_.File("volume")) {
    if (!RunningAsRoot()) {
        error_ = "mounting a FUSE volume needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = "no /dev/fuse here";
        return;
    }
    std::filesystem::create_directory(mountPoint_);
    const std::string image = folder_.File("volume.img");
    WriteBytes(image, {});
    // Grows the empty file to 32 << 20 = 33554432 bytes before formatting, since the mkfs tools
    // take the volume's size from the file.
    std::filesystem::resize_file(image, std::uintmax_t{32} << 20);
    switch (kind) {
    case FuseKind::Fat:
        if (!Run("mkfs.vfat", {image}) || !Run("fusefat", {"-o", "rw+", image, mountPoint_})) {
            return;
        }
        break;
    case FuseKind::Exfat: {
        // The driver run as root wants a block device.
        std::string device;
        if (!Run("mkfs.exfat", {image}) || !Run("losetup", {"--find", "--show", image}, &device)) {
            return;
        }
        // Kept before the mount is tried, so the destructor detaches the device even if mounting
        // fails.
        loopDevice_ = Trimmed(device);
        if (!Run("mount.exfat-fuse", {loopDevice_, mountPoint_})) {
            return;
        }
        break;
    }
    case FuseKind::Ntfs:
        if (!Run("mkntfs", {"-F", "-q", "-f", image}) || !Run("ntfs-3g", {image, mountPoint_})) {
            return;
        }
        break;
    }
    struct statfs info {};
    // Without this check, a driver that exits with 0 but mounts nothing would leave the tests
    // writing to the plain folder underneath.
    if (::statfs(mountPoint_.c_str(), &info) != 0 || info.f_type != kFuseMagic) {
        error_ = std::string("no FUSE volume at the mount point after mounting ") + NameOf(kind);
        return;
    }
    mounted_ = true;
}

FuseVolume::~FuseVolume() {
    struct statfs info {};
    if (::statfs(mountPoint_.c_str(), &info) == 0 && info.f_type == kFuseMagic &&
        !Run("umount", {mountPoint_})) {
        // A volume still in use refuses a plain umount; -l detaches it from the folder at once.
        static_cast<void>(Run("umount", {"-l", mountPoint_}));
    }
    // Comes after the unmount, because the mounted driver uses the device until then.
    if (!loopDevice_.empty()) {
        static_cast<void>(Run("losetup", {"-d", loopDevice_}));
    }
}

} // namespace testsupport
