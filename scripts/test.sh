#!/usr/bin/env bash
# Builds Quillet as CI does and runs every test:
#   1. the clang Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (build/), which also checks lock
#      contracts with clang's thread-safety analysis, and every CTest test in it;
#   2. the extra passes of scripts/test.d/: one shared GCC ThreadSanitizer build (build-tsan/) and one shared clang
#      libFuzzer build (build-fuzz/), each pass running its own tests or targets from them.
# The extra builds and the fuzzers run at a lower priority beside step 1, which leaves part of
# the machine idle (links, tests waiting on peers and real time); the ThreadSanitizer passes judge timing, so they
# run at normal priority, a few at a time, beside the CTest tests once their build is done (and, where the system
# refuses the real-time class that holds the real-time audio cases apart, once those are done).
# Every step runs even when an earlier one failed. Build and pass output goes to build/test-logs/. The console shows
# how far the main build has come, one line for each build, for the CTest tests and for each kind of pass, and each
# failure as soon as it is seen, with what its log says; a red run ends with the failures, first failure first, and
# every run with one line of counts. Exits non-zero when any step failed.
# Installs missing Debian packages first (as root; otherwise it says what to run).
# QUILLET_JOBS=<n>: jobs of the builds and of CTest (default: the number of processors).
# QUILLET_TEST_BUILD_DIR=<dir>: the main build's folder (default build); the extra builds go beside it (<dir>-tsan,
# <dir>-fuzz) and the logs into <dir>/test-logs.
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
echo "Test run with $JOBS jobs; the whole output of each step is in $LOGS/."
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

# --- What the console shows ---------------------------------------------------------------------------------------
failed_steps=()  # one line for each failed step, in the order they failed

ok_line() {  # ok_line <title> <seconds> [what]
  printf 'ok    %-40s %5ss%s\n' "$1" "$2" "${3:+  $3}"
}

# failed_step <title> <seconds> <what> <log>: the failure's line, kept for the closing list too.
failed_step() {
  printf 'FAIL  %-40s %5ss  %s  (log: %s)\n' "$1" "$2" "$3" "$4"
  failed_steps+=("$(printf '%-40s %s  (log: %s)' "$1" "$3" "$4")")
}

# excerpt <log>: what a failed step's log says about the failure: failed checks, sanitizer reports, compiler errors,
# the pass's own reason; the log's end when none of these is there.
excerpt() {
  local lines
  lines=$(grep -a -E -A4 ': Failure$|^FAILED: |: error: |==[0-9]+==ERROR: |WARNING: ThreadSanitizer|runtime error: |deadly signal|^run-pass\.sh: |^test\.sh: ' \
    "$1" | cut -c1-200 | head -n 20)
  [ -n "$lines" ] || lines=$(tail -n 20 "$1" | cut -c1-200)
  sed 's/^/      | /' <<<"$lines"
}

# gtest_counts <log>: "passed failed" summed over every GoogleTest run in the log.
gtest_counts() {
  awk '/^\[  PASSED  \] [0-9]+ test/ {p += $4} /^\[  FAILED  \] [0-9]+ test/ {f += $4} END {print p+0, f+0}' "$1"
}

builds_ok=0 builds_failed=0
# record_build <title> <status> <seconds> <log> [what is left undone when it failed]
record_build() {
  if [ "$2" -eq 0 ]; then
    builds_ok=$((builds_ok + 1))
    ok_line "$1" "$3"
  else
    builds_failed=$((builds_failed + 1))
    failed_step "$1" "$3" "the build failed${5:+; $5}" "$4"
    excerpt "$4"
  fi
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

# timed <name> <command...>: runs the command, leaving its status and seconds beside its log in $LOGS; a step that
# runs in the background is recorded once its status is there.
timed() {
  local name=$1 started=$SECONDS status
  shift
  "$@"
  status=$?
  echo "$((SECONDS - started))" >"$LOGS/$name.seconds"
  echo "$status" >"$LOGS/$name.status"
  return "$status"
}
ended() { [ -f "$LOGS/$1.status" ]; }
status_of() { cat "$LOGS/$1.status" 2>/dev/null || echo 1; }
seconds_of() { cat "$LOGS/$1.seconds" 2>/dev/null || echo 0; }

# --- The extra passes, found first so that their builds can start beside the main one ---------------------------
# Each pass file sets PASS_BUILD (tsan or fuzz) and PASS_TARGETS, may set PASS_TIME_LIMIT (seconds), and defines
# pass_run, which scripts/run-pass.sh runs.
passes=(scripts/test.d/${ONLY_PASSES:-*}.sh)
tsan_targets=() fuzz_targets=() tsan_passes=() fuzz_passes=()
declare -A pass_limit=() pass_kind=()
for pass in "${passes[@]}"; do
  [ -e "$pass" ] || continue
  read -r kind limit targets < <(
    unset PASS_BUILD PASS_TARGETS PASS_TIME_LIMIT
    # shellcheck disable=SC1090
    source "$pass"
    echo "${PASS_BUILD:-} ${PASS_TIME_LIMIT:-${QUILLET_PASS_TIME_LIMIT:-1200}} ${PASS_TARGETS[*]:-}"
  )
  pass_limit[$pass]=$limit
  pass_kind[$(basename "$pass" .sh)]=$kind
  case "$kind" in
    tsan) tsan_targets+=($targets) tsan_passes+=("$pass") ;;
    fuzz) fuzz_targets+=($targets) fuzz_passes+=("$pass") ;;
    *) failed_step "$(basename "$pass" .sh)" 0 "PASS_BUILD must be tsan or fuzz" "$pass" ;;
  esac
