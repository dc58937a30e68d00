#!/usr/bin/env bash
# Power-loss sweep: the crash-state test of the suite on a larger board and with more
# states. A night's run on a board of FILLERS more users (every tenth raised by the calls
# rule) is recorded change by change; for every point just before a commit, the end of
# the run and BETWEEN seeded points between, every state a power cut may leave (up to
# CAP per point beyond the kill's and the total loss; 0 takes all) is put in place and
# the next run started on it, on a Hudson base that is there, one the run makes, and a
# JAM base, under the ordered model and the POSIX model of names. Prints one table row
# per board and model, and keeps every failing state's reason in the log it names.
#
#   bash bench/crash_states.sh
#
# Environment: FILLERS (default 300), BETWEEN (default 60), CAP (default 8), SEED
# (default 1), BUILD_DIR (default build-crash; built with the tests, RelWithDebInfo).
# The script prints figures; its exit code is that of the build only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-crash}
log=$(mktemp /tmp/zok-crash-states-XXXXXX.log)

bash "$top/tools/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target zok_tests >/dev/null

ZOK_CRASH_FILLERS=${FILLERS:-300} ZOK_CRASH_BETWEEN=${BETWEEN:-60} ZOK_CRASH_CAP=${CAP:-8} \
  ZOK_CRASH_SEED=${SEED:-1} "$build/zok_tests" --gtest_filter='Boards/CrashStateTest.*' \
  >"$log" 2>&1 || true

echo "Power-loss sweep at $(git -C "$top" log -1 --format='%h %s' | cut -c1-72)"
echo "board: $((5 + ${FILLERS:-300})) users; points: every commit, the end, ${BETWEEN:-60} between;" \
  "states per point: the kill's, the total loss and up to ${CAP:-8} more; seed ${SEED:-1}"
echo
echo "| board, model | states | failing | lost | twice | base inconsistent | rerun exit ≠ 0 | records wrong | zok.dat or list wrong |"
echo "|---|---|---|---|---|---|---|---|---|"
sed -n 's/^crash states | \(.*\)$/| \1/p' "$log"
echo
echo "Failing states by reason (count x the first such state): $log"
