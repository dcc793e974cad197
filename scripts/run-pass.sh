#!/usr/bin/env bash
# Runs one pass of scripts/test.d/ for scripts/test.sh: run-pass.sh <pass file> <build dir>.
# The pass's pass_run runs with errexit: the first command that fails ends the pass, failed, and says which it was
# (a command whose failure the pass means to go on from is written `command || status=1`). The pass finds its
# programs in "$BUILD_DIR/bin/" and has a scratch folder of its own in $PASS_TMP, removed afterwards.
set -uo pipefail
pass=$1
BUILD_DIR=$2

# pass_cases <test program> [<regex of cases to leave out>]: the program's GoogleTest cases, one "Suite.Case" a
# line. Fails, saying why, when the listing fails or finds no case, so that a pass never passes by running nothing.
pass_cases() {
  local program=$1 leave_out=${2:-} listing cases
  if ! listing=$("$program" --gtest_list_tests); then
    echo "run-pass.sh: $program could not list its cases" >&2
    return 1
  fi
  cases=$(awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}' <<<"$listing")
  if [ -n "$leave_out" ]; then cases=$(grep -Ev -- "$leave_out" <<<"$cases" || true); fi
  if [ -z "$cases" ]; then
    echo "run-pass.sh: $program lists no case to run" >&2
    return 1
  fi
  echo "$cases"
}

unset PASS_BUILD PASS_TARGETS
# shellcheck disable=SC1090
source "$pass" || {
  echo "run-pass.sh: $pass could not be read" >&2
  exit 1
}
if ! declare -F pass_run >/dev/null; then
  echo "run-pass.sh: $pass defines no pass_run" >&2
  exit 1
fi
PASS_TMP=$(mktemp -d)
trap 'rm -rf "$PASS_TMP"' EXIT
set -eE
# Said once, for the pass's own command (not again for what failed inside a command substitution).
trap 'run_pass_status=$?; [ "$BASH_SUBSHELL" -ne 0 ] ||
  echo "run-pass.sh: the pass stopped: \"$BASH_COMMAND\" failed (status $run_pass_status)" >&2' ERR
pass_run
