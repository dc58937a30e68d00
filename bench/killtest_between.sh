#!/usr/bin/env bash
# Kill test with a BBS that goes on between the nights: as killtest.sh, a processing run
# on a board of USERS users (every tenth raised by the calls rule, every twentieth from
# the fifth on a deleted record) is killed with SIGKILL at KILLS random moments, once
# with a Hudson and once with a JAM base. Between each kill and the rerun, as a BBS does:
#   - the user file is packed: the deleted records go, the records behind them shift;
#   - a user whom the run raises is renamed ("Stress User 0NNNN" to "Renamed User 0NNNN");
#   - the configured board changes (Hudson board 9 to 10; JAM jam/stress to jam/other);
#   - Hudson: another writer saves an older message of its own again at the end of
#     MSGTXT.BBS (its header updated in place, as a message editor does), then posts a
#     new message.
# The rerun must end 0; every user the run raises must then hold exactly one message
# (the renamed one under either name), nobody else any; the user file must equal one
# uninterrupted run's, packed and renamed the same way (a record that differs is a
# change applied to the wrong user or lost); the base must pass checkbase (the other
# writer's texts included).
#
#   bash bench/killtest_between.sh [KILLS [USERS]]      (defaults 100, 5000)
#
# BUILD_DIR (default build-release), WORK_DIR (default a new directory under /tmp) and
# SEED as for killtest.sh. Exit code 1 when a count is not zero.
set -euo pipefail
source "$(dirname "$0")/stress_lib.sh"

kills=${1:-100}
users=${2:-5000}
BUILD=${BUILD_DIR:-$top/build-release}
work=${WORK_DIR:-$(mktemp -d /tmp/zok-killbetween-XXXXXX)}
seed=${SEED:-$$}
build_tools "$BUILD"

# The edits of the BBS between the nights, and the reading of their results.
edit() {
  python3 - "$@" <<'EOF'
import sys
RECORD, NAME, ATTR, DELETED = 1016, 0, 434, 0x01
HDR, START, BLOCK = 187, 8, 256
op, args = sys.argv[1], sys.argv[2:]

def records(path):
    data = open(path, 'rb').read()
    return [data[i:i + RECORD] for i in range(0, len(data), RECORD)]

def name_of(record):
    return record[NAME + 1:NAME + 1 + record[NAME]].decode('latin-1')

if op == 'delete':  # USERS.BBS: every twentieth record from the fifth on is deleted
    out = []
    for i, r in enumerate(records(args[0])):
        r = bytearray(r)
        if i % 20 == 4:
            r[ATTR] |= DELETED
        out.append(bytes(r))
    open(args[0], 'wb').write(b''.join(out))
elif op == 'pack':  # USERS.BBS: the deleted records removed
    kept = [r for r in records(args[0]) if not r[ATTR] & DELETED]
    open(args[0], 'wb').write(b''.join(kept))
elif op == 'rename':  # USERS.BBS OLD NEW
    out = []
    for r in records(args[0]):
        if name_of(r) == args[1]:
            r = bytearray(r)
            new = args[2].encode('latin-1')
            r[NAME] = len(new)
            r[NAME + 1:NAME + 36] = new.ljust(35, b'\0')
            r = bytes(r)
        out.append(r)
    open(args[0], 'wb').write(b''.join(out))
elif op == 'resave':  # DIR: the first message's text again at the end, header in place
    hdr = bytearray(open(args[0] + '/MSGHDR.BBS', 'rb').read())
    txt = open(args[0] + '/MSGTXT.BBS', 'rb').read()
    first = int.from_bytes(hdr[START:START + 2], 'little')
    count = int.from_bytes(hdr[START + 2:START + 4], 'little')
    blocks = len(txt) // BLOCK
    with open(args[0] + '/MSGTXT.BBS', 'ab') as f:
        f.write(txt[first * BLOCK:(first + count) * BLOCK])
    hdr[START:START + 2] = blocks.to_bytes(2, 'little')
    with open(args[0] + '/MSGHDR.BBS', 'r+b') as f:
        f.write(hdr[:HDR])
elif op == 'differ':  # ACTUAL EXPECTED: how many records differ (all when the sizes do)
    a, b = records(args[0]), records(args[1])
    print(max(len(a), len(b)) if len(a) != len(b) else sum(x != y for x, y in zip(a, b)))
elif op == 'tally':  # EXPECTED-NAMES FOUND-NAMES OLD NEW: "lost twice wrong"
    expected = [l.rstrip('\n') for l in open(args[0])]
    found = [l.rstrip('\n') for l in open(args[1])]
    same = lambda n: args[3] if n == args[2] else n
    counts = {}
    for n in found:
        counts[same(n)] = counts.get(same(n), 0) + 1
    want = set(same(n) for n in expected)
    lost = sum(1 for n in want if counts.get(n, 0) == 0)
    twice = sum(counts[n] - 1 for n in want if counts.get(n, 0) > 1)
    wrong = sum(c for n, c in counts.items() if n not in want)
    print(lost, twice, wrong)
EOF
}

# The recipients of the run's messages in the board's bases, one a line.
recipients() {  # DIR AREA
  local b
  if [ "$2" = jam ]; then
    for b in stress other; do "$BUILD/checkbase" --contents jam "$1/jam/$b" || true; done
  else
    "$BUILD/checkbase" --contents hudson "$1" || true
  fi | awk -F'|' '$1 == "message" && $3 == "Thanks for calling" { print $2 }'
}

