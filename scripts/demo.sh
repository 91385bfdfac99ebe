#!/usr/bin/env bash
# Installs what is missing, builds, and shows the program's main job on a
# simulated unit: read its head, upload the demonstration firmware, download
# it back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
who=demo
source "$root/scripts/sim_unit.sh"
prepare_build

# The simulated unit lives in a configuration directory of its own, where it
# links its pseudo-terminal as COM200.
export RIZAVAZI_HOME=$(mktemp -d)
port=COM200
# An ATmega328 ignition unit (hardware key 0x0085, "holmet2") whose firmware
# 240312A is older than the demonstration firmware 261212a, locked as a unit
# leaves production (zeksim's default), so the checks before the upload have
# nothing to ask.
sim=
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; wait 2>/dev/null; rm -rf "$RIZAVAZI_HOME"' EXIT
start_sim_unit 200 --preset m328 --dump-hex "$RIZAVAZI_HOME/unit.hex"

echo "== info: the unit's head =="
"$cli" info --port $port
echo
echo "== upload $(basename "$firmware") =="
"$cli" upload --port $port "$firmware"
echo
echo "== info after the upload =="
"$cli" info --port $port | sed -n '/Firmware informations/,$p'
echo
echo "== download into downloaded.hex =="
downloaded="$RIZAVAZI_HOME/downloaded.hex"
"$cli" download --port $port "$downloaded"
"$cli" convert "$firmware" "$RIZAVAZI_HOME/firmware.hex" >/dev/null
if cmp -s "$downloaded" "$RIZAVAZI_HOME/firmware.hex"; then
  same="equal to the uploaded firmware"
else
  same="DIFFERENT from the uploaded firmware"
fi
echo
echo "== the production record of these jobs (rizavazi-cli history) =="
"$cli" history
echo
echo "== a special updater that carries $(basename "$firmware") =="
# The builder takes its version mark from its own file name.
cp "$cli" "$RIZAVAZI_HOME/261212a_rizavazi-cli"
cp "$firmware" "$RIZAVAZI_HOME/"
"$RIZAVAZI_HOME/261212a_rizavazi-cli" updater "$RIZAVAZI_HOME/$(basename "$firmware")"
"$RIZAVAZI_HOME/$(basename "$firmware" .hex)_uploader.exe" startup
echo
echo "Done: rizavazi-cli found the simulated ATmega328 unit on $port, read its head,"
echo "uploaded $(basename "$firmware") (pages written, HW table with the new version"
echo "mark and programming time, unit locked), and downloaded its application area"
echo "again: $(grep -c '' "$downloaded") HEX lines, $same; then built a special"
echo "updater that carries it."
