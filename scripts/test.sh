#!/usr/bin/env bash
# Builds Quillet as CI does and runs every test:
#   1. the clang Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (build/), which also checks lock
#      contracts with clang's thread-safety analysis, and every CTest test in it;
#   2. the extra passes of scripts/test.d/: one shared GCC ThreadSanitizer build (build-tsan/) and one shared clang
#      libFuzzer build (build-fuzz/), each pass running its own tests or targets from them.
# The extra builds and the fuzzers run at a lower priority beside step 1, which leaves part of
# the machine idle (links, tests waiting on peers and real time); the ThreadSanitizer passes judge timing, so they
# run at normal priority, a few at a time, beside the CTest tests once the real-time audio cases are done.
# Every step runs even when an earlier one failed. Build and pass output goes to build/test-logs/; the console shows
# one line per step, the failures, and one summary. Exits non-zero when any step failed.
# Installs missing Debian packages first (as root; otherwise it says what to run).
# QUILLET_PASSES=<pattern> runs only the passes of scripts/test.d/ whose names match (fuzz-ber, tsan-*, ...) and
# their builds, without step 1.
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/progress.sh
source scripts/progress.sh

JOBS=${QUILLET_JOBS:-$(nproc)}
BUILD=${QUILLET_TEST_BUILD_DIR:-build}
TSAN_BUILD=${BUILD}-tsan
FUZZ_BUILD=${BUILD}-fuzz
LOGS=$BUILD/test-logs
ONLY_PASSES=${QUILLET_PASSES:-}
mkdir -p "$LOGS"
rm -f "$LOGS"/*.log "$LOGS"/*.seconds "$LOGS"/*.status
echo "Test run: one line per step below; the whole output of each step is in $LOGS/."
if ! bash scripts/setup.sh >"$LOGS/setup.log" 2>&1; then
  echo "FAIL  setup  (log: $LOGS/setup.log)"
  tail -n 30 "$LOGS/setup.log" | sed 's/^/      | /'
  exit 1
fi

# intercept_tls_get_addr=0: this compiler's leak checker guesses the bounds of a loaded library's thread-local
# block from the word before it, and when the block happens to start 16 bytes into a page it reads garbage and
# crashes at exit ("Tracer caught signal 11") in any test that loaded and unloaded one of our libraries. Without
# the guess, such blocks are not scanned for pointers: a leak can only be reported more, never hidden.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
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

# step <name> <log> <command...>: runs a build step, showing how far it has come, and records it.
step() {
  local name=$1 log=$2 start status
  shift 2
  start=$SECONDS
  progress_run "$name" "$log" "$@"
  status=$?
  record "$name" "$status" "$((status == 0 ? 1 : 0))" "$((status == 0 ? 0 : 1))" "$((SECONDS - start))" "$log"
  return "$status"
}

# configure <dir> <cmake args...>. CMake cannot switch a build folder to another compiler in place, so a folder
# configured with another compiler than the one asked for (-DCMAKE_CXX_COMPILER=, or $CXX) starts afresh.
configure() {
  local dir=$1 arg want="${CXX:-}" had
  shift
  for arg in "$@"; do
    case "$arg" in -DCMAKE_CXX_COMPILER=*) want=${arg#-DCMAKE_CXX_COMPILER=} ;; esac
  done
  had=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null)
  if [ -n "$want" ] && [ -n "$had" ] &&
    [ "$(readlink -f "$(command -v "$had")")" != "$(readlink -f "$(command -v "$want")")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
}

# --- The extra passes, found first so that their builds can start beside the main one ---------------------------
# Each pass file sets PASS_BUILD (tsan or fuzz) and PASS_TARGETS, may set PASS_TIME_LIMIT (seconds), and defines
# pass_run, which scripts/run-pass.sh runs.
passes=(scripts/test.d/${ONLY_PASSES:-*}.sh)
tsan_targets=() fuzz_targets=() tsan_passes=() fuzz_passes=()
declare -A pass_limit=()
for pass in "${passes[@]}"; do
  [ -e "$pass" ] || continue
  read -r kind limit targets < <(
    unset PASS_BUILD PASS_TARGETS PASS_TIME_LIMIT
    # shellcheck disable=SC1090
    source "$pass"
    echo "${PASS_BUILD:-} ${PASS_TIME_LIMIT:-${QUILLET_PASS_TIME_LIMIT:-1200}} ${PASS_TARGETS[*]:-}"
  )
  pass_limit[$pass]=$limit
  case "$kind" in
    tsan) tsan_targets+=($targets) tsan_passes+=("$pass") ;;
    fuzz) fuzz_targets+=($targets) fuzz_passes+=("$pass") ;;
    *) record "$(basename "$pass" .sh)" 1 0 1 0 "$pass (PASS_BUILD must be tsan or fuzz)" ;;
  esac
done

if [ -n "$ONLY_PASSES" ] && [ ${#tsan_passes[@]} -eq 0 ] && [ ${#fuzz_passes[@]} -eq 0 ]; then
  record "passes $ONLY_PASSES" 1 0 1 0 "scripts/test.d/ (no pass matches QUILLET_PASSES)"
fi

# run_pass <file> <build dir> <log>: runs the pass (scripts/run-pass.sh: it fails at its first failing command)
# within its time limit; at the limit the pass and every process it started are stopped, and the pass fails.
run_pass() {
  local pass=$1 dir=$2 log=$3 limit=${pass_limit[$1]} status
  timeout --kill-after=30 "$limit" bash scripts/run-pass.sh "$pass" "$dir" </dev/null >"$log" 2>&1
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then echo "test.sh: the pass ran out of its ${limit} s" >>"$log"; fi
  return "$status"
}

# timed <name> <command...>: runs the command, leaving its status and seconds beside its log in $LOGS; for steps that
# run in the background and are recorded later.
timed() {
  local name=$1 started=$SECONDS status
  shift
  "$@"
  status=$?
  echo "$((SECONDS - started))" >"$LOGS/$name.seconds"
  echo "$status" >"$LOGS/$name.status"
  return "$status"
}

# recorded <name> <log> [gtest|<title>]: records a step that timed() ran, with its GoogleTest counts when asked.
recorded() {
  local name=$1 log=$2 status p f
  status=$(cat "$LOGS/$name.status" 2>/dev/null || echo 1)
  if [ "${3:-gtest}" = gtest ]; then
    read -r p f < <(gtest_counts "$log")
    [ "$status" -eq 0 ] && [ "$p" -eq 0 ] && p=1
  else
    p=$((status == 0)) f=$((status != 0))
  fi
  record "$([ "${3:-gtest}" = gtest ] && echo "$name" || echo "$3")" "$status" "$p" "$f" \
    "$(cat "$LOGS/$name.seconds" 2>/dev/null || echo 0)" "$log"
}

# The ThreadSanitizer build, in the background at a lower priority.
build_tsan() {
  configure "$TSAN_BUILD" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUILLET_SANITIZE=thread \
    -DQUILLET_BUILD_BENCH=OFF &&
    cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${tsan_targets[@]}"
}
if [ ${#tsan_targets[@]} -gt 0 ]; then
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    timed build-tsan build_tsan >"$LOGS/build-tsan.log" 2>&1
  ) &
  tsan_pid=$!
fi

# The fuzz build, then every fuzz pass at once (each runs for a fixed time), in the background at a lower priority.
build_fuzz() {
  CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DQUILLET_SANITIZE=address,undefined -DQUILLET_FUZZ=ON \
    -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF &&
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target "${fuzz_targets[@]}"
}
if [ ${#fuzz_passes[@]} -gt 0 ]; then
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    timed build-fuzz build_fuzz >"$LOGS/build-fuzz.log" 2>&1 || exit 1
    for pass in "${fuzz_passes[@]}"; do
      name=$(basename "$pass" .sh)
      timed "$name" run_pass "$pass" "$FUZZ_BUILD" "$LOGS/$name.log" &
    done
    wait
  ) &
  fuzz_pid=$!
fi

# --- 1. The main build and its tests ---------------------------------------------------------------------------
# Built by clang, so that the same compile also checks lock contracts (-Wthread-safety as errors) over the whole
# tree, tests and benchmarks included; GCC builds the ThreadSanitizer tree.
build_main() {
  configure "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_SANITIZE=address,undefined \
    -DQUILLET_THREAD_SAFETY=ON && cmake --build "$BUILD" -j "$JOBS"
}
main_ok=0
if [ -n "$ONLY_PASSES" ]; then
  main_ok=1  # only the passes asked for
else
  step "build (asan, ubsan, thread-safety)" "$LOGS/build.log" build_main || main_ok=1
fi

# The CTest tests run in the background while the ThreadSanitizer passes start beside them (section 2); they are
# recorded when both are done.
# A test that fails runs once more: the integration tests share a loaded machine with real peers, and one late
# packet should not sink a run. A test that passed only on its second try is named in the summary with what its
# first try said, so that it is looked into; one that fails twice fails the run.
run_ctest() {
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L 'unit|integration|ui|bench' --repeat until-pass:2 \
    >"$LOGS/ctest.log" 2>&1
}
# What the checks of `name`'s first failed try said, short.
ctest_failure_lines() {
  awk -v name="$1" '
    grabbing && (/Test +#[0-9]+: / || /^ *Start +[0-9]+: /) { exit }
    grabbing { print }
    index($0, ": " name " ") && /\*\*\*/ { grabbing = 1 }' "$LOGS/ctest.log" |
    grep -a -A4 -E ': Failure$' | cut -c1-200 | head -n 10
}
# The tests that failed at last, one per line.
ctest_failed_at_last() {
  sed -n '/The following tests FAILED/,$p' "$LOGS/ctest.log" | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p'
}
# The tests whose first try failed and whose second passed, one per line.
ctest_second_tries() {
  local failed_at_last
  failed_at_last=$(ctest_failed_at_last)
  grep -a -E 'Test +#[0-9]+: [^ ]+ .*\*\*\*' "$LOGS/ctest.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' |
    sort -u | while read -r name; do
      grep -qxF "$name" <<<"$failed_at_last" || echo "$name"
    done
}
record_ctest() {
  local status total nfail
  status=$(cat "$LOGS/ctest.status" 2>/dev/null || echo 1)
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  nfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  total=${total:-0} nfail=${nfail:-0}
  if [ "$status" -ne 0 ] && [ "$nfail" -eq 0 ]; then nfail=1 total=$((total + 1)); fi
  names+=("ctest") results+=("$status") passed+=("$((total - nfail))") failed+=("$nfail") \
    seconds+=("$(cat "$LOGS/ctest.seconds" 2>/dev/null || echo 0)")
  if [ "$status" -eq 0 ]; then
    printf 'ok    %-34s %5ss  %s passed\n' "ctest" "${seconds[-1]}" "$((total - nfail))"
  else
    printf 'FAIL  %-34s %5ss  %s passed, %s failed  (log: %s)\n' "ctest" "${seconds[-1]}" "$((total - nfail))" \
      "$nfail" "$LOGS/ctest.log"
    sed -n '/The following tests FAILED/,$p' "$LOGS/ctest.log" | sed 's/^/      | /'
    # What each failed check said, short, so that a report that keeps only this summary still tells why.
    ctest_failed_at_last | head -n 5 | while read -r name; do
      echo "      $name:"
      ctest_failure_lines "$name" | sed 's/^/      > /'
    done
  fi
}
if [ "$main_ok" -eq 0 ]; then
  timed ctest run_ctest &
  ctest_pid=$!
