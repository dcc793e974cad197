#!/usr/bin/env bash
# A short libFuzzer run over the BER, ROSE and CSTA decoders, in a clang build of its own (build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${1:-4}
BUILD_DIR=build-fuzz
rm -rf "$BUILD_DIR"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLET_SANITIZE=address,undefined -DQUILLET_FUZZ=ON -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF \
  > "$BUILD_DIR.log" 2>&1 || { cat "$BUILD_DIR.log"; exit 1; }
cmake --build "$BUILD_DIR" -j "$JOBS" --target ber_fuzz >> "$BUILD_DIR.log" 2>&1 || { cat "$BUILD_DIR.log"; exit 1; }
mkdir -p "$BUILD_DIR/corpus"
# Seeds: an operation-99 invoke and a delivered event report inside an invoke.
printf '\x00\xa1\x0b\x02\x01\x05\x02\x01\x63\x04\x03abc' > "$BUILD_DIR/corpus/invoke"
printf '\x00\xa1\x1c\x02\x01\x01\x02\x01\x15\x30\x14\x55\x01r\x80\x01\x04\x30\x0c\x6b\x03\x82\x01\x01\x63\x05\x80\x03123' \
  > "$BUILD_DIR/corpus/event"
status=0
"$BUILD_DIR/bin/ber_fuzz" -max_total_time=45 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  "$BUILD_DIR/corpus" > "$BUILD_DIR/fuzz.log" 2>&1 || status=$?
tail -n 8 "$BUILD_DIR/fuzz.log"
[ "$status" -eq 0 ] || cat "$BUILD_DIR/fuzz.log" | tail -n 60
rm -rf "$BUILD_DIR" "$BUILD_DIR.log"
exit "$status"
