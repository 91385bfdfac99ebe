#!/usr/bin/env bash
# The bash completion of rizavazi-cli against the program just built: verbs
# and options from its help, the record's result words and date forms for
# history, and no file names where a number or a word is due. Every result
# word it offers is one that `history --result` takes.
# usage: completion_test.sh COMPLETION_FILE CLI
set -uo pipefail
completion=$1 cli=$2
failures=0
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
bin=$home/bin
mkdir -p "$bin"
ln -s "$cli" "$bin/rizavazi-cli"

complete_words() {
  PATH="$bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rizavazi_cli; echo "${COMPREPLY[*]}"' \
    _ "$completion" "$@"
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: rizavazi-cli ${*:2}<TAB> gave '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

today=$(date -u +%F)
expect "upload" rizavazi-cli upl
expect "--result" rizavazi-cli history --res
expect 'done failed broken\ off refused interrupted running' rizavazi-cli history --result ""
expect 'broken\ off' rizavazi-cli history --result b
expect 'broken\ off' rizavazi-cli history --result 'broken\ '
expect "refused" rizavazi-cli history --result re
expect "" rizavazi-cli history --serial 24
expect "" rizavazi-cli history --limit 1
since=$(complete_words rizavazi-cli history --since "${today:0:4}")
[[ " $since " == *" $today "* ]] || { echo "FAIL: --since offers '$since', not today ($today)"; failures=$((failures + 1)); }
[[ " $since " == *" ${today}T"* ]] || { echo "FAIL: --since offers no day with a time: '$since'"; failures=$((failures + 1)); }
expect "" rizavazi-cli history --since 1999

# What is offered is taken: each word, as the shell reads the completed line.
eval "words=($(complete_words rizavazi-cli history --result ""))"
[ "${#words[@]}" -eq 6 ] || { echo "FAIL: ${#words[@]} result words: ${words[*]}"; failures=$((failures + 1)); }
for word in "${words[@]}"; do
  status=0
  RIZAVAZI_HOME=$home RIZAVAZI_RECORD=$home/record.sqlite "$cli" history --result "$word" >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: history --result $word exits $status"
    failures=$((failures + 1))
  fi
done
for since in $(complete_words rizavazi-cli history --since ""); do
  RIZAVAZI_HOME=$home RIZAVAZI_RECORD=$home/record.sqlite "$cli" history --since "$since" >/dev/null 2>&1 ||
    { echo "FAIL: history --since $since is refused"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] || exit 1
echo "completion checks passed"
