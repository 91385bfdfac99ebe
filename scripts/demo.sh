#!/usr/bin/env bash
# Installs what is missing, builds, and shows the program's main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
cli="${BUILD_DIR:-$root/build}/app/rizavazi-cli"
"$cli" --help
out=$(mktemp -d)/sample.hex
echo
echo "== convert: S-record sample to Intel HEX =="
"$cli" convert "$root/samples/sample.s19" "$out"
echo "written $out:"
cat "$out"
