# Shared by bench/stress.sh and bench/killtest.sh (sourced, not run).
#
# build_tools BUILD_DIR: a Release build of zok and the tools the scripts use.
# usual_duration BOARD REF: three complete runs, each on a fresh copy of BOARD in REF;
#   prints the median duration in seconds. REF keeps the last run's files.
# kill_delays N DURATION SEED: N random moments between 0 and DURATION seconds.
# run_killed DIR DELAY: runs zok in DIR (its output in DIR/zok.out) and kills it with
#   SIGKILL after DELAY seconds; fails when the run had finished before the kill.
# make_board DIR USERS AREA: a BBS directory with USERS.BBS of USERS users, of whom every
#   tenth has 250 calls at level 10 and is raised to 20 by the one calls rule (one change
#   and one message each, so every changed record has exactly one expected form); the
#   rest stay. AREA is "hudson" (board 9 of the base in DIR) or "jam" (DIR/jam/stress,
#   created empty; the Hudson base is created empty too). Writes DIR/changed.txt, the expected "recipient|subject" of ZOK's
#   messages.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_tools() {
  local build=$1
  bash "$top/tools/setup.sh"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zok makeusers postmsg checkbase usercmp >/dev/null
}

make_board() {
  local dir=$1 users=$2 area=$3
  mkdir -p "$dir"
  awk -v n="$users" 'BEGIN {
    for (i = 1; i <= n; i++) {
      calls = (i % 10 == 0) ? 250 : i % 150
      printf "Stress User %05d | 10 | %d | 1 | 100 | 2 | 300 | 4 | 01-15-94 |\n", i, calls
    }
  }' > "$dir/users.txt"
  "$BUILD/makeusers" "$dir/users.txt" "$dir/USERS.BBS"
  awk -v n="$users" 'BEGIN {
    for (i = 10; i <= n; i += 10) printf "Stress User %05d|Thanks for calling\n", i
  }' > "$dir/changed.txt"
  printf 'Dear $firstname,\r\nafter $calls calls your level goes from $fromlevel to $tolevel.\r\n' \
    > "$dir/calls.txt"
  {
    printf 'rapath .\\\r\nralog RA.LOG\r\naddress 2:250/10\r\nmsgname ZOK Keeper\r\n'
    printf 'callssubject Thanks for calling\r\ncallstext calls.txt\r\ncalls 10 200 20\r\n'
    if [ "$area" = jam ]; then
      printf 'msgtype J\r\nmsgpath .\\jam\\stress\r\n'
    else
      printf 'msgtype H\r\nmsgboard 9\r\n'
    fi
  } > "$dir/zok.cfg"
  # The base exists before anyone writes: writers that all find none would all create
  # one, and a creation empties the files another writer has just written to.
  if [ "$area" = jam ]; then
    mkdir -p "$dir/jam"
    "$BUILD/postmsg" --create "J$dir/jam/stress" 0 0
  else
    "$BUILD/postmsg" --create "H009$dir/" 0 0
  fi
}

# The area identifier of writer W's area and the checkbase arguments of a board.
area_id() {  # DIR AREA WRITER
  if [ "$2" = jam ]; then echo "J$1/jam/stress"; else printf 'H%03d%s/\n' $(($3 + 1)) "$1"; fi
}
check_args() {  # DIR AREA
  if [ "$2" = jam ]; then echo "jam $1/jam/stress"; else echo "hudson $1"; fi
}

now() { date +%s.%N; }

usual_duration() {
  local board=$1 ref=$2 durations=() i start
  for i in 1 2 3; do
    rm -rf "$ref"
    cp -r "$board" "$ref"
    start=$(now)
    (cd "$ref" && "$BUILD/zok" >/dev/null)
    durations+=("$(awk -v s="$start" -v e="$(now)" 'BEGIN { print e - s }')")
  done
  printf '%s\n' "${durations[@]}" | sort -n | sed -n 2p
}

kill_delays() {
  awk -v n="$1" -v d="$2" -v s="$3" 'BEGIN {
    srand(s); for (i = 0; i < n; i++) printf "%.4f\n", rand() * d }'
}

run_killed() {
  local dir=$1 delay=$2 pid code=0
  (cd "$dir" && exec "$BUILD/zok" >zok.out 2>&1) &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || code=$?
  [ "$code" -eq 137 ]
}