fi

# --- 2. The ThreadSanitizer passes, a few at a time, beside the CTest tests -------------------------------------
# ThreadSanitizer slows a program down several times, and some passes judge timing, so they run at normal priority
# and only a few at once.
tsan_ok=1
if [ -n "${tsan_pid:-}" ]; then
  wait "$tsan_pid"
  recorded build-tsan "$LOGS/build-tsan.log" "build (tsan)"
  [ "$(cat "$LOGS/build-tsan.status" 2>/dev/null)" = 0 ] && tsan_ok=0
fi

# The real-time audio cases (label "realtime") judge what they hear; they run first among the CTest tests, and the
# passes start once they are done.
wait_realtime() {
  local ids want done
  [ -n "${ctest_pid:-}" ] || return 0
  ids=$(ctest --test-dir "$BUILD" -N -L realtime 2>/dev/null | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p')
  want=$(wc -w <<<"$ids")
  [ "$want" -gt 0 ] || return 0
  while kill -0 "$ctest_pid" 2>/dev/null; do
    done=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#\([0-9]*\):.*/\1/p' "$LOGS/ctest.log" 2>/dev/null |
      grep -cxF -f <(tr ' ' '\n' <<<"$ids"))
    [ "$done" -ge "$want" ] && return 0
    sleep 2
  done
}
[ "$tsan_ok" -eq 0 ] && wait_realtime

