# Clang's thread-safety analysis over the whole tree, tests and benchmarks included: every unit is compiled (not
# linked) with -Wthread-safety as an error, by the fuzz build's compiler and through the same compiler cache, in a
# build folder of its own beside it.
PASS_BUILD=fuzz
PASS_TARGETS=()
pass_run() {
  local dir="${BUILD_DIR%-fuzz}-threadsafety" cc cxx objects
  cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null)
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null)
  # A build type of its own, without debug information: the objects are only checked, never linked or run, and
  # without it a cold compile takes half the time.
  CC=${cc:-clang} CXX=${cxx:-clang++} cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Check \
    -DQUILLET_THREAD_SAFETY=ON -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=ON || return 1
  # Every object file of the tree; the generated sources they need come with them.
  mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p')
  [ ${#objects[@]} -gt 0 ] || { echo "no object files in $dir"; return 1; }
  echo "compiling ${#objects[@]} units with -Wthread-safety"
  ninja -C "$dir" -j "${JOBS:-$(nproc)}" "${objects[@]}"
}
