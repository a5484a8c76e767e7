// Reads or writes one registry value from a process of its own, so that tests
// can see what really reached the store.
//
//   registry_probe write ROOT KEY NAME int|text VALUE
//   registry_probe read ROOT KEY NAME int|text      prints the value
//
// ROOT is HKCU or HKLM. Exit codes: 0 done, 1 the key did not open, 2 a
// registry error (its text on stderr), 64 wrong usage.

#include "registry.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string_view>

namespace {

constexpr int kUsage = 64;

int Run(int argc, char** argv) {
    if (argc < 6) {
        return kUsage;
    }
    const std::string_view command = argv[1];
    const std::string_view root = argv[2];
    const std::string_view type = argv[5];
    const bool writing = command == "write";
    if ((!writing && command != "read") || (writing ? argc != 7 : argc != 6) ||
        (root != "HKCU" && root != "HKLM") || (type != "int" && type != "text")) {
        return kUsage;
    }

    platform::TRegistry registry;
    registry.SetRootKey(root == "HKLM" ? platform::HKEY_LOCAL_MACHINE
                                       : platform::HKEY_CURRENT_USER);
    if (!registry.OpenKey(argv[3], writing)) {
        return 1;
    }
    const std::string_view name = argv[4];
    if (!writing) {
        if (type == "int") {
            std::cout << registry.ReadInteger(name);
        } else {
            std::cout << registry.ReadString(name);
        }
        return std::cout.flush() ? 0 : kUsage;
    }
    const std::string_view value = argv[6];
    if (type == "text") {
        registry.WriteString(name, value);
        return 0;
    }
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) {
        return kUsage;
    }
    registry.WriteInteger(name, number);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const platform::ERegistryException& failure) {
        std::cerr << failure.Message() << '\n';
        return 2;
    }
}
