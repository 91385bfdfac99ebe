# Shared by run.sh and demo.sh (sourced, not run): installs what is missing,
# builds, and starts a simulated unit in a configuration directory of its own.
# The caller sets `root` and `who` (the prefix of its messages) first.

# Sets build, zeksim, cli, window and firmware; stops when the demonstration
# firmware could not be built.
prepare_build() {
  bash "$root/scripts/setup.sh"
  build="${BUILD_DIR:-$root/build}"
  if [ ! -f "$build/build.ninja" ]; then
    echo "$who: first build into $build: about 330 steps, 10-20 minutes on a 2-core machine"
    echo "$who: (later runs build only what changed, in seconds)"
  fi
  bash "$root/scripts/build.sh" 2>&1 | show_build_progress
  zeksim="$build/sim/zeksim"
  cli="$build/app/rizavazi-cli"
  window="$build/app/gui/rizavazi"
  firmware="$build/samples/261212a_holmet2_v81.hex"
  if [ ! -f "$firmware" ]; then
    echo "$who: $firmware was not built (the AVR cross compiler is missing)" >&2
    exit 1
  fi
}

# Reads the build's output and shows its progress: on a terminal one line that
# counts the steps, elsewhere a line at every tenth of the way. The configure
# step's notes are left out; anything else (a warning, a failure) is shown.
show_build_progress() {
  local tty=0
  [ -t 1 ] && tty=1
  awk -v who="$who" -v tty="$tty" '
    /^\[[0-9]+\/[0-9]+\]/ {
      split(substr($1, 2, length($1) - 2), n, "/")
      percent = int(100 * n[1] / n[2])
      if (tty) {
        printf "\r%s: building %d/%d (%d%%)", who, n[1], n[2], percent
        open = 1
      } else if (percent >= due) {
        printf "%s: building %d/%d (%d%%)\n", who, n[1], n[2], percent
        due = percent - percent % 10 + 10
      }
      fflush()
      next
    }
    /^-- / || /^ninja: no work to do/ { next }
    {
      if (open) { printf "\n"; open = 0 }
      print
      fflush()
    }
    END { if (open) printf "\n" }'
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
