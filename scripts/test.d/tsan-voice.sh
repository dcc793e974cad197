#!/usr/bin/env bash
# ThreadSanitizer pass over the voice engine: its control, audio-clock and network threads, with the
# tests that drive all three (touch tones, conference, recordings). Own build folder, removed again.
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${1:-4}
DIR=build-tsan-voice
trap 'rm -rf "$DIR"' EXIT

cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target voiceengine_media_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$DIR/bin/voiceengine_media_tests" \
  --gtest_filter='Dtmf.*:Conference.*:Recording.*:MediaPath.LossIsConcealedAndReported:EngineControl.*'