done

if [ -n "$ONLY_PASSES" ] && [ ${#tsan_passes[@]} -eq 0 ] && [ ${#fuzz_passes[@]} -eq 0 ]; then
  failed_step "passes $ONLY_PASSES" 0 "no pass matches QUILLET_PASSES" "scripts/test.d/"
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
fi

# The fuzz build, then every fuzz pass at once (each runs for a fixed time), in the background at a lower priority.
# A pass allows one input 60 s of the wall clock (-timeout=60): at the lowest priority beside the test run, a
# fuzzer can be kept waiting for more than ten seconds without hanging.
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
fi

# --- 1. The main build and its tests ---------------------------------------------------------------------------
# Built by clang, so that the same compile also checks lock contracts (-Wthread-safety as errors) over the whole
# tree, tests and benchmarks included; GCC builds the ThreadSanitizer tree.
build_main() {
  configure "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_SANITIZE=address,undefined \
    -DQUILLET_THREAD_SAFETY=ON && cmake --build "$BUILD" -j "$JOBS"
}
ctest_started=0
if [ -z "$ONLY_PASSES" ]; then
  started=$SECONDS
  progress_run "build (asan, ubsan, thread-safety)" "$LOGS/build.log" build_main
  status=$?
  record_build "build (asan, ubsan, thread-safety)" "$status" "$((SECONDS - started))" "$LOGS/build.log" \
    "$([ "$status" -ne 0 ] && echo "the CTest tests did not run")"
  [ "$status" -eq 0 ] && ctest_started=1
fi

# The CTest tests run in the background while the ThreadSanitizer passes start beside them (section 2).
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
    grep -a -A4 -E ': Failure$|==[0-9]+==ERROR: |runtime error: ' | cut -c1-200 | head -n 10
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
ctest_total=0 ctest_failed=0
record_ctest() {
  local status total nfail
  status=$(status_of ctest)
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  nfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$LOGS/ctest.log" | tail -n 1)
  total=${total:-0} nfail=${nfail:-0}
  if [ "$status" -ne 0 ] && [ "$nfail" -eq 0 ]; then nfail=1 total=$((total + 1)); fi
  ctest_total=$total ctest_failed=$nfail
  if [ "$status" -eq 0 ]; then
    ok_line "CTest" "$(seconds_of ctest)" "$total tests passed"
    return
  fi
  failed_step "CTest" "$(seconds_of ctest)" "$nfail of $total tests failed" "$LOGS/ctest.log"
  # Each failed test and what its checks said, short, so that a report that keeps only the console still tells why.
  ctest_failed_at_last | head -n 5 | while read -r name; do
    echo "      $name:"
    ctest_failure_lines "$name" | sed 's/^/      > /'
  done
  [ "$nfail" -le 5 ] || echo "      ... and $((nfail - 5)) more (the list is at the end of the log)"
}
if [ "$ctest_started" -eq 1 ]; then
  timed ctest run_ctest &
fi

# The real-time audio cases (label "realtime") judge what they hear. CTest starts them before any other test, two
# at a time, in the real-time scheduling class (testsupport/RealTimeLane.h), where nothing of the normal class
# holds them back: the ThreadSanitizer passes start beside them. Where the system refuses that class, the passes
# wait until those cases are done, so that they do not starve them.
realtime_lane=0
if chrt -r 1 true 2>/dev/null; then realtime_lane=1; fi
realtime_ids=
if [ "$ctest_started" -eq 1 ] && [ "$realtime_lane" -eq 0 ]; then
  realtime_ids=$(ctest --test-dir "$BUILD" -N -L realtime 2>/dev/null | sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p')
fi
realtime_done() {
  local want seen
  [ "$realtime_lane" -eq 0 ] || return 0
  [ "$ctest_started" -eq 1 ] && ! ended ctest || return 0
  want=$(wc -w <<<"$realtime_ids")
  [ "$want" -gt 0 ] || return 0
  seen=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#\([0-9]*\):.*/\1/p' "$LOGS/ctest.log" 2>/dev/null |
    grep -cxF -f <(tr ' ' '\n' <<<"$realtime_ids"))
  [ "$seen" -ge "$want" ]
}

# --- 2. The passes, and every step recorded as it ends ------------------------------------------------------------
# The ThreadSanitizer passes run a few at a time at normal priority beside the CTest tests (ThreadSanitizer slows a
# program down several times, and some passes judge timing); the fuzz passes run all at once after their build.
declare -A kind_title=([tsan]="ThreadSanitizer passes" [fuzz]="fuzz passes")
declare -A kind_total=([tsan]=${#tsan_passes[@]} [fuzz]=${#fuzz_passes[@]})
declare -A kind_done=([tsan]=0 [fuzz]=0) kind_ok=([tsan]=0 [fuzz]=0) kind_cases=([tsan]=0 [fuzz]=0)
declare -A kind_from=() kind_to=() kind_unrun=([tsan]=0 [fuzz]=0)  # the first pass's start, the last one's end

# kind_ended <kind>: once every pass of the kind is recorded, its one line (failed passes showed their own).
kind_ended() {
  local kind=$1 title=${kind_title[$1]} done=${kind_done[$1]} ok=${kind_ok[$1]} what
  [ "$done" -eq "${kind_total[$kind]}" ] || return 0
  [ "${kind_unrun[$kind]}" -eq "$done" ] && return 0  # their build failed, which said so
  what="$ok of $done passed"
  [ "$kind" = tsan ] && what+=", ${kind_cases[$kind]} test cases passed"
  if [ "$ok" -eq "$done" ]; then
    ok_line "$title" "$((kind_to[$kind] - kind_from[$kind]))" "$what"
  else
    printf 'FAIL  %-40s %5ss  %s  (the failed ones are above)\n' "$title" "$((kind_to[$kind] - kind_from[$kind]))" \
      "$what"
  fi
}

# record_pass <kind> <name>: a pass that ended.
record_pass() {
  local kind=$1 name=$2 status p f seconds end
  status=$(status_of "$name")
  seconds=$(seconds_of "$name")
  end=$(stat -c %Y "$LOGS/$name.status")
  if [ -z "${kind_from[$kind]:-}" ] || [ $((end - seconds)) -lt "${kind_from[$kind]}" ]; then
    kind_from[$kind]=$((end - seconds))
  fi
  if [ -z "${kind_to[$kind]:-}" ] || [ "$end" -gt "${kind_to[$kind]}" ]; then kind_to[$kind]=$end; fi
  read -r p f < <(gtest_counts "$LOGS/$name.log")
  kind_done[$kind]=$((kind_done[$kind] + 1))
  kind_cases[$kind]=$((kind_cases[$kind] + p))
  if [ "$status" -eq 0 ]; then
    kind_ok[$kind]=$((kind_ok[$kind] + 1))
    if [ "$kind" = tsan ]; then
      { grep -v "^$name " "$TSAN_TIMES" 2>/dev/null; echo "$name $seconds"; } >"$TSAN_TIMES.new"
      mv "$TSAN_TIMES.new" "$TSAN_TIMES"
    fi
  else
    failed_step "$name" "$seconds" \
      "$([ "$f" -gt 0 ] && echo "$f of $((p + f)) test cases failed" || echo "the pass failed")" "$LOGS/$name.log"
    excerpt "$LOGS/$name.log"
  fi
  kind_ended "$kind"
}

# unrun <kind>: the kind's passes, which did not run because their build failed.
unrun() {
  kind_unrun[$1]=${kind_total[$1]}
  kind_done[$1]=${kind_total[$1]}
}

# Beside the CTest tests a third as many as the jobs; once those are done, on a machine left to the passes, twice
# that. QUILLET_TSAN_PARALLEL holds for both.
TSAN_PARALLEL=${QUILLET_TSAN_PARALLEL:-$(((JOBS + 2) / 3))}
TSAN_PARALLEL_ALONE=${QUILLET_TSAN_PARALLEL:-$((2 * TSAN_PARALLEL))}
tsan_parallel() {
  if [ "$ctest_started" -eq 1 ] && ! ended ctest; then echo "$TSAN_PARALLEL"; else echo "$TSAN_PARALLEL_ALONE"; fi
}
# The ThreadSanitizer passes start longest first, by the times their last runs took (kept beside their build), so
# that a long one does not start last and end the run; a pass with no time yet starts first.
TSAN_TIMES=$TSAN_BUILD/pass-seconds.txt
if [ -f "$TSAN_TIMES" ] && [ ${#tsan_passes[@]} -gt 0 ]; then
  mapfile -t tsan_passes < <(
    for pass in "${tsan_passes[@]}"; do
      seconds=$(awk -v name="$(basename "$pass" .sh)" '$1 == name {print $2}' "$TSAN_TIMES")
      echo "${seconds:-999999} $pass"
    done | sort -s -k1,1nr | cut -d' ' -f2-
  )
fi
declare -A recorded=()
tsan_next=0 tsan_running=()
pending() {  # true while a step has yet to be recorded
  [ ${#tsan_passes[@]} -gt 0 ] && [ -z "${recorded[build-tsan]:-}" ] && return 0
  [ ${#fuzz_passes[@]} -gt 0 ] && [ -z "${recorded[build-fuzz]:-}" ] && return 0
  [ "$ctest_started" -eq 1 ] && [ -z "${recorded[ctest]:-}" ] && return 0
  [ "${kind_done[tsan]}" -lt "${kind_total[tsan]}" ] || [ "${kind_done[fuzz]}" -lt "${kind_total[fuzz]}" ]
}
while pending; do
  # The steps that ended since the last look, in the order they ended.
  for file in $(ls -tr "$LOGS"/*.status 2>/dev/null); do
    name=$(basename "$file" .status)
    [ -n "${recorded[$name]:-}" ] && continue
    recorded[$name]=1
    case "$name" in
      build-tsan)
        record_build "build (tsan)" "$(status_of "$name")" "$(seconds_of "$name")" "$LOGS/$name.log" \
          "its ${#tsan_passes[@]} ThreadSanitizer passes did not run"
        [ "$(status_of "$name")" -eq 0 ] || unrun tsan
        ;;
      build-fuzz)
        record_build "build (fuzz)" "$(status_of "$name")" "$(seconds_of "$name")" "$LOGS/$name.log" \
          "its ${#fuzz_passes[@]} fuzz passes did not run"
        [ "$(status_of "$name")" -eq 0 ] || unrun fuzz
        ;;
      ctest) record_ctest ;;
      *)
        case "${pass_kind[$name]:-}" in
          fuzz) record_pass fuzz "$name" ;;
          tsan)
            record_pass tsan "$name"
            still=()
            for r in "${tsan_running[@]}"; do [ "$r" = "$name" ] || still+=("$r"); done
            tsan_running=("${still[@]}")
            ;;
        esac
        ;;
    esac
  done
  # More ThreadSanitizer passes, once their build is done and the real-time cases have finished.
  if [ -n "${recorded[build-tsan]:-}" ] && [ "$(status_of build-tsan)" -eq 0 ] && realtime_done; then
    while [ "$tsan_next" -lt ${#tsan_passes[@]} ] && [ ${#tsan_running[@]} -lt "$(tsan_parallel)" ]; do
      pass=${tsan_passes[$tsan_next]}
      name=$(basename "$pass" .sh)
      tsan_next=$((tsan_next + 1))
      timed "$name" run_pass "$pass" "$TSAN_BUILD" "$LOGS/$name.log" &
      tsan_running+=("$name")
    done
  fi
  pending && sleep 2
done
wait

# --- Summary -----------------------------------------------------------------------------------------------------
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
if [ ${#failed_steps[@]} -gt 0 ]; then
  echo "Failed, first failure first:"
  printf '  %s\n' "${failed_steps[@]}"
fi
counts="builds $builds_ok of $((builds_ok + builds_failed))"
if [ "$ctest_started" -eq 1 ]; then
  counts+="; CTest tests $((ctest_total - ctest_failed)) of $ctest_total"
elif [ -z "$ONLY_PASSES" ]; then
  counts+="; CTest tests not run"
fi
for kind in tsan fuzz; do
  [ "${kind_total[$kind]}" -gt 0 ] || continue
  counts+="; ${kind_title[$kind]} ${kind_ok[$kind]} of ${kind_total[$kind]}"
  [ "$kind" = tsan ] && [ "${kind_cases[tsan]}" -gt 0 ] && counts+=" (${kind_cases[tsan]} test cases passed)"
  [ "${kind_unrun[$kind]}" -gt 0 ] && counts+=" (not run: their build failed)"
done
took="$((SECONDS / 60)) min $((SECONDS % 60)) s"
if [ ${#failed_steps[@]} -eq 0 ]; then
  echo "All passed in $took: $counts."
  exit 0
fi
echo "FAILED in $took: ${#failed_steps[@]} of the steps failed; passed: $counts."
exit 1
