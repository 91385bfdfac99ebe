#!/usr/bin/env bash
# rizavazi-cli convert must give the bytes that srec_cat reads from the input:
# both the input and our output are turned into a 1 MiB binary by srec_cat
# (holes 0xFF, Intel HEX data above the first MiB cropped, as the reader skips
# it) and compared.
set -euo pipefail
cli=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then files+=("$arg"/*.hex "$arg"/*.s19 "$arg"/*.s28 "$arg"/*.s37); else files+=("$arg"); fi
done
fail=0
for f in "${files[@]}"; do
  case $f in *.hex) kind=-Intel ;; *) kind=-Motorola ;; esac
  if ! "$cli" convert "$f" "$work/out.hex"; then
    echo "FAIL convert $f"; fail=1; continue
  fi
  srec_cat "$f" $kind -crop 0 0x100000 -fill 0xFF 0 0x100000 -o "$work/want.bin" -binary
  srec_cat "$work/out.hex" -Intel -fill 0xFF 0 0x100000 -o "$work/got.bin" -binary
  if cmp -s "$work/want.bin" "$work/got.bin"; then echo "ok $f"; else echo "FAIL differs $f"; fail=1; fi
done
# A failing load exits 1 with the image's text.
printf ':0100000041BF\n' >"$work/bad.hex"
rc=0
msg=$("$cli" convert "$work/bad.hex" "$work/out.hex" 2>&1) || rc=$?
if [ "$rc" -ne 1 ] || [ "$msg" != "LoadHex: Checksum error (line:1) !" ]; then
  echo "FAIL bad file: exit $rc, message '$msg'"; fail=1
fi
exit $fail