# The categories checkbase finds, "none" when the bases are whole. A re-saved message's
# text lies behind the others, as the editor put it: not a fault, so not counted.
checks() {  # DIR AREA
  if [ "$2" = jam ]; then
    { "$BUILD/checkbase" jam "$1/jam/stress"; "$BUILD/checkbase" jam "$1/jam/other"; } || true
  else
    "$BUILD/checkbase" hudson "$1" || true
  fi | sed -n 's/^categories: //p' | tr ',' '\n' | { grep -v '^none$\|^text-not-contiguous$' || true; } |
    paste -sd, | sed 's/^$/none/'
}

renamed=$(printf 'Stress User %05d' $((users / 20 * 10)))
newname=$(printf 'Renamed User %05d' $((users / 20 * 10)))

# The BBS between the nights: applied to a killed run's directory, and to the result of
# an uninterrupted run to give what the rerun must leave.
between() {  # DIR AREA
  edit pack "$1/USERS.BBS"
  edit rename "$1/USERS.BBS" "$renamed" "$newname"
  if [ "$2" = jam ]; then
    sed -i 's/jam\\stress/jam\\other/' "$1/zok.cfg"
  else
    sed -i 's/msgboard 9/msgboard 10/' "$1/zok.cfg"
    edit resave "$1"
    "$BUILD/postmsg" "H001$1/" 2 1 >/dev/null
  fi
}

status=0
for area in hudson jam; do
  board="$work/$area-board"
  rm -rf "$board"
  make_board "$board" "$users" "$area"
  edit delete "$board/USERS.BBS"
  if [ "$area" = jam ]; then
    "$BUILD/postmsg" --create "J$board/jam/other" 0 0
  else
    "$BUILD/postmsg" "H001$board/" 1 3 >/dev/null
  fi
  duration=$(usual_duration "$board" "$work/ref")
  recipients "$work/ref" "$area" >"$board/EXPECTED.NAMES"
  cp "$work/ref/USERS.BBS" "$board/EXPECTED.BBS"
  edit pack "$board/EXPECTED.BBS"
  edit rename "$board/EXPECTED.BBS" "$renamed" "$newname"

  completed=0 lost=0 twice=0 wrong=0 lostKills=0 twiceKills=0 wrongKills=0 records=0
  recordKills=0 healthy=0 finished=0
  declare -A afterRerun=() rerun=()
  for delay in $(kill_delays "$kills" "$duration" "$seed"); do
    run="$work/$area-run"
    rm -rf "$run"
    cp -r "$board" "$run"
    run_killed "$run" "$delay" || finished=$((finished + 1))

    between "$run" "$area"
    code=0
    (cd "$run" && "$BUILD/zok" >rerun.out 2>&1) || code=$?
    if [ "$code" -eq 0 ]; then
      completed=$((completed + 1))
      outcome="completed"
    else
      outcome="exit $code: $(grep -a 'error\|Error' "$run/rerun.out" | head -1)"
      status=1
    fi
    rerun[$outcome]=$((${rerun[$outcome]:-0} + 1))

    categories=$(checks "$run" "$area")
    if [ "$categories" = none ]; then
      healthy=$((healthy + 1))
    else
      status=1
      for c in ${categories//,/ }; do afterRerun[$c]=$((${afterRerun[$c]:-0} + 1)); done
    fi
    recipients "$run" "$area" >"$run/found.names"
    read -r l t w < <(edit tally "$board/EXPECTED.NAMES" "$run/found.names" "$renamed" "$newname")
    differ=$(edit differ "$run/USERS.BBS" "$board/EXPECTED.BBS")
    lost=$((lost + l)) twice=$((twice + t)) wrong=$((wrong + w)) records=$((records + differ))
    [ "$l" -eq 0 ] || lostKills=$((lostKills + 1))
    [ "$t" -eq 0 ] || twiceKills=$((twiceKills + 1))
    [ "$w" -eq 0 ] || wrongKills=$((wrongKills + 1))
    [ "$differ" -eq 0 ] || recordKills=$((recordKills + 1))
    if [ "$l" -ne 0 ] || [ "$t" -ne 0 ] || [ "$w" -ne 0 ] || [ "$differ" -ne 0 ]; then
      status=1
      echo "   after a kill at ${delay}s: lost $l, twice $t, to a wrong user $w," \
        "records wrong $differ; kept in $run.$delay"
      rm -rf "$run.$delay"
      cp -r "$run" "$run.$delay"
    fi
  done

  others=""
  [ "$area" = jam ] || others=", a message re-saved and one posted by another writer"
  echo "== $area: $kills kills of a run over $users users ($(wc -l <"$board/EXPECTED.NAMES")" \
    "messages, usual duration ${duration}s), then a pack, a rename, a changed board$others;" \
    "seed $seed"
  echo "   runs that had finished before the kill: $finished"
  for o in "${!rerun[@]}"; do echo "   rerun $o: ${rerun[$o]}"; done
  echo "   reruns exit 0: $completed of $kills"
  echo "   lost: $lost (in $lostKills kills); twice: $twice (in $twiceKills kills);" \
    "to a wrong user: $wrong messages (in $wrongKills kills), $records records (in $recordKills kills)"
  echo "   bases pass checkbase after the rerun: $healthy of $kills"
  for c in "${!afterRerun[@]}"; do echo "     after the rerun, $c: ${afterRerun[$c]}"; done
  unset afterRerun rerun
done
echo "Boards kept in $work"
exit $status
