#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Named mutexes as the single-instance guard needs them: a name exists while a
// live process holds a handle to it. Names are per user; the kernel lets go of
// a dead process's handles, kill -9 included.
using HANDLE = void*;

inline constexpr std::uint32_t MUTEX_ALL_ACCESS = 0x001F0001u;

// A handle when a mutex of that name exists and may be opened with the access
// asked for, otherwise nullptr.
[[nodiscard]] HANDLE OpenMutexA(std::uint32_t desiredAccess, bool inheritHandle,
                                const std::string& name);
// Creates the mutex (or joins an existing one); nullptr when that fails. The
// initial owner and security attributes have no meaning here and must be
// false and null.
HANDLE CreateMutexA(const void* securityAttributes, bool initialOwner, const std::string& name);
bool CloseHandle(HANDLE handle);

// The folder that holds the mutexes' lock files: $XDG_RUNTIME_DIR/vcaredit,
// or $XDG_CONFIG_HOME/vcaredit (default ~/.config/vcaredit) where no runtime
// folder is set. Both belong to the user alone.
[[nodiscard]] std::string MutexFolder();

} // namespace platform
