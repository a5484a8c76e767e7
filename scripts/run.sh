#!/usr/bin/env bash
# Sets up, builds the release configuration and starts the editor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release

if [ -x build/release/app/vcaredit ]; then
  exec build/release/app/vcaredit
fi
echo "vcaredit's libraries are built; the editor window is not part of this version yet, so there is nothing to start."
