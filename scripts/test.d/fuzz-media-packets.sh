#!/usr/bin/env bash
# A short libFuzzer run over what the voice engine reads from the network, built with clang in its own folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${1:-4}
DIR=build-fuzz-media
trap 'rm -rf "$DIR"' EXIT

CC=clang CXX=clang++ cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF -DQUILLET_FUZZ=ON \
  -DQUILLET_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$DIR" -j "$JOBS" --target media_packet_fuzz

mkdir -p "$DIR/corpus"
cp voiceengine/fuzz/seeds/* "$DIR/corpus/"
"$DIR/bin/media_packet_fuzz" -max_total_time=30 -max_len=1500 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$DIR/corpus" 2>&1 | grep -v '^notification: '
# (the speex decoder reports each malformed frame on stderr; those lines are expected under fuzzing)
