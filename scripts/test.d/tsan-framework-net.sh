#!/usr/bin/env bash
# ThreadSanitizer pass over the socket layer's tests: senders, receivers and Disconnect on several threads.
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${1:-4}
DIR=build-tsan-net
trap 'rm -rf "$DIR"' EXIT
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=thread -DQUILLET_BUILD_BENCH=OFF >/dev/null
cmake --build "$DIR" -j "$JOBS" --target framework_net_blocksock_test framework_net_tls_test framework_net_udp_test
for t in blocksock tls udp; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$DIR/bin/framework_net_${t}_test"
done
