#!/usr/bin/env bash
# A short libFuzzer run over the property-list text parser, built with clang in its own folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${1:-4}
DIR=build-fuzz
trap 'rm -rf "$DIR"' EXIT

CC=clang CXX=clang++ cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF -DQUILLET_FUZZ=ON \
  -DQUILLET_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$DIR" -j "$JOBS" --target property_list_fuzz

mkdir -p "$DIR/corpus"
cp base/props/fuzz/seeds/* "$DIR/corpus/"
"$DIR/bin/property_list_fuzz" -max_total_time=30 -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$DIR/corpus"
