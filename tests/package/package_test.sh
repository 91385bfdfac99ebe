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
  usr/share/doc/rizavazi/copyright usr/share/doc/rizavazi/changelog.gz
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

# The copyright file is machine-readable; the changelog names this version.
head -1 "$tree/usr/share/doc/rizavazi/copyright" | grep -q '^Format: .*copyright-format/1.0' ||
  fail "copyright is not in the machine-readable format"
zcat "$tree/usr/share/doc/rizavazi/changelog.gz" | sed -n 1p | grep -q "^rizavazi ($version)" ||
  fail "changelog does not start with version $version"

# The man pages render without a warning, carry the program's version and a
# date in their head and a SYNOPSIS, and say what matters.
for page in "$tree"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  warnings=$(zcat -f "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$name.1 renders with warnings: $warnings"
  th=$(zcat "$page" | grep '^\.TH' | sed -n 1p)
  [[ $th =~ \"[A-Z][a-z]+\ [0-9]{4}\"\ \"$name\ $version\" ]] || fail "$name.1 head lacks date or version: $th"
  zcat "$page" | grep '^\.SH SYNOPSIS' >/dev/null || fail "$name.1 has no SYNOPSIS"
done
synopsis=$(MANWIDTH=200 man -l "$tree/usr/share/man/man1/rizavazi-cli.1.gz" 2>/dev/null |
  sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
for line in "rizavazi-cli upload --port P" "rizavazi-cli archive list FILE" "rizavazi-cli archive extract FILE" \
  "rizavazi-cli portshare listen"; do
  [[ $synopsis == *"$line"* ]] || fail "the SYNOPSIS of rizavazi-cli lacks '$line'"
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
  complete_words rizavazi-cli archive ""
  complete_words rizavazi-cli portshare ""
  complete_words rizavazi-cli portshare l
' _ "$tree/usr/share/bash-completion/completions/rizavazi-cli")
[ "$completion" = $'upload\n--port\n--json\nextract list\nlisten send\nlisten' ] ||
  fail "completion gave: $completion"

# The README's commands by hand, from the package: a simulated unit (locked,
# as units leave production), its head, and the demonstration firmware the
# package ships uploaded to it.
firmware=$tree/usr/share/rizavazi/261212a_holmet2_v81.hex
if [ -f "$firmware" ]; then
  home=$tree/home
  mkdir -p "$home"
  RIZAVAZI_HOME=$home "$tree/usr/bin/zeksim" --preset m328 --com 200 >/dev/null &
  sim=$!
  for _ in $(seq 100); do [ -e "$home/ports/com200" ] && break; sleep 0.05; done
  RIZAVAZI_HOME=$home "$tree/usr/bin/rizavazi-cli" info --port COM200 --timeout 20 >"$home/info.out" 2>&1 ||
    fail "rizavazi-cli info from the package: $(cat "$home/info.out")"
  RIZAVAZI_HOME=$home "$tree/usr/bin/rizavazi-cli" upload --port COM200 --timeout 20 "$firmware" \
    >"$home/upload.out" 2>&1 || fail "the README's upload from the package: $(cat "$home/upload.out")"
  grep -q "HEX succesfully uploaded" "$home/upload.out" || fail "upload said: $(cat "$home/upload.out")"
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
else
  fail "the package lacks /usr/share/rizavazi/261212a_holmet2_v81.hex (the demonstration firmware)"
fi

rules=$tree/usr/lib/udev/rules.d/60-rizavazi.rules
grep -q 'ATTR{latency_timer}="1"' "$rules" || fail "udev rule lacks the latency timer"
grep -q 'GROUP="dialout"' "$rules" || fail "udev rule lacks the dialout group"

# The udev rule is read again when the package goes, as when it came.
for script in postinst postrm; do
  dpkg-deb -I "$deb" "$script" | grep 'udevadm control --reload-rules' >/dev/null ||
    fail "$script does not reload the udev rules"
done

# Built with the distribution's hardening: bind-now and fortified calls.
for program in rizavazi-cli zeksim rizavazi; do
  [ -x "$tree/usr/bin/$program" ] || continue
  # (grep reads to the end: with -q, readelf could be cut off and pipefail report it)
  readelf -d "$tree/usr/bin/$program" | grep 'BIND_NOW\|FLAGS_1.*NOW' >/dev/null || fail "$program is not linked with bind-now"
  readelf -W --dyn-syms "$tree/usr/bin/$program" | grep '__[a-z_]*_chk' >/dev/null ||
    fail "$program calls no fortified function"
done

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "computed dependencies lack libc6: $depends"
if [ -x "$tree/usr/bin/rizavazi" ] && [[ $depends != *libqt* ]]; then
  fail "the window is packed but Qt is not a dependency: $depends"
fi

echo "package $deb: $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
echo "depends: $depends"
[ "$failures" -eq 0 ] || exit 1
echo "package checks passed"
