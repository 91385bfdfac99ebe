#!/usr/bin/env bash
# Pictures of the window as the operator sees it, taken under a virtual X
# server against simulated units: docs/screens/*.png. Needs xvfb, xdotool and
# imagemagick (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
window="$build/app/gui/rizavazi"
zeksim="$build/sim/zeksim"
firmware="$build/samples/261212a_holmet2_v81.hex"
out="${SCREENS_DIR:-$root/docs/screens}"
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "screenshots: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
[ -x "$window" ] || { echo "screenshots: $window is not built" >&2; exit 1; }
[ -f "$firmware" ] || { echo "screenshots: $firmware is not built" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
export RIZAVAZI_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$RIZAVAZI_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A service bench: the station file switches Download and the test row on.
echo LAMP_QUIVER >"$RIZAVAZI_HOME/test_tavrel.txt"
cp "$firmware" "$work/"
firmware="$work/$(basename "$firmware")"
# The demonstration firmware is released: signed by a key the station trusts,
# which the file line shows.
cli="$build/app/rizavazi-cli"
"$cli" keys new "$work/release" >/dev/null
mkdir -p "$RIZAVAZI_HOME/trusted"
cp "$work/release.pub" "$RIZAVAZI_HOME/trusted/"
"$cli" sign --key "$work/release.key" "$firmware" >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# A simulated unit on COMn; its pid goes to $unit.
start_unit() {
  local com=$1; shift
  "$zeksim" --preset m328 --com "$com" "$@" >/dev/null &
  unit=$!
  pids+=("$unit")
  for _ in $(seq 100); do [ -e "$RIZAVAZI_HOME/ports/com$com" ] && break; sleep 0.05; done
}
stop_unit() { kill "$unit" 2>/dev/null || true; wait "$unit" 2>/dev/null || true; }

# The window on COMn with the firmware chosen; its pid goes to $gui.
start_window() {
  local com=$1; shift
  printf '[BOOTLOADER]\nLeft=0\nTop=0\nDir=%s\n%s' "$firmware" "${settings:-}" >"$RIZAVAZI_HOME/_Rarivaze RIZAVAZI_v2.2.ini"
  "$@" --port "$com" 2>/dev/null &
  gui=$!
  pids+=("$gui")
  xdotool search --sync --name "Rarivaze" >/dev/null
  sleep 1
}
stop_window() { kill "$gui" 2>/dev/null || true; wait "$gui" 2>/dev/null || true; }
click() { xdotool mousemove "$1" "$2" click 1; }
pixel() { import -window root -crop "1x1+$1+$2" -format '%[hex:p{0,0}]' info:; }
# Until the running job has ended: its bars show while it runs (the second
# bar's row differs from the window's left of it). A loaded machine reads a
# unit's head slower than any fixed sleep would allow for.
bars_shown() { [ "$(pixel 500 62)" != "$(pixel 272 62)" ]; }
wait_job_end() {
  for _ in $(seq 150); do bars_shown && break; sleep 0.1; done
  for _ in $(seq 300); do bars_shown || break; sleep 0.1; done
  sleep 0.5
}
# The window's area (and the boxes centred on the screen with `all`).
shot() {
  local name=$1 size=${2:-}
  if [ -z "$size" ]; then
    local id
    id=$(xdotool search --name "Rarivaze" | head -1)
    size=$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {print $2}')
  fi
  import -window root -crop "${size}+0+0" +repage "$out/$name.png"
  echo "screenshots: $out/$name.png"
}

# 1-3: closed, waiting for the unit (it announces after 5 s, the result
# panel counts the time waited), connected.
start_unit 210 --announce-delay 5000 --realistic --set lock=0xFC
start_window 210 "$window"
shot 1-closed
click 60 83
sleep 1
shot 2-waiting
# The window keeps one height; the head is read once the unit announces.
wait_job_end
shot 3-connected

# 4-5: upload of the demonstration firmware at line speed, then its report
# (the result panel: PASS). A second after the bars appear the wide one,
# which carries the whole job, knows the time left.
click 192 49
for _ in $(seq 100); do [ "$(pixel 500 62)" != "$(pixel 272 62)" ] && break; sleep 0.05; done
sleep 1
shot 4-uploading
for _ in $(seq 60); do
  sleep 0.5
  # the bars are hidden again once the job has ended
  [ "$(pixel 500 62)" = "$(pixel 272 62)" ] && break
done
sleep 1
shot 5-uploaded
# 18: the History dialog after that upload: this PC's jobs from the record.
click 760 82
for _ in $(seq 50); do xdotool search --name "History - jobs" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
shot 18-history 980x460
# 28: its Chart tab: that upload's day, by result, and its median job time.
click 80 50
sleep 0.5
shot 28-history-chart 980x460
stop_window
stop_unit

# 6: a failure: the chosen file is no HEX file; red status, the error box
# naming the file, and FAIL in the result panel behind it.
start_unit 211 --set lock=0xFC
printf ':10000000FFFF\n' >"$work/261212a_holmet2_v81_broken.hex"
firmware="$work/261212a_holmet2_v81_broken.hex" start_window 211 "$window"
click 60 83
wait_job_end
click 192 49
sleep 2
shot 6-failure 1000x640
stop_window
stop_unit

# 11: a port that cannot be opened under its long device path: the status
# line cuts the text short (the whole text is its tooltip) and leaves the
# buttons beside it free.
mkdir -p "$RIZAVAZI_HOME/ports"
ln -sf /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2J3Q-if00-port0 "$RIZAVAZI_HOME/ports/com215"
start_window 215 "$window"
click 60 83
sleep 2
shot 11-long-status
stop_window

# 12: a stored setting out of range falls back to its default and says so.
settings=$'Auto=7\n' start_window 211 "$window"
shot 12-settings-refused
stop_window

# 8-9: AUTO mode: three firmware files suit the unit in its directory on the
# share; the box lists their marks, then the newest is shown in the aqua field.
mkdir -p "$work/share/holmet2"
for name in 241231C_holmet2_v81 250101A_holmet2_v81 250315B_holmet2_v91 250401A_holmet2_v81_C; do
  cp "$firmware" "$work/share/holmet2/$name.hex"
done
printf '[AUTO]\n0x0085=%s/\n' "$work/share/holmet2" >"$RIZAVAZI_HOME/auto_dirs.ini"
start_unit 213 --set lock=0xFC
settings=$'Auto=2\n' start_window 213 "$window"
click 60 83
wait_job_end
sleep 1
shot 8-auto-warning 1000x640
xdotool key Return
sleep 1
shot 9-auto-result
stop_window
stop_unit

# 10: a check before the upload asks: the chosen file is older than the
# unit's firmware.
cp "$firmware" "$work/231212a_holmet2_v81.hex"
start_unit 214 --set lock=0xFC
firmware="$work/231212a_holmet2_v81.hex" start_window 214 "$window"
click 60 83
wait_job_end
click 192 49
sleep 2
shot 10-check-question 1000x640
xdotool key Escape
stop_window
stop_unit

# 22: the file names other hardware: the question says what it compares,
# and its focus rests on No, which Enter answers.
cp "$firmware" "$work/261212a_holmet1_race_v99.hex"
start_unit 221 --set lock=0xFC
firmware="$work/261212a_holmet1_race_v99.hex" start_window 221 "$window"
click 60 83
wait_job_end
click 192 49
sleep 2
shot 22-wrong-hardware-question 1000x640
xdotool key Return
sleep 1
shot 23-refused-by-enter
stop_window
stop_unit

# 7: a special updater built by the window from the firmware, uploading. The
# builder takes its own version mark from the program's file name.
cp "$window" "$work/261212a_rizavazi"
updater="$work/261212a_holmet2_v81_uploader.exe"
timeout 20 env QT_QPA_PLATFORM=offscreen "$work/261212a_rizavazi" /UPLOADER_CREATE "$work/261212a_holmet2_v81.hex" \
  >/dev/null 2>&1 || true
if [ -x "$updater" ]; then
  start_unit 212 --realistic --set lock=0xFC
  start_window 212 "$updater"
  click 470 25
  # until the wide bar, the whole job, has filled a third: the upload's
  # pages are being written
  # (filled: its start and the third mark alike, its end still empty)
  for _ in $(seq 300); do
    third=$(pixel 280 233)
    [ "$third" = "$(pixel 60 233)" ] && [ "$third" != "$(pixel 746 233)" ] && break
    sleep 0.05
  done
  shot 7-updater
  stop_window
  stop_unit
else
  echo "screenshots: the window built no updater" >&2
fi

# 13: "Create special updater" in a window named with a version mark: the
# list of the hardware the updater accepts takes the step text's line, clear
# of the byte and EEPROM row.
mkdir -p "$work/list"
cp "$firmware" "$work/list/261212a_holmet2_v81.hex"
firmware="$work/list/261212a_holmet2_v81.hex" start_window 216 "$work/261212a_rizavazi"
click 664 82
sleep 4
shot 13-updater-created
stop_window

# 15-17: a workbench's faults. The unit restarts while the pages are being
# written (its supply dips): the upload ends at once and says so, and the
# fresh unit's head is read again.
start_unit 218 --realistic --set lock=0xFC
start_window 218 "$window"
click 60 83
wait_job_end
click 192 49
# once the wide bar (the whole job) has passed a fifth: the pages are being written
for _ in $(seq 200); do [ "$(pixel 395 45)" != "$(pixel 850 45)" ] && break; sleep 0.02; done
kill -USR1 "$unit"
sleep 5
shot 15-restart-mid-upload
# Long after the status line has cleared, the unit is still UNFINISHED.
sleep 30
shot 21-unfinished-30s-later
# The adapter is pulled during the next upload: the window closes the port.
click 192 49
for _ in $(seq 100); do [ "$(pixel 500 62)" != "$(pixel 272 62)" ] && break; sleep 0.05; done
sleep 0.5
stop_unit
sleep 1.5
shot 16-pulled-cable
# The adapter is back: Connect works again without a restart of the program.
start_unit 218 --set lock=0xFC
click 60 83
wait_job_end
shot 17-adapter-back
stop_window
stop_unit

# 25: the port list names the device behind each COM number; the file is
# locked for the shift (LockFile=1). From here on each unit has a serial of
# its own: the record's failed uploads of the unit above are not its.
settings=$'LockFile=1\n'
start_unit 222 --set lock=0xFC --set serial=7702301f0a010619
start_window 222 "$window"
click 60 49
sleep 1
shot 25-port-list-and-lock
xdotool key Escape
stop_window
stop_unit
settings=

# 19-20: a chosen line rate (Speed in the settings): the unit follows to
# 1000000 baud; a unit that goes no higher than 500000 refuses it, and the
# line falls back to 115200 and says why.
settings=$'Speed=1000000\n'
start_unit 219 --realistic --set lock=0xFC --set serial=7703301f0a010619
start_window 219 "$window"
click 60 83
wait_job_end
shot 19-line-rate
stop_window
stop_unit
start_unit 220 --realistic --set lock=0xFC --max-rate 500000 --set serial=7704301f0a010619
start_window 220 "$window"
click 60 83
wait_job_end
shot 20-rate-refused
stop_window
stop_unit
settings=

# 26-27: the unit that was checked is the unit that is written. A unit whose
# bootloader announces every 200 ms until it hears the check byte restarts
# while the window is idle, as another unit (another serial number): the
# window shows the new unit's head. Another unit answers the job's head read
# of an upload: nothing is written, and the new unit's head is shown.
start_unit 221 --realistic --set lock=0xFC --announce-every 200 --swap-at power --swap-set serial=3C07050403020119
start_window 221 "$window"
click 60 83
wait_job_end
kill -USR1 "$unit"
wait_job_end
shot 26-restart-new-unit
stop_window
stop_unit
start_unit 222 --realistic --set lock=0xFC --swap-at 1:2 --swap-set serial=3C07050403020119
start_window 222 "$window"
click 60 83
wait_job_end
click 192 49
wait_job_end
sleep 1
shot 27-another-unit
stop_window
stop_unit

# 14: the connected window on an 800 x 600 screen: it keeps within the
# screen and scrolls to what lies beyond it.
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
start_unit 217 --set lock=0xFC --set serial=7705301f0a010619
start_window 217 "$window"
click 60 83
wait_job_end
shot 14-small-screen 800x600
# History on the same screen: within it, its buttons in reach.
xdotool key ctrl+h
for _ in $(seq 50); do xdotool search --name "History - jobs" >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
shot 24-history-small-screen 800x600
stop_window
stop_unit