declare -A pass_pids=()
pass_finished() {  # pass_finished <name>: waits for the pass and records it
  wait "${pass_pids[$1]}"
  unset "pass_pids[$1]"
  recorded "$1" "$LOGS/$1.log" gtest
}
TSAN_PARALLEL=${QUILLET_TSAN_PARALLEL:-$(((JOBS + 2) / 3))}
running=()
for pass in "${tsan_passes[@]}"; do
  name=$(basename "$pass" .sh)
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
  timed "$name" run_pass "$pass" "$TSAN_BUILD" "$LOGS/$name.log" &
  pass_pids[$name]=$!
  running+=("$name")
done
for r in "${running[@]}"; do pass_finished "$r"; done
if [ -n "${ctest_pid:-}" ]; then
  wait "$ctest_pid"
  record_ctest
fi

# --- 3. The fuzz build and its passes, started at the beginning -------------------------------------------------
if [ -n "${fuzz_pid:-}" ]; then
  wait "$fuzz_pid"
  recorded build-fuzz "$LOGS/build-fuzz.log" "build (fuzz)"
  for pass in "${fuzz_passes[@]}"; do
    name=$(basename "$pass" .sh)
    if [ "$(cat "$LOGS/build-fuzz.status" 2>/dev/null)" != 0 ]; then
      record "$name" 1 0 1 0 "$LOGS/build-fuzz.log"
    else
      recorded "$name" "$LOGS/$name.log" gtest
    fi
  done
fi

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
if [ -f "$LOGS/ctest.log" ]; then
  second_tries=$(ctest_second_tries)
  if [ -n "$second_tries" ]; then
    echo "Passed only on a second try (look into these; their first tries are in $LOGS/ctest.log):"
    while read -r name; do
      echo "  $name"
      ctest_failure_lines "$name" | sed 's/^/      > /'
    done <<<"$second_tries"
  fi
fi
echo "Summary: $all_passed passed, $all_failed failed"
exit "$any_failed"
