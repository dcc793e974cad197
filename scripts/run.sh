#!/usr/bin/env bash
# Builds Quillet (Release) and starts the program. The console shows one line per step (and how far the build has
# come); the whole output of each step is in build-release/logs/. QUILLET_JOBS=<n>: the build's jobs (default: the
# number of processors).
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/progress.sh
source scripts/progress.sh
BUILD=build-release
JOBS=${QUILLET_JOBS:-$(nproc)}
LOGS=$BUILD/logs
mkdir -p "$LOGS"
echo "Building Quillet (Release) in $BUILD/; the whole output of each step is in $LOGS/."

# run_step <title> <log> <command...>: one line when done; on failure the end of its log, and the script stops.
run_step() {
  local title=$1 log=$2 start=$SECONDS
  shift 2
  if progress_run "$title" "$log" "$@"; then
    printf 'ok    %-10s %5ss\n' "$title" "$((SECONDS - start))"
    return 0
  fi
  printf 'FAIL  %-10s %5ss  (log: %s)\n' "$title" "$((SECONDS - start))" "$log"
  tail -n 30 "$log" | sed 's/^/      | /'
  exit 1
}

run_step setup "$LOGS/setup.log" bash scripts/setup.sh
run_step configure "$LOGS/configure.log" \
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF
run_step build "$LOGS/build.log" cmake --build "$BUILD" -j "$JOBS"
# The program folder: the program with its libraries, the packed skin and the sounds beside it. Nothing else is
# needed for a first start: every setting starts from its built-in default.
for part in Quillet skins/default.skn NotificationSounds; do
  if [ ! -e "$BUILD/bin/$part" ]; then
    echo "FAIL  the build left no $BUILD/bin/$part (log: $LOGS/build.log)"
    exit 1
  fi
done
echo "Starting $BUILD/bin/Quillet"
exec "$BUILD/bin/Quillet" "$@"
