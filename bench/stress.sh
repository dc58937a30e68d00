#!/usr/bin/env bash
# Stress test of the message bases: WRITERS postmsg processes posting COUNT messages
# each into one base while a ZOK processing run on a board of USERS users posts its own
# (one message for every tenth user), once into a Hudson base and once into a JAM
# base. Then checkbase proves that every message is there exactly once, that the files
# are aligned and counted and that every text is intact.
#
#   bash bench/stress.sh [WRITERS [COUNT [USERS]]]      (defaults 8, 500, 5000)
#
# BUILD_DIR (default build-release) is where zok and the tools are built; WORK_DIR
# (default a new directory under /tmp) where the boards go. Exit code 0 when both
# verdicts are OK.
set -euo pipefail
source "$(dirname "$0")/stress_lib.sh"

writers=${1:-8}
count=${2:-500}
users=${3:-5000}
BUILD=${BUILD_DIR:-$top/build-release}
work=${WORK_DIR:-$(mktemp -d /tmp/zok-stress-XXXXXX)}
build_tools "$BUILD"

status=0
for area in hudson jam; do
  dir="$work/$area"
  rm -rf "$dir"
  make_board "$dir" "$users" "$area"
  zokMessages=$(wc -l < "$dir/changed.txt")

  start=$(date +%s.%N)
  pids=()
  for ((w = 0; w < writers; w++)); do
    "$BUILD/postmsg" "$(area_id "$dir" "$area" "$w")" "$w" "$count" 2>"$dir/writer$w.err" &
    pids+=($!)
  done
  (cd "$dir" && exec "$BUILD/zok" >"$dir/zok.out" 2>&1) &
  zokPid=$!
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  zokStatus=0
  wait "$zokPid" || zokStatus=$?
  end=$(date +%s.%N)

  total=$((writers * count + zokMessages))
  # shellcheck disable=SC2046
  verdict=$("$BUILD/checkbase" --writers "$writers" --count "$count" --expect "$dir/changed.txt" \
    $(check_args "$dir" "$area")) || status=1
  echo "== $area: $writers writers x $count messages + ZOK run ($zokMessages messages, $users users)"
  awk -v t="$total" -v s="$start" -v e="$end" 'BEGIN {
    printf "   %d messages in %.2f s: %.0f messages per second\n", t, e - s, t / (e - s)
  }'
  echo "   writers failed: $failed; ZOK exit code: $zokStatus"
  [ "$failed" -eq 0 ] && [ "$zokStatus" -eq 0 ] || status=1
  echo "$verdict" | sed 's/^/   /'
done
echo "Boards kept in $work"
exit $status
