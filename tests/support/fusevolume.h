#pragma once

#include "testfiles.h"

#include <string>
#include <vector>

namespace testsupport {

// The file systems without an atomic exchange that players keep saves on,
// each as its FUSE driver serves it.
enum class FuseKind {
    Fat,   // fusefat
    Exfat, // exfat-fuse, through a loop device
    Ntfs,  // ntfs-3g
};

[[nodiscard]] const char* NameOf(FuseKind kind) noexcept;
// The kind as a test's name may hold it.
[[nodiscard]] const char* TestNameOf(FuseKind kind) noexcept;

// A small image of kind made in a folder of its own and mounted there while
// the object lives; needs root and the kind's tools. Error() tells why
// nothing was mounted. The volume is unmounted (and its loop device let go)
// when the object goes.
class FuseVolume {
public:
    explicit FuseVolume(FuseKind kind);
    ~FuseVolume();
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    [[nodiscard]] bool Mounted() const noexcept { return mounted_; }
    [[nodiscard]] const std::string& Error() const noexcept { return error_; }
    // The mounted volume's root.
    [[nodiscard]] const std::string& Path() const noexcept { return mountPoint_; }
    [[nodiscard]] std::string File(const std::string& name) const {
        return mountPoint_ + "/" + name;
    }

private:
    // Runs the program (found in the system's folders) with args; false with
    // error_ set when it cannot be run or fails. output receives what it printed.
    bool Run(const std::string& program, const std::vector<std::string>& args,
             std::string* output = nullptr);

    TempDir folder_;
    std::string mountPoint_;
    std::string loopDevice_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace testsupport
