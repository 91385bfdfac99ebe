#!/usr/bin/env bash
# Regenerates the real-file fixtures in real_files/ and samples/sample.s19 with
# tools nobody here wrote: avr-gcc/avr-objcopy (a real AVR program) and
# srec_cat (random sparse data laid out as Intel HEX and S-records). The tests
# compare the reader against the tools' own binary output, so the files only
# need regenerating when a new kind is added. Deterministic: same seed, same
# files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$here/real_files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# A real program: the demonstration firmware of the ATmega328 unit.
avr-gcc -mmcu=atmega328p -Os -o "$work/demo.elf" "$root/samples/firmware/ignition_demo.c"
# (run inside the work folder: the S0 header carries the output name)
(
  cd "$work"
  avr-objcopy -O ihex -R .eeprom demo.elf avr_demo.hex
  avr-objcopy -O srec -R .eeprom demo.elf avr_demo.s19
  avr-objcopy -O srec --srec-forceS3 -R .eeprom demo.elf avr_demo.s37
  avr-objcopy -O binary --gap-fill 0xFF -R .eeprom demo.elf avr_demo.bin
)
install -m 644 "$work"/avr_demo.{hex,s19,s37,bin} "$out/"

# The README's sample: the same program as S19, made from its binary.
srec_cat "$out/avr_demo.bin" -binary -header "ignition demo" \
  -Execution_Start_Address 0 -o "$root/samples/sample.s19" -Motorola -address-length=2

# Random sparse data: pieces with holes between them, one unaligned, one across
# a 64 KiB boundary, one at the top of the first MiB.
python3 - "$work" <<'PY'
import random, sys
rnd = random.Random(20240611)
pieces = {"p1": (0x00005, 27), "p2": (0x00135, 37), "p3": (0x0FFF3, 30), "p4": (0x1A000, 48),
          "p5": (0x2F7F1, 5), "p6": (0xFFFE8, 24), "hi": (0x100010, 20)}
for name, (addr, n) in pieces.items():
    with open(f"{sys.argv[1]}/{name}.bin", "wb") as f:
        f.write(bytes(rnd.randrange(256) for _ in range(n)))
    print(name, hex(addr), file=open(f"{sys.argv[1]}/{name}.addr", "w"))
PY
pieces() {
  local args=()
  for name in "$@"; do
    args+=("$work/$name.bin" -binary -offset "$(cut -d' ' -f2 "$work/$name.addr")")
  done
  printf '%s\n' "${args[@]}"
}
mapfile -t all < <(pieces p1 p2 p3 p4 p5 p6)
mapfile -t low < <(pieces p1 p2 p3)
mapfile -t above < <(pieces p1 p4 hi)
cut_low=(-crop 0 0x10000)
header=(-header "sparse test data")
# S-records end at the start address record; srec_cat leaves it out without one.
start=(-Execution_Start_Address 0)

srec_cat "${all[@]}" "${header[@]}" -o "$out/sparse_linear16.hex" -Intel -Output_Block_Size=16
srec_cat "${all[@]}" "${header[@]}" -o "$out/sparse_linear32.hex" -Intel -Output_Block_Size=32
srec_cat "${all[@]}" "${header[@]}" -o "$out/sparse_segment16.hex" -Intel -address-length=3 -Output_Block_Size=16
srec_cat "${all[@]}" "${header[@]}" "${start[@]}" -o "$out/sparse_segment32.hex" -Intel -address-length=3 -Output_Block_Size=32
srec_cat "${above[@]}" "${header[@]}" -o "$out/sparse_above_1mib.hex" -Intel -Output_Block_Size=16
srec_cat "${low[@]}" "${cut_low[@]}" "${header[@]}" "${start[@]}" -o "$out/sparse_low.s19" -Motorola -address-length=2
srec_cat "${all[@]}" "${header[@]}" "${start[@]}" -o "$out/sparse.s28" -Motorola -address-length=3
srec_cat "${all[@]}" "${header[@]}" "${start[@]}" -o "$out/sparse.s37" -Motorola -address-length=4 -Output_Block_Size=32
