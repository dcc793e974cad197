#!/usr/bin/env bash
# Builds Quillet as CI does and runs every test:
#   1. the Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (build/) and every CTest test in it;
#   2. the extra passes of scripts/test.d/: one shared ThreadSanitizer build (build-tsan/) and one shared clang
#      libFuzzer build (build-fuzz/), each pass running its own tests or targets from them.
# Every step runs even when an earlier one failed. Build and pass output goes to build/test-logs/; the console shows
# one line per step, the failures, and one summary. Exits non-zero when any step failed.
# Installs missing Debian packages first (as root; otherwise it says what to run).
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

JOBS=${QUILLET_JOBS:-$(nproc)}
BUILD=${QUILLET_TEST_BUILD_DIR:-build}
TSAN_BUILD=${BUILD}-tsan
FUZZ_BUILD=${BUILD}-fuzz
LOGS=$BUILD/test-logs
mkdir -p "$LOGS"
rm -f "$LOGS"/*.log "$LOGS"/*.seconds "$LOGS"/*.status

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

names=() results=() passed=() failed=() seconds=()

# record <name> <status> <passed> <failed> <seconds> <log>: one console line per step; a failure shows its log's end.
record() {
  local name=$1 status=$2 p=$3 f=$4 s=$5 log=$6
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  names+=("$name") results+=("$status") passed+=("$p") failed+=("$f") seconds+=("$s")
  if [ "$status" -eq 0 ]; then
    printf 'ok    %-34s %5ss  %s passed\n' "$name" "$s" "$p"
  else
    printf 'FAIL  %-34s %5ss  %s passed, %s failed  (log: %s)\n' "$name" "$s" "$p" "$f" "$log"
    tail -n 40 "$log" | sed 's/^/      | /'
  fi
}

# gtest_counts <log>: "passed failed" summed over every GoogleTest run in the log.
gtest_counts() {
  awk '/^\[  PASSED  \] [0-9]+ test/ {p += $4} /^\[  FAILED  \] [0-9]+ test/ {f += $4} END {print p+0, f+0}' "$1"
}

# step <name> <log> <command...>: runs a build step, records it.
step() {
  local name=$1 log=$2 start status
  shift 2
  start=$SECONDS
  "$@" >"$log" 2>&1
  status=$?
  record "$name" "$status" "$((status == 0 ? 1 : 0))" "$((status == 0 ? 0 : 1))" "$((SECONDS - start))" "$log"
  return "$status"
}

configure() {  # configure <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
}

# --- 1. The main build and its tests ---------------------------------------------------------------------------
build_main() {
  configure "$BUILD" -DQUILLET_SANITIZE=address,undefined && cmake --build "$BUILD" -j "$JOBS"
}
main_ok=0
step "build (asan, ubsan)" "$LOGS/build.log" build_main || main_ok=1

if [ "$main_ok" -eq 0 ]; then
  start=$SECONDS
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L 'unit|integration|ui' >"$LOGS/ctest.log" 2>&1
  status=$?
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  nfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  total=${total:-0} nfail=${nfail:-0}
  names+=("ctest") results+=("$status") passed+=("$((total - nfail))") failed+=("$nfail") \
    seconds+=("$((SECONDS - start))")
  if [ "$status" -eq 0 ]; then
    printf 'ok    %-34s %5ss  %s passed\n' "ctest" "${seconds[-1]}" "$((total - nfail))"
  else
    [ "$nfail" -gt 0 ] || { nfail=1; failed[-1]=1; }
    printf 'FAIL  %-34s %5ss  %s passed, %s failed  (log: %s)\n' "ctest" "${seconds[-1]}" "$((total - nfail))" \
      "$nfail" "$LOGS/ctest.log"
    sed -n '/The following tests FAILED/,$p' "$LOGS/ctest.log" | sed 's/^/      | /'
  fi
fi

# --- 2. The extra passes -----------------------------------------------------------------------------------------
# Each pass file sets PASS_BUILD (tsan or fuzz) and PASS_TARGETS, and defines pass_run.
passes=(scripts/test.d/*.sh)
tsan_targets=() fuzz_targets=()
for pass in "${passes[@]}"; do
  [ -e "$pass" ] || continue
  read -r kind targets < <(
    unset PASS_BUILD PASS_TARGETS
    # shellcheck disable=SC1090
    source "$pass"
    echo "${PASS_BUILD:-} ${PASS_TARGETS[*]:-}"
  )
  case "$kind" in
    tsan) tsan_targets+=($targets) ;;
    fuzz) fuzz_targets+=($targets) ;;
    *) record "$(basename "$pass" .sh)" 1 0 1 0 "$pass (PASS_BUILD must be tsan or fuzz)" ;;
  esac
done

# Both extra builds compile side by side; each is logged on its own.
tsan_ok=1 fuzz_ok=1
if [ ${#tsan_targets[@]} -gt 0 ]; then
  ( configure "$TSAN_BUILD" -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF &&
    cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${tsan_targets[@]}" ) >"$LOGS/build-tsan.log" 2>&1 &
  tsan_pid=$!
fi
if [ ${#fuzz_targets[@]} -gt 0 ]; then
  ( CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DQUILLET_SANITIZE=address,undefined -DQUILLET_FUZZ=ON \
      -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF &&
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target "${fuzz_targets[@]}" ) >"$LOGS/build-fuzz.log" 2>&1 &
  fuzz_pid=$!
fi
start=$SECONDS
if [ -n "${tsan_pid:-}" ]; then
  wait "$tsan_pid"
  status=$?
  record "build (tsan)" "$status" "$((status == 0))" "$((status != 0))" "$((SECONDS - start))" "$LOGS/build-tsan.log"
  [ "$status" -eq 0 ] && tsan_ok=0
fi
if [ -n "${fuzz_pid:-}" ]; then
  wait "$fuzz_pid"
  status=$?
  record "build (fuzz)" "$status" "$((status == 0))" "$((status != 0))" "$((SECONDS - start))" "$LOGS/build-fuzz.log"
  [ "$status" -eq 0 ] && fuzz_ok=0
fi

# run_pass <file> <build dir> <log>: runs the pass's pass_run in a subshell with a scratch folder of its own.
run_pass() {
  local pass=$1 dir=$2 log=$3
  (
    set -o pipefail
    # shellcheck disable=SC1090
    source "$pass"
    BUILD_DIR=$dir
    PASS_TMP=$(mktemp -d)
    trap 'rm -rf "$PASS_TMP"' EXIT
    pass_run
  ) >"$log" 2>&1
}

# The passes run in the background, each writing its status and seconds beside its log; pass_finished records one.
declare -A pass_pids=()
launch_pass() {  # launch_pass <file> <build dir>
  local pass=$1 dir=$2 name
  name=$(basename "$pass" .sh)
  {
    started=$SECONDS
    run_pass "$pass" "$dir" "$LOGS/$name.log"
    status=$?
    echo "$((SECONDS - started))" >"$LOGS/$name.seconds"
    echo "$status" >"$LOGS/$name.status"
    exit "$status"
  } &
  pass_pids[$name]=$!
}
pass_finished() {  # pass_finished <name>: waits for the pass and records it
  local name=$1 status p f
  wait "${pass_pids[$name]}"
  status=$(cat "$LOGS/$name.status" 2>/dev/null || echo 1)
  unset "pass_pids[$name]"
  read -r p f < <(gtest_counts "$LOGS/$name.log")
  [ "$status" -eq 0 ] && [ "$p" -eq 0 ] && p=1
  record "$name" "$status" "$p" "$f" "$(cat "$LOGS/$name.seconds" 2>/dev/null || echo 0)" "$LOGS/$name.log"
}
pass_kind() { (unset PASS_BUILD; source "$1"; echo "${PASS_BUILD:-}"); }

# ThreadSanitizer passes first, a few at a time (ThreadSanitizer slows a program down several times, and some passes
# judge timing, so they get a share of the machine each); then the fuzzers, which run for a fixed time each, all at
# once.
TSAN_PARALLEL=${QUILLET_TSAN_PARALLEL:-$(((JOBS + 1) / 2))}
running=()
for pass in "${passes[@]}"; do
  name=$(basename "$pass" .sh)
  [ "$(pass_kind "$pass")" = tsan ] || continue
  if [ "$tsan_ok" -ne 0 ]; then
    record "$name" 1 0 1 0 "$LOGS/build-tsan.log"
    continue
  fi
  while [ "${#running[@]}" -ge "$TSAN_PARALLEL" ]; do
    pids=()
    for r in "${running[@]}"; do pids+=("${pass_pids[$r]}"); done
    wait -n "${pids[@]}"
    still=()
    for r in "${running[@]}"; do
      if kill -0 "${pass_pids[$r]}" 2>/dev/null; then still+=("$r"); else pass_finished "$r"; fi
    done
    running=("${still[@]}")
  done
  launch_pass "$pass" "$TSAN_BUILD"
  running+=("$name")
done
for r in "${running[@]}"; do pass_finished "$r"; done

fuzzing=()
for pass in "${passes[@]}"; do
  name=$(basename "$pass" .sh)
  [ "$(pass_kind "$pass")" = fuzz ] || continue
  if [ "$fuzz_ok" -ne 0 ]; then
    record "$name" 1 0 1 0 "$LOGS/build-fuzz.log"
    continue
  fi
  launch_pass "$pass" "$FUZZ_BUILD"
  fuzzing+=("$name")
done
for name in "${fuzzing[@]}"; do pass_finished "$name"; done

# --- Summary -----------------------------------------------------------------------------------------------------
echo
echo "Steps:"
all_passed=0 all_failed=0 any_failed=0
for i in "${!names[@]}"; do
  mark=ok
  if [ "${results[$i]}" -ne 0 ]; then
    mark=FAIL
    any_failed=1
  fi
  printf '  %-4s %-34s %5s passed %5s failed %6ss\n' "$mark" "${names[$i]}" "${passed[$i]}" "${failed[$i]}" \
    "${seconds[$i]}"
  all_passed=$((all_passed + passed[i]))
  all_failed=$((all_failed + failed[i]))
done
echo "Summary: $all_passed passed, $all_failed failed"
exit "$any_failed"
