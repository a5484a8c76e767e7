#pragma once

namespace platform {

// A process-wide point where tests stand in for the system: Current() is the
// installed implementation, or the built-in Default when none is. Each
// Interface has one such point.
template <typename Interface, typename Default> class Seam {
public:
    [[nodiscard]] static Interface& Current() {
        static Default builtIn;
        return installed_ != nullptr ? *installed_ : builtIn;
    }
    // Installs seam (not owned); nullptr goes back to the built-in one.
    static void Install(Interface* seam) noexcept { installed_ = seam; }

private:
    static inline Interface* installed_ = nullptr;
};

} // namespace platform
