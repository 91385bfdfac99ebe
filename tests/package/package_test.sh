#!/usr/bin/env bash
# Builds the Debian package and checks what it installs. Slow, so it runs only
# with RIZAVAZI_PACKAGE_TEST=1; otherwise it reports itself skipped (77).
# usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
if [ "${RIZAVAZI_PACKAGE_TEST:-}" != 1 ]; then
  echo "package test skipped: set RIZAVAZI_PACKAGE_TEST=1 to build and check the package"
  exit 77
fi
source_dir=$1 build_dir=$2 version=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

BUILD_DIR=$build_dir bash "$source_dir/scripts/package.sh" >"$build_dir/package_test.log" 2>&1 ||
  { cat "$build_dir/package_test.log"; echo "FAIL: scripts/package.sh"; exit 1; }
deb=$build_dir/rizavazi_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree" || { echo "FAIL: dpkg-deb -x"; exit 1; }

files=(usr/bin/rizavazi-cli usr/bin/zeksim
  usr/share/man/man1/rizavazi-cli.1.gz usr/share/man/man1/zeksim.1.gz
  usr/share/bash-completion/completions/rizavazi-cli
  usr/lib/udev/rules.d/60-rizavazi.rules)
# The window brings its menu entry, icon and man page; without the window a
# menu entry would open nothing.
window=(usr/bin/rizavazi usr/share/applications/rizavazi.desktop
  usr/share/icons/hicolor/scalable/apps/rizavazi.svg usr/share/man/man1/rizavazi.1.gz)
if [ -n "${RIZAVAZI_WINDOW:-}" ]; then
  files+=("${window[@]}")
else
  for file in "${window[@]}"; do [ ! -e "$tree/$file" ] || fail "/$file packed without the window"; done
fi
for file in "${files[@]}"; do
  [ -f "$tree/$file" ] || fail "the package lacks /$file"
done

# Every program names the project's version.
for program in rizavazi-cli zeksim rizavazi; do
  [ -x "$tree/usr/bin/$program" ] || continue
  out=$(QT_QPA_PLATFORM=offscreen "$tree/usr/bin/$program" --version 2>&1)
  [[ $out == *"$version"* ]] || fail "$program --version printed '$out'"
done

# The entry is checked from the tree, so it is checked before the window lands too.
desktop-file-validate "$source_dir/packaging/rizavazi.desktop" || fail "desktop entry"

# The man pages render without a warning and say what matters.
for page in "$tree"/usr/share/man/man1/*.1.gz "$source_dir/packaging/rizavazi.1"; do
  warnings=$(zcat -f "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
done
text=$(MANWIDTH=100 man -l "$tree/usr/share/man/man1/rizavazi-cli.1.gz" 2>/dev/null)
for part in "rizavazi-cli - service" "doctor" "usage: rizavazi-cli upload --port P" "RIZAVAZI_HOME"; do
  [[ $text == *"$part"* ]] || fail "man rizavazi-cli lacks '$part'"
done

# Completion, with the unpacked program first on the path.
completion=$(PATH="$tree/usr/bin:$PATH" bash -c '
  source "$1"
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rizavazi_cli; echo "${COMPREPLY[*]}"; }
  complete_words rizavazi-cli upl
  complete_words rizavazi-cli upload --p
  complete_words rizavazi-cli doctor --j
' _ "$tree/usr/share/bash-completion/completions/rizavazi-cli")
[ "$completion" = $'upload\n--port\n--json' ] || fail "completion gave: $completion"

rules=$tree/usr/lib/udev/rules.d/60-rizavazi.rules
grep -q 'ATTR{latency_timer}="1"' "$rules" || fail "udev rule lacks the latency timer"
grep -q 'GROUP="dialout"' "$rules" || fail "udev rule lacks the dialout group"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "computed dependencies lack libc6: $depends"
if [ -x "$tree/usr/bin/rizavazi" ] && [[ $depends != *libqt* ]]; then
  fail "the window is packed but Qt is not a dependency: $depends"
fi

echo "package $deb: $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
echo "depends: $depends"
[ "$failures" -eq 0 ] || exit 1
echo "package checks passed"
