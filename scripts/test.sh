#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite headless: once in a debug
# build with warnings as errors and the linters, once under AddressSanitizer
# and UndefinedBehaviorSanitizer. Ninja builds and ctest tests with every
# processor of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

for preset in dev asan; do
  echo "=== $preset build ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --parallel "$(nproc)"
done
echo "All tests passed in both builds."
