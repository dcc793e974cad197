#!/usr/bin/env bash
# Builds Quillet (Release) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
cmake --build build-release -j "$(nproc)"
if [ -x build-release/bin/Quillet ]; then
  exec build-release/bin/Quillet "$@"
fi
echo "Built the libraries in build-release/bin; the Quillet program is not part of this build yet."
