#!/usr/bin/env bash
# Builds the Debian package build/rizavazi_<version>_amd64.deb (or into
# $BUILD_DIR): configures and builds as scripts/build.sh does, then packs with
# CPack. Its dependencies are computed from the programs' libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
cd "$build"
cpack -G DEB --config CPackConfig.cmake
ls -1 "$build"/rizavazi_*_amd64.deb
