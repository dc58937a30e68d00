#!/usr/bin/env bash
# Kill test: a ZOK processing run on a board of USERS users, of whom every tenth changes
# level and gets a message, is killed with SIGKILL at KILLS random moments between its
# start and its usual duration, once with a Hudson and once with a JAM base. After each
# kill:
#   - every user record must be whole: its original bytes or the bytes a complete run
#     writes (usercmp);
#   - checkbase tells whether the message base was left inconsistent, and how;
#   - ZOK runs again and must either complete (exit 0) or stop with one of its
#     specified lines; the base is checked again, and messages lost or doubled by the
#     kill are counted (a user whose level was written but whose message was not will
#     not be notified by the next run, which sees the new level).
#
#   bash bench/killtest.sh [KILLS [USERS]]      (defaults 100, 5000)
#
# BUILD_DIR (default build-release) and WORK_DIR (default a new directory under /tmp)
# as for stress.sh; SEED fixes the random moments. Exit code 1 when a record was torn
# or a rerun neither completed nor stopped with a specified line.
set -euo pipefail
source "$(dirname "$0")/stress_lib.sh"

kills=${1:-100}
users=${2:-5000}
BUILD=${BUILD_DIR:-$top/build-release}
work=${WORK_DIR:-$(mktemp -d /tmp/zok-killtest-XXXXXX)}
seed=${SEED:-$$}
build_tools "$BUILD"

# The lines with which a rerun may stop (exit code 1).
specified='Error opening message base|Error writing message to user \(code [0-9]+\)|Error closing message base'

now() { date +%s.%N; }

status=0
for area in hudson jam; do
  board="$work/$area-board"
  rm -rf "$board"
  make_board "$board" "$users" "$area"
  # The expected user file and the run's usual duration, from complete runs on copies.
  durations=()
  for i in 1 2 3; do
    rm -rf "$work/ref"
    cp -r "$board" "$work/ref"
    start=$(now)
    (cd "$work/ref" && "$BUILD/zok" >/dev/null)
    durations+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')")
  done
  cp "$work/ref/USERS.BBS" "$board/EXPECTED.BBS"
  cp "$board/USERS.BBS" "$board/ORIGINAL.BBS"
  duration=$(printf '%s\n' "${durations[@]}" | sort -n | sed -n 2p)

  declare -A afterKill=() afterRerun=() rerun=()
  torn=0 finished=0 consistent=0 lost=0 doubled=0 lostKills=0 healthy=0
  delays=$(awk -v n="$kills" -v d="$duration" -v s="$seed" 'BEGIN {
    srand(s); for (i = 0; i < n; i++) printf "%.4f\n", rand() * d }')
  for delay in $delays; do
    run="$work/$area-run"
    rm -rf "$run"
    cp -r "$board" "$run"
    (cd "$run" && exec "$BUILD/zok" >zok.out 2>&1) &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    code=0
    { wait "$pid"; } 2>/dev/null || code=$?
    [ "$code" -eq 137 ] || finished=$((finished + 1))

    if ! "$BUILD/usercmp" "$run/ORIGINAL.BBS" "$run/EXPECTED.BBS" "$run/USERS.BBS" \
      >"$run/usercmp.out"; then
      torn=$((torn + 1))
      status=1
      echo "   torn after a kill at ${delay}s: $(cat "$run/usercmp.out")"
    fi
    # shellcheck disable=SC2046
    categories=$("$BUILD/checkbase" $(check_args "$run" "$area") |
      sed -n 's/^categories: //p') || true
    if [ "$categories" = none ]; then
      consistent=$((consistent + 1))
    else
      for c in ${categories//,/ }; do afterKill[$c]=$((${afterKill[$c]:-0} + 1)); done
    fi

    code=0
    (cd "$run" && "$BUILD/zok" >rerun.out 2>&1) || code=$?
    if [ "$code" -eq 0 ]; then
      outcome="completed"
    elif [ "$code" -eq 1 ] && line=$(grep -Eo "$specified" "$run/rerun.out" | head -1); then
      outcome="stopped: $line"
    else
      outcome="exit $code: $(grep -a 'error\|Error' "$run/rerun.out" | head -1)"
      status=1
    fi
    rerun[$outcome]=$((${rerun[$outcome]:-0} + 1))

    # shellcheck disable=SC2046
    checked=$("$BUILD/checkbase" --list --expect "$run/changed.txt" \
      $(check_args "$run" "$area")) || true
    categories=$(echo "$checked" | sed -n 's/^categories: //p')
    if [ "$categories" = none ]; then
      healthy=$((healthy + 1))
    else
      for c in ${categories//,/ }; do afterRerun[$c]=$((${afterRerun[$c]:-0} + 1)); done
    fi
    if [ "$code" -eq 0 ]; then
      missing=$(echo "$checked" | awk '$1 == "count" && $2 == "message-missing" { print $3 }')
      twice=$(echo "$checked" | awk '$1 == "count" && $2 == "message-duplicate" { print $3 }')
      lost=$((lost + ${missing:-0}))
      [ -z "$missing" ] || lostKills=$((lostKills + 1))
      doubled=$((doubled + ${twice:-0}))
    fi
  done

  echo "== $area: $kills kills of a run over $users users ($(wc -l <"$board/changed.txt") messages," \
    "usual duration ${duration}s), seed $seed"
  echo "   runs that had finished before the kill: $finished"
  echo "   kills that left a torn user record: $torn"
  echo "   base consistent after the kill: $consistent of $kills"
  for c in "${!afterKill[@]}"; do echo "     inconsistent after the kill, $c: ${afterKill[$c]}"; done
  for o in "${!rerun[@]}"; do echo "   rerun $o: ${rerun[$o]}"; done
  echo "   base consistent after the rerun: $healthy of $kills"
  for c in "${!afterRerun[@]}"; do echo "     after the rerun, $c: ${afterRerun[$c]}"; done
  echo "   completed reruns: messages never sent $lost (in $lostKills kills), doubled $doubled"
  unset afterKill afterRerun rerun
done
echo "Boards kept in $work"
exit $status
