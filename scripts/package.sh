#!/usr/bin/env bash
# Builds the Debian package build/rizavazi_<version>_amd64.deb (or into
# $BUILD_DIR) and checks it with lintian.
#
# The package is built with the distribution's full hardening flags in a tree
# of its own, $BUILD_DIR/package-tree, which holds the programs and man pages
# only (no tests, no benchmarks) and is kept between runs: once configured, a
# run builds again only what changed. The plain tree of scripts/build.sh and
# CI stays as it is. Dependencies are computed from the programs' libraries.
#
# lintian must report no error; its warnings are printed. Set
# RIZAVAZI_LINTIAN=0 to skip it (the package is built all the same).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build}")
tree=$build/package-tree

# dpkg-buildflags gives CPPFLAGS apart (fortify); CMake does not read them by
# itself, so they go in front of the compiler flags. Its file-prefix map names
# the current directory: it is the source root, whoever calls, or the flags
# would change with the caller and the whole tree be built again.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
flags=(
  -DRIZAVAZI_BUILD_TESTS=OFF -DRIZAVAZI_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS=$cppflags $(dpkg-buildflags --get CFLAGS)"
  "-DCMAKE_CXX_FLAGS=$cppflags $(dpkg-buildflags --get CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  # RIZAVAZI_WERROR=ON: a compiler warning under the hardening flags fails the build.
  -DRIZAVAZI_WERROR="${RIZAVAZI_WERROR:-OFF}"
)
if [ -f "$tree/build.ninja" ]; then
  cmake "$tree" "${flags[@]}" >/dev/null
else
  cmake -S "$root" -B "$tree" -G Ninja "${flags[@]}"
fi
cmake --build "$tree" -j "$(nproc)"
rm -f "$tree"/rizavazi_*_amd64.deb
(cd "$tree" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
deb=$(ls -1 "$tree"/rizavazi_*_amd64.deb)
cp "$deb" "$build/"
deb=$build/$(basename "$deb")

if [ "${RIZAVAZI_LINTIAN:-1}" != 0 ]; then
  command -v lintian >/dev/null ||
    { echo "package: lintian is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges") || true
  [ -z "$report" ] || echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "package: lintian reports errors" >&2
    exit 1
  fi
fi
echo "$deb"
