#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

// The folder source shown again at the existing folder target (mount --bind)
// while the object lives; needs root. Error() tells why nothing was mounted.
class BindMount {
public:
    BindMount(const std::string& source, const std::string& target) : target_(target) {
        if (::geteuid() != 0) {
            error_ = "a bind mount needs root";
        } else if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = std::string("cannot bind-mount here: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~BindMount() {
        if (mounted_) {
            ::umount2(target_.c_str(), MNT_DETACH);
        }
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    [[nodiscard]] bool Mounted() const noexcept { return mounted_; }
    [[nodiscard]] const std::string& Error() const noexcept { return error_; }

private:
    std::string target_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace testsupport
