#!/usr/bin/env bash
# Writes the man page of a program from its --help and --version; for
# rizavazi-cli every verb's own help becomes a section of its own.
# usage: make-manpage.sh PROGRAM NAME-LINE OUT.1.gz
set -euo pipefail
program=$1 name=$2 out=$3
include=$(mktemp)
trap 'rm -f "$include" "$out.tmp"' EXIT

# roff must not read a leading dot or quote of a help line as a request.
as_roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

if [[ $(basename "$program") == rizavazi-cli ]]; then
  {
    echo "[VERBS]"
    "$program" --help | awk '/^verbs:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}' |
      while read -r verb; do
        echo ".SS $verb"
        echo ".nf"
        "$program" help "$verb" | as_roff
        echo ".fi"
      done
    cat <<'ROFF'
[ENVIRONMENT]
.TP
.B RIZAVAZI_HOME
the settings directory (else $XDG_CONFIG_HOME/rizavazi, else ~/.config/rizavazi);
COM port links live in its \fIports\fR folder
.TP
.B RIZAVAZI_LOG
1 writes the communication log \fIlog.log\fR in the current directory (as \-\-log does)
[SEE ALSO]
.BR rizavazi (1),
.BR zeksim (1)
ROFF
  } >"$include"
else
  cat >"$include" <<'ROFF'
[SEE ALSO]
.BR rizavazi-cli (1),
.BR rizavazi (1)
ROFF
fi

help2man --no-info --no-discard-stderr --name="$name" --include="$include" --output="$out.tmp" "$program"
gzip -9n <"$out.tmp" >"$out"
