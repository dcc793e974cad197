#!/usr/bin/env bash
# A short libFuzzer run over the SIP stack's message path, in its own clang build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${1:-4}
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLET_SANITIZE=address,undefined -DQUILLET_FUZZ=ON -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target sipstack_message_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work" "$BUILD"' EXIT
mkdir "$work/corpus"
cp sipstack/fuzz/corpus/* "$work/corpus/"
if ! ASAN_OPTIONS=detect_leaks=1 "$BUILD/bin/sipstack_message_fuzz" -max_total_time=40 -max_len=4096 -timeout=10 \
  "$work/corpus" >"$work/log" 2>&1; then
  tail -n 80 "$work/log"
  exit 1
fi
tail -n 2 "$work/log"
