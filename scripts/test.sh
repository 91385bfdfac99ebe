#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   SANITIZE=thread   -> ThreadSanitizer (build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
flags=()
case "${SANITIZE:-}" in
  "") export BUILD_DIR=${BUILD_DIR:-$root/build} ;;
  address)
    export BUILD_DIR=${BUILD_DIR:-$root/build-asan}; flags=(-DRIZAVAZI_SANITIZE=ON -DRIZAVAZI_BUILD_BENCH=OFF)
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" ;;
  thread)
    export BUILD_DIR=${BUILD_DIR:-$root/build-tsan}; flags=(-DRIZAVAZI_TSAN=ON -DRIZAVAZI_BUILD_BENCH=OFF)
    # Qt, GLib and xcb are not built with ThreadSanitizer: their locks are
    # invisible to it, so their own frees and allocations on other threads
    # would read as races. Races are judged in our code only.
    export TSAN_OPTIONS="ignore_noninstrumented_modules=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" ;;
  *) echo "SANITIZE must be address or thread" >&2; exit 2 ;;
esac
# RIZAVAZI_WERROR=ON (CI): a compiler warning fails the build.
if [ -n "${RIZAVAZI_WERROR:-}" ]; then flags+=(-DRIZAVAZI_WERROR="$RIZAVAZI_WERROR"); fi
bash "$root/scripts/build.sh" "${flags[@]}"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300
