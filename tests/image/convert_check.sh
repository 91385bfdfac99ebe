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
# Sizes and data outside the image: exit status and what stderr says, by case.
printf ':0400000001020304F2\n:00000001FF\n' >"$work/low.hex"
printf ':0400000001020304F2\n:0400200001020304D2\n:00000001FF\n' >"$work/mid.hex"
printf ':0400000001020304F2\n:020000040010EA\n:0400000001020304F2\n:00000001FF\n' >"$work/far.hex"
check() {  # name, expected exit, expected stderr (grep -E; empty: nothing), convert arguments...
  local name=$1 want=$2 pattern=$3; shift 3
  local rc=0 err
  err=$("$cli" convert "$@" "$work/out.hex" 2>&1 >/dev/null) || rc=$?
  if [ "$rc" -ne "$want" ]; then echo "FAIL $name: exit $rc, want $want ($err)"; fail=1; return; fi
  if [ -z "$pattern" ] && [ -n "$err" ]; then echo "FAIL $name: unexpected '$err'"; fail=1; return; fi
  if [ -n "$pattern" ] && ! grep -qE "$pattern" <<<"$err"; then echo "FAIL $name: '$err'"; fail=1; return; fi
  echo "ok $name"
}
check "size beyond any unit" 64 "to 16777216" --size 0xFFFFFFFF "$work/low.hex"
check "largest size" 0 "" --size 0x1000000 "$work/low.hex"
check "data above the first MiB" 0 "warning: 4 data bytes at 0x100000..0x100003 lie outside" "$work/far.hex"
check "data below the start" 0 "warning: 4 data bytes at 0x0..0x3 lie outside" --start 0x10 "$work/mid.hex"
check "data inside" 0 "" "$work/low.hex"
exit $fail
