#!/usr/bin/env bash
# CPU use of the window while it sits connected to a unit and nothing happens
# (the poll loop ticks 20 times a second, the worker checks the link), next to
# rizavazi-cli connect waiting for a unit in the same run. Prints CPU seconds
# over the measured time and the share of one core.
#   bash bench/window_idle_cpu.sh [SECONDS]    (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$root/build}"
seconds=${1:-30}
ticks=$(getconf CLK_TCK)
work=$(mktemp -d)
export RIZAVAZI_HOME="$work" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pids=()
trap 'for p in "${pids[@]}"; do kill $p 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"' EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
measure() {  # pid label
  local before after
  before=$(cpu_ticks "$1")
  sleep "$seconds"
  after=$(cpu_ticks "$1")
  awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" -v label="$2" \
    'BEGIN { printf "%-44s %6.2f CPU s in %i s = %5.2f %% of a core\n", label, t / hz, s, 100 * t / hz / s }'
}

# The window on a unit that is connected: AUTO mode saved as connected
# makes it connect at start-up, the station file keeps AUTO mode allowed.
"$build/sim/zeksim" --preset m328 --com 200 --set lock=0xFC >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ports/com200" ] && break; sleep 0.05; done
echo LAMP_QUIVER >"$work/test_tavrel.txt"
printf '[BOOTLOADER]\nComPort=200\nAuto=1\n' >"$work/_Rarivaze RIZAVAZI_v2.2.ini"
QT_QPA_PLATFORM=offscreen "$build/app/gui/rizavazi" 2>/dev/null &
window=$!
pids+=($window)
sleep 3  # connected and the head read
pty=$(readlink "$work/ports/com200")
if ! ls -l "/proc/$window/fd" | grep -q " $pty\$"; then
  echo "window_idle_cpu: the window did not open COM200 ($pty)" >&2
  exit 1
fi
measure $window "rizavazi, connected and idle"

# rizavazi-cli connect waiting for a unit that does not announce itself.
"$build/sim/zeksim" --preset m328 --com 201 --announce-delay 600000 >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/ports/com201" ] && break; sleep 0.05; done
"$build/app/rizavazi-cli" connect --port 201 --timeout $((seconds + 10)) >/dev/null 2>&1 &
cli=$!
pids+=($cli)
sleep 1
measure $cli "rizavazi-cli connect, waiting for the unit"
