# Shared by run.sh and demo.sh (sourced, not run): installs what is missing,
# builds, and starts a simulated unit in a configuration directory of its own.
# The caller sets `root` and `who` (the prefix of its messages) first.

# Sets build, zeksim, cli, window and firmware; stops when the demonstration
# firmware could not be built.
prepare_build() {
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh" >/dev/null
  build="${BUILD_DIR:-$root/build}"
  zeksim="$build/sim/zeksim"
  cli="$build/app/rizavazi-cli"
  window="$build/app/gui/rizavazi"
  firmware="$build/samples/261212a_holmet2_v81.hex"
  if [ ! -f "$firmware" ]; then
    echo "$who: $firmware was not built (the AVR cross compiler is missing)" >&2
    exit 1
  fi
}

# start_sim_unit COM [zeksim arguments...]: the unit links its pseudo-terminal
# as COMn in $RIZAVAZI_HOME; returns once the link is there. Sets sim (its pid).
start_sim_unit() {
  local com=$1
  shift
  "$zeksim" --com "$com" "$@" >/dev/null &
  sim=$!
  for _ in $(seq 100); do [ -e "$RIZAVAZI_HOME/ports/com$com" ] && break; sleep 0.05; done
}
