// Writes the window tests' save for a test that drives the editor as a
// process of its own: save_fixture FILE [SEED] writes the save of that seed
// (0 unless given) and prints the amounts of its four slots, one a line.
#include "windowsaves.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: save_fixture FILE [SEED]\n");
        return 2;
    }
    const int seed = argc == 3 ? std::atoi(argv[2]) : 0;
    if (seed < 0 || seed > 255) {
        std::fprintf(stderr, "save_fixture: the seed lies from 0 to 255\n");
        return 2;
    }
    try {
        testsupport::WriteBytes(argv[1], testsupport::SaveBytes(static_cast<std::uint8_t>(seed)));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "save_fixture: %s\n", failure.what());
        return 1;
    }
    for (const std::int32_t amount : testsupport::kMoney) {
        std::printf("%d\n", amount + seed);
    }
    return 0;
}
