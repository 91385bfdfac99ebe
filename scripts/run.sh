#!/usr/bin/env bash
# Installs what is missing, builds, and opens the operator's window on a
# simulated ATmega328 unit: Connect, Upload (F11) and Download work as on a
# service bench. Without a display it says so and runs the command-line
# demonstration (scripts/demo.sh) instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset): the window cannot open here;"
  echo "run: showing the same job with rizavazi-cli instead (scripts/demo.sh)."
  echo
  exec bash "$root/scripts/demo.sh"
fi
who=run
source "$root/scripts/sim_unit.sh"
prepare_build
if [ ! -x "$window" ]; then
  echo "run: $window was not built (Qt 6 is missing)" >&2
  exit 1
fi

# The unit and the window share a configuration directory of their own: the
# unit links its pseudo-terminal there as COMn, the window keeps its settings
# there. The station file makes this PC station 1 of a service bench, which
# switches Download (and the test row) on.
# (no dot in its name: a download name typed without one gets ".hex")
export RIZAVAZI_HOME=$(mktemp -d /tmp/rizavazi-run-XXXXXX)
sim=
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; wait 2>/dev/null; rm -rf "$RIZAVAZI_HOME"' EXIT
echo "PC1" >"$RIZAVAZI_HOME/test_tavrel.txt"
cp "$firmware" "$RIZAVAZI_HOME/"
firmware="$RIZAVAZI_HOME/$(basename "$firmware")"
com=200
while [ -e "$RIZAVAZI_HOME/ports/com$com" ]; do com=$((com + 1)); done

# An ATmega328 ignition unit (hardware key 0x0085, "holmet2") with the older
# firmware 240312A, locked as a unit leaves production (zeksim's default); it
# announces itself whenever the window opens the port.
start_sim_unit "$com" --preset m328
printf '[BOOTLOADER]\nComPort=%s\nDir=%s\n' "$com" "$firmware" >"$RIZAVAZI_HOME/_Rarivaze RIZAVAZI_v2.2.ini"

echo "run: a simulated ATmega328 serves COM$com; the window has $(basename "$firmware") chosen."
echo "run: Connect reads the unit's head, Upload (F11) programs the firmware, Download saves it"
echo "run: (the dialog starts in $RIZAVAZI_HOME). Close the window to end."
"$window" --port "$com" "/EXEDIR" "$RIZAVAZI_HOME"
