#!/usr/bin/env bash
# Kill test: a ZOK processing run on a board of USERS users, of whom every tenth changes
# level and gets a message, is killed with SIGKILL at KILLS random moments between its
# start and its usual duration, once with a Hudson and once with a JAM base. After each
# kill:
#   - every user record must be whole: its original bytes or the bytes a complete run
#     writes (usercmp);
#   - checkbase tells whether the message base was left inconsistent, and how;
#   - ZOK runs again and must complete (exit 0): it delivers from zok.jnl what the killed
#     run left unsent. The base must then pass checkbase, and its messages (recipient,
#     subject and text after the control lines, as a multiset) must equal those of one
#     uninterrupted run from the same starting files: none missing, none twice.
#
#   bash bench/killtest.sh [KILLS [USERS]]      (defaults 100, 5000)
#
# BUILD_DIR (default build-release) and WORK_DIR (default a new directory under /tmp)
# as for stress.sh; SEED fixes the random moments. Exit code 1 when a record was torn,
# a rerun did not complete, the base failed the check after it, or a message was missing
# or doubled.
set -euo pipefail
source "$(dirname "$0")/stress_lib.sh"

kills=${1:-100}
users=${2:-5000}
BUILD=${BUILD_DIR:-$top/build-release}
work=${WORK_DIR:-$(mktemp -d /tmp/zok-killtest-XXXXXX)}
seed=${SEED:-$$}
build_tools "$BUILD"

# The messages of a base as a sorted multiset of "message|recipient|subject|text".
contents() {  # DIR AREA
  # shellcheck disable=SC2046
  "$BUILD/checkbase" --contents $(check_args "$1" "$2") | grep '^message|' | sort || true
}

status=0
for area in hudson jam; do
  board="$work/$area-board"
  rm -rf "$board"
  make_board "$board" "$users" "$area"
  # The expected user file and the run's usual duration, from complete runs on copies.
  duration=$(usual_duration "$board" "$work/ref")
  cp "$work/ref/USERS.BBS" "$board/EXPECTED.BBS"
  contents "$work/ref" "$area" >"$board/EXPECTED.MSGS"
  cp "$board/USERS.BBS" "$board/ORIGINAL.BBS"

  declare -A afterKill=() afterRerun=() rerun=()
  torn=0 finished=0 consistent=0 lost=0 doubled=0 lostKills=0 doubledKills=0 healthy=0
  completed=0
  for delay in $(kill_delays "$kills" "$duration" "$seed"); do
    run="$work/$area-run"
    rm -rf "$run"
    cp -r "$board" "$run"
    run_killed "$run" "$delay" || finished=$((finished + 1))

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
      completed=$((completed + 1))
    else
      outcome="exit $code: $(grep -a 'error\|Error' "$run/rerun.out" | head -1)"
      status=1
    fi
    rerun[$outcome]=$((${rerun[$outcome]:-0} + 1))
    delivered=$(grep -c 'a message of an earlier run' "$run/rerun.out" || true)
    redelivered=$((${redelivered:-0} + delivered))

    # shellcheck disable=SC2046
    categories=$("$BUILD/checkbase" $(check_args "$run" "$area") |
      sed -n 's/^categories: //p') || true
    if [ "$categories" = none ]; then
      healthy=$((healthy + 1))
    else
      status=1
      for c in ${categories//,/ }; do afterRerun[$c]=$((${afterRerun[$c]:-0} + 1)); done
    fi
    contents "$run" "$area" >"$run/found.msgs"
    missing=$(comm -23 "$board/EXPECTED.MSGS" "$run/found.msgs" | wc -l)
    twice=$(comm -13 "$board/EXPECTED.MSGS" "$run/found.msgs" | wc -l)
    lost=$((lost + missing))
    doubled=$((doubled + twice))
    [ "$missing" -eq 0 ] || lostKills=$((lostKills + 1))
    [ "$twice" -eq 0 ] || doubledKills=$((doubledKills + 1))
    if [ "$missing" -ne 0 ] || [ "$twice" -ne 0 ]; then
      status=1
      echo "   after a kill at ${delay}s: $missing missing, $twice extra; kept in $run.$delay"
      cp -r "$run" "$run.$delay"
    fi
  done

  echo "== $area: $kills kills of a run over $users users ($(wc -l <"$board/changed.txt") messages," \
    "usual duration ${duration}s), seed $seed"
  echo "   runs that had finished before the kill: $finished"
  echo "   kills that left a torn user record: $torn"
  echo "   base consistent after the kill: $consistent of $kills"
  for c in "${!afterKill[@]}"; do echo "     inconsistent after the kill, $c: ${afterKill[$c]}"; done
  for o in "${!rerun[@]}"; do echo "   rerun $o: ${rerun[$o]}"; done
  echo "   reruns that completed (exit 0): $completed of $kills"
  echo "   messages of earlier runs delivered by the reruns: ${redelivered:-0}"
  echo "   base passes checkbase after the rerun: $healthy of $kills"
  for c in "${!afterRerun[@]}"; do echo "     after the rerun, $c: ${afterRerun[$c]}"; done
  echo "   against one uninterrupted run ($(wc -l <"$board/EXPECTED.MSGS") messages):" \
    "missing $lost (in $lostKills kills), twice $doubled (in $doubledKills kills)"
  unset afterKill afterRerun rerun redelivered
done
echo "Boards kept in $work"
exit $status
