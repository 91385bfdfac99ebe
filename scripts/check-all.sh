#!/usr/bin/env bash
# Everything CI runs (.ci/run: the suite plain and under ASan+UBSan, the fuzz
# smoke), then the suite under ThreadSanitizer, which would push CI past its
# time on two cores. Run it before an issue is closed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/.ci/run"
SANITIZE=thread bash "$root/scripts/test.sh"
