#!/usr/bin/env bash
# Sets up, builds and starts the dashboard in demonstration mode on port 7070.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vyr-dashboard
exec env MOCK=1 PORT="${PORT:-7070}" ./build/vyr-dashboard
