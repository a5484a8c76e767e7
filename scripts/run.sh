#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the editor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

# Without a display the editor says so in one line and ends.
exec build/release/app/vcaredit
