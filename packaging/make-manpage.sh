#!/usr/bin/env bash
# Writes the man page of a program from its --help and --version at build
# time: the version and date in the page's head come from the program and the
# build. The SYNOPSIS holds the program's usage lines (for rizavazi-cli one
# per verb and sub-verb), and for rizavazi-cli every verb's own help becomes
# a section of its own; the window's page takes its further sections from
# rizavazi.h2m beside this script.
# usage: make-manpage.sh PROGRAM NAME-LINE OUT.1.gz
set -euo pipefail
program=$1 name=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
base=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work" "$out.tmp"' EXIT

# roff must not read a leading dot or quote of a help line as a request.
as_roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

# The usage lines of a help text ("usage: PROG ..." and the lines under it
# that start with PROG again), without the "usage:"; an indented line of
# options under one continues it.
usage_lines() {
  awk -v prog="$base" '
    function flush() { if (line != "") print line; line = "" }
    $1 == "usage:" && $2 == prog {flush(); sub(/^usage: +/, ""); line = $0; more = 1; next}
    more && $1 == prog {flush(); sub(/^ +/, ""); line = $0; next}
    more && /^ +[[-]/ {sub(/^ +/, ""); line = line " " $0; next}
    {flush(); more = 0}
    END {flush()}'
}

# One SYNOPSIS entry per usage line: the program and its verb in bold.
synopsis() {
  local first=1 line
  echo "[=SYNOPSIS]"
  while IFS= read -r line; do
    ((first)) || echo ".br"
    first=0
    read -r -a words <<<"$line"
    local bold=1
    [[ $base == rizavazi-cli && ${#words[@]} -gt 1 && ${words[1]} =~ ^[a-z] ]] && bold=2
    echo ".B ${words[*]:0:bold}" | sed 's/-/\\-/g'
    [ ${#words[@]} -le $bold ] || printf '%s\n' "${words[*]:bold}" | as_roff | sed 's/-/\\-/g'
  done
}

{
  if [[ $base == rizavazi-cli ]]; then
    verbs=$("$program" --help | awk '/^verbs:/ {on = 1; next} on && /^  [a-z]/ {print $1} on && /^$/ {on = 0}')
    {
      "$program" --help | usage_lines
      for verb in $verbs; do "$program" help "$verb" | usage_lines; done
    } | synopsis
    echo "[VERBS]"
    for verb in $verbs; do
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
  else
    "$program" --help | usage_lines | synopsis
    if [[ $base == rizavazi ]]; then
      cat "$here/rizavazi.h2m"
    else
      cat <<'ROFF'
[SEE ALSO]
.BR rizavazi-cli (1),
.BR rizavazi (1)
ROFF
    fi
  fi
} >"$work/include"

# help2man reads the usage lines as part of the description; the SYNOPSIS
# above carries them, so the help it reads goes without them.
cat >"$work/$base" <<SH
#!/bin/sh
"$program" "\$@" | sed '/^usage: /d'
SH
chmod +x "$work/$base"

help2man --no-info --no-discard-stderr --name="$name" --include="$work/include" --output="$out.tmp" "$work/$base"
gzip -9n <"$out.tmp" >"$out"
