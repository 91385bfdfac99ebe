#!/usr/bin/env bash
# rizavazi-cli convert on input that is no firmware text and output that cannot
# be written: it ends at once with exit 1 and the reason, never waits for a
# pipe or reads a device for ever, and leaves no output file behind.
#   convert_refusals.sh CLI
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/pipe.hex"
printf '\0\0\0\0' >"$work/nul.hex"
{ printf '\001'; head -c 4000 /dev/urandom | tr -d '\n\0'; } >"$work/binary.hex"
printf ':0100000041BE\n:00000001FF\n' >"$work/good.hex"
fail=0
# check IN OUT EXPECTED-MESSAGE
check() {
  local rc=0 msg
  # the guard only stops a hang; the refusal itself comes at once
  msg=$(timeout 60 "$cli" convert "$1" "$2" 2>&1) || rc=$?
  if [ "$rc" -ne 1 ] || [ "$msg" != "$3" ]; then
    printf 'FAIL convert %s %s: exit %s, message:\n%s\n' "$1" "$2" "$rc" "$msg"; fail=1
  fi
  if [ -e "$work/out.hex" ]; then echo "FAIL convert $1 left $work/out.hex"; fail=1; rm -f "$work/out.hex"; fi
}
check /dev/zero "$work/out.hex" $'LoadHex: Can\'t open file !\n/dev/zero: not a regular file'
check "$work/pipe.hex" "$work/out.hex" $'LoadHex: Can\'t open file !\n'"$work/pipe.hex"$': not a regular file'
check "$work/nul.hex" "$work/out.hex" $'LoadHex: Error in file (line:1, char:1) !\na NUL byte: this is no HEX or S-record text'
check "$work/binary.hex" "$work/out.hex" \
  $'LoadHex: Error in file (line:1, char:255) !\nno record starts within this line: this is no HEX or S-record text'
check "$work/good.hex" /dev/full $'StoreHex: error writing to hex file !\n/dev/full: No space left on device'
[ "$fail" -eq 0 ] && echo ok
exit "$fail"
