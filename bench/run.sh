#!/usr/bin/env bash
# Measures ZOK on a generated board and prints the figures beside their goals.
#
#   bash bench/run.sh
#
# Environment: USERS (default 65536), RUNS (default 5; the median is shown), STAT_RUNS
# (pairs of the statistics pass and cat; default 5 x RUNS), BENCH_DIR (a
# directory on the disk to measure; default a fresh one under $TMPDIR or /tmp), SEED,
# BASELINE (a git revision: its zok is built as well, in a build directory of its own; both
# write the processing runs of the board under the same fixed clock, which must give the
# same bytes in every file, and both are timed side by side, in turn, for messages per
# second and commits per message).
#
# Builds a Release binary in BUILD_DIR (default build-release), generates the board with gen_users, then, in
# one go on this machine: the statistics pass (zok /S) against cat of the same USERS.BBS
# (the two run in turn, so that both see the same machine),
# the same pass on four times the users, and a processing run in which about 10% of the
# users change level or are greeted, once into a Hudson and once into a JAM base. The
# Hudson run is set against its commit floor: as many appends each followed by fdatasync
# as the run itself makes, timed here. Times are wall clock, warm page cache; every run
# before a timed one starts from a fresh copy of the board, written back to disk first.
# The script prints figures; it never judges them by its exit code.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
users=${USERS:-65536}
runs=${RUNS:-5}
# The statistics pass and cat take milliseconds: more pairs for the same noise.
stat_runs=${STAT_RUNS:-$((runs * 5))}
seed=${SEED:-1994}

# --- tools ---------------------------------------------------------------------------
bash "$top/tools/setup.sh"
need=()
command -v strace >/dev/null || need+=(strace)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

build=${BUILD_DIR:-$top/build-release}
mkdir -p "$build"
echo "Building a Release binary in $build ..."
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
  cmake --build "$build" -j"$(nproc)" --target zok gen_users commit_floor; } >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log"
  exit 1
fi
zok="$build/zok"

# --- scratch board -------------------------------------------------------------------
if [ -n "${BENCH_DIR:-}" ]; then
  mkdir -p "$BENCH_DIR"
  scratch=$(mktemp -d "$BENCH_DIR/zok-bench.XXXXXX")
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zok-bench.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT
pristine="$scratch/pristine"
big="$scratch/big"
work="$scratch/work"
mkdir -p "$pristine" "$big"
today=$(date +%Y-%m-%d)
echo "Generating $users users and $((4 * users)) users in $scratch ..."
generated=$("$build/gen_users" --users "$users" --seed "$seed" --date "$today" "$pristine")
"$build/gen_users" --users $((4 * users)) --seed "$seed" --date "$today" "$big" >/dev/null
expected_messages=$(sed -n 's/.* messages \([0-9]*\).*/\1/p' <<<"$generated")

# A fresh copy of the board in $work, Hudson (H) or JAM (J) configuration, on disk.
fresh_board() {
  rm -rf "$work"
  cp -r "$pristine" "$work"
  [ "$1" = J ] && cp "$work/zok-jam.cfg" "$work/zok.cfg"
  sync
}
no_prepare() { :; }
floor_prepare() {
  rm -f "$scratch/floor.dat"
  sync
}

# median_pair_us N A B: runs the commands A and B (strings, output dropped) in turn, N
# times each, and prints the median wall time of each in microseconds and the median of
# the N ratios A/B taken pair by pair (a pair sees the same machine, so the ratio holds
# when the machine's speed drifts): "A B RATIO".
median_pair_us() {
  local n=$1 a=() b=() ratios=() i start mid end
  for ((i = 0; i < n; ++i)); do
    start=$EPOCHREALTIME
    eval "$2" >/dev/null 2>&1 || { echo "failed: $2" >&2; exit 1; }
    mid=$EPOCHREALTIME
    eval "$3" >/dev/null 2>&1 || { echo "failed: $3" >&2; exit 1; }
    end=$EPOCHREALTIME
    a+=($((${mid/./} - ${start/./})))
    b+=($((${end/./} - ${mid/./})))
    ratios+=("$(ratio "${a[i]}" "${b[i]}")")
  done
  local at=$(((n + 1) / 2))
  echo "$(printf '%s\n' "${a[@]}" | sort -n | sed -n "${at}p")" \
    "$(printf '%s\n' "${b[@]}" | sort -n | sed -n "${at}p")" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n "${at}p")"
}

# median_us PREPARE COMMAND...: runs PREPARE (not timed) and COMMAND (output dropped)
# $runs times in the current directory and prints the median wall time in microseconds.
median_us() {
  local prepare=$1
  shift
  local times=() i start end
  for ((i = 0; i < runs; ++i)); do
    "$prepare"
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$EPOCHREALTIME
    times+=($((${end/./} - ${start/./})))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# max_rss_kib COMMAND...: peak resident set of one run, from /usr/bin/time -v.
max_rss_kib() {
  /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*Maximum resident set size (kbytes): *//p' "$scratch/time.txt"
}

# syscalls COMMAND...: "total commits" system calls of one run, all processes; commits
# are fdatasync and fsync, whichever file they commit (a journal's too).
syscalls() {
  strace -c -f -o "$scratch/strace.txt" "$@" >/dev/null 2>&1 || true
  local total commits
  # Columns: % time, seconds, usecs/call, calls, [errors,] syscall.
  total=$(awk '$NF == "total" { print $4 }' "$scratch/strace.txt")
  commits=$(awk '$NF == "fdatasync" || $NF == "fsync" { n += $4 } END { print n + 0 }' \
    "$scratch/strace.txt")
  echo "${total:-0} ${commits:-0}"
}

# Messages in the base just written: Hudson headers are 187 bytes, JAM index entries 8.
messages_in() {
  if [ "$1" = H ]; then
    echo $(($(stat -c %s "$work/MSGHDR.BBS") / 187))
  else
    echo $(($(stat -c %s "$work/jam/zoknews.JDX") / 8))
  fi
}

ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- statistics pass -------------------------------------------------------------------
cd "$pristine"
cat USERS.BBS >/dev/null
"$zok" /S >/dev/null
read -r stats_us cat_us stats_ratio < <(median_pair_us "$stat_runs" "\"$zok\" /S" "cat USERS.BBS")
cat_rss=$(max_rss_kib cat USERS.BBS)
stats_rss=$(max_rss_kib "$zok" /S)
cd "$big"
cat USERS.BBS >/dev/null
read -r big_stats_us big_cat_us big_stats_ratio < <(median_pair_us "$stat_runs" "\"$zok\" /S" "cat USERS.BBS")
big_stats_rss=$(max_rss_kib "$zok" /S)
rm -rf "$big"
# The processing runs start from the board as generated, without the pass's log and screen.
rm -f "$pristine/RA.LOG" "$pristine"/USERSTAT.*

# --- processing runs -------------------------------------------------------------------
declare -A run_us run_rss run_msgs run_calls run_syncs
for base in H J; do
  fresh_board "$base"
  cd "$work"
  read -r run_calls[$base] run_syncs[$base] < <(syscalls "$zok")
  run_msgs[$base]=$(messages_in "$base")
  fresh_board "$base"
  cd "$work"
  run_rss[$base]=$(max_rss_kib "$zok")
  prepare() { fresh_board "$base"; cd "$work"; }
  run_us[$base]=$(median_us prepare "$zok")
  cd "$scratch"
done
floor_count=${run_syncs[H]}
floor_us=$(median_us floor_prepare "$build/commit_floor" "$scratch/floor.dat" "$floor_count")
floor_rss=$(max_rss_kib "$build/commit_floor" "$scratch/floor.dat" "$floor_count")

# --- the same bytes as another revision ----------------------------------------------------
same_bytes="-"
if [ -n "${BASELINE:-}" ]; then
  echo "Building zok of $BASELINE ..."
  baseline_src="$scratch/baseline-src"
  mkdir -p "$baseline_src"
  git -C "$top" archive "$BASELINE" | tar -x -C "$baseline_src"
  if ! { cmake -S "$baseline_src" -B "$baseline_src/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF && cmake --build "$baseline_src/build" -j"$(nproc)" --target zok; } \
    >"$build/bench-baseline.log" 2>&1; then
    cat "$build/bench-baseline.log"
    exit 1
  fi
  same_bytes="same"
  when="$today 09:05:08"
  clock_shim="$build/fixed_clock.so"
  cc -shared -fPIC -o "$clock_shim" "$top/tests/shim/fixed_clock.c"
  for base in H J; do
    for which in baseline current; do
      fresh_board "$base"
      binary=$([ "$which" = baseline ] && echo "$baseline_src/build/zok" || echo "$zok")
      # The clock stands still, so that log times and message dates cannot differ.
      (cd "$work" && TZ=UTC ZOK_TEST_TIME="$when" LD_PRELOAD="$clock_shim" "$binary" \
        >"$work/console.txt" 2>&1) || true
      rm -rf "$scratch/out-$which"
      mv "$work" "$scratch/out-$which"
    done
    if ! diff -r "$scratch/out-baseline" "$scratch/out-current" >/dev/null; then
      same_bytes="DIFFERENT"
      diff -rq "$scratch/out-baseline" "$scratch/out-current" || true
    fi
  done

  # Side by side: each pair of runs, the baseline's and this one's, from fresh copies of
  # the board in turn, so that both see the same machine; the median of each and of the
  # pair ratios.
  declare -A side_us side_ratio side_syncs
  for base in H J; do
    for which in baseline current; do
      fresh_board "$base"
      binary=$([ "$which" = baseline ] && echo "$baseline_src/build/zok" || echo "$zok")
      cd "$work"
      read -r _ side_syncs[$base-$which] < <(syscalls "$binary")
      cd "$scratch"
    done
    baseline_times=() current_times=() ratios=()
    for ((i = 0; i < runs; ++i)); do
      for which in baseline current; do
        fresh_board "$base"
        binary=$([ "$which" = baseline ] && echo "$baseline_src/build/zok" || echo "$zok")
        cd "$work"
        start=$EPOCHREALTIME
        "$binary" >/dev/null 2>&1 || { echo "failed: $binary" >&2; exit 1; }
        end=$EPOCHREALTIME
        cd "$scratch"
        if [ "$which" = baseline ]; then
          baseline_times+=($((${end/./} - ${start/./})))
        else
          current_times+=($((${end/./} - ${start/./})))
        fi
      done
      # Messages per second of this run over the baseline's: the baseline's time over this.
      ratios+=("$(ratio "${baseline_times[i]}" "${current_times[i]}")")
    done
    at=$(((runs + 1) / 2))
    side_us[$base-baseline]=$(printf '%s\n' "${baseline_times[@]}" | sort -n | sed -n "${at}p")
    side_us[$base-current]=$(printf '%s\n' "${current_times[@]}" | sort -n | sed -n "${at}p")
    side_ratio[$base]=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n "${at}p")
  done
fi

# --- report ------------------------------------------------------------------------------
disk=$(df --output=source "$scratch" | tail -1)
dev=$(basename "$(readlink -f "$disk")")
rotational=$(cat "/sys/block/$dev/queue/rotational" 2>/dev/null || echo "?")
fs=$(df --output=fstype "$scratch" | tail -1)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "ZOK benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs ($cpu), $(uname -sr), scratch on $disk ($fs, rotational=$rotational)"
echo "board: $generated"
echo "times: median of $runs runs ($stat_runs pairs of zok /S and cat, in turn), wall clock, warm page cache"
echo
printf '%-44s %10s %10s\n' "run" "wall ms" "peak MiB"
printf '%-44s %10s %10s\n' "cat USERS.BBS >/dev/null ($users users)" "$(ms "$cat_us")" "$(mib "$cat_rss")"
printf '%-44s %10s %10s\n' "zok /S ($users users)" "$(ms "$stats_us")" "$(mib "$stats_rss")"
printf '%-44s %10s %10s\n' "cat USERS.BBS >/dev/null ($((4 * users)) users)" "$(ms "$big_cat_us")" "-"
printf '%-44s %10s %10s\n' "zok /S ($((4 * users)) users)" "$(ms "$big_stats_us")" "$(mib "$big_stats_rss")"
printf '%-44s %10s %10s\n' "commit floor ($floor_count appends + fdatasync)" "$(ms "$floor_us")" "$(mib "$floor_rss")"
for base in H J; do
  name=$([ "$base" = H ] && echo Hudson || echo JAM)
  printf '%-44s %10s %10s\n' "zok processing run, $name (${run_msgs[$base]} messages)" \
    "$(ms "${run_us[$base]}")" "$(mib "${run_rss[$base]}")"
done
echo
printf '%-44s %10s %10s %10s %10s\n' "processing run" "msgs/s" "calls/msg" "commits/msg" "others/msg"
for base in H J; do
  name=$([ "$base" = H ] && echo Hudson || echo JAM)
  printf '%-44s %10s %10s %10s %10s\n' "$name" \
    "$(awk -v n="${run_msgs[$base]}" -v us="${run_us[$base]}" 'BEGIN { printf "%.0f", (us > 0 ? n * 1e6 / us : 0) }')" \
    "$(ratio "${run_calls[$base]}" "${run_msgs[$base]}")" \
    "$(ratio "${run_syncs[$base]}" "${run_msgs[$base]}")" \
    "$(ratio $((run_calls[$base] - run_syncs[$base])) "${run_msgs[$base]}")"
done
echo "(messages expected from the generator: $expected_messages; system calls of the whole run counted"
echo " by strace -c -f; commits are fdatasync and fsync; others are every call but the commits)"
echo

if [ -n "${BASELINE:-}" ]; then
  msgs_per_s() { awk -v n="$1" -v us="$2" 'BEGIN { printf "%.0f", (us > 0 ? n * 1e6 / us : 0) }'; }
  printf '%-44s %10s %10s %10s %12s %12s\n' "side by side with $BASELINE" "base msgs/s" "msgs/s" \
    "ratio" "base com/msg" "commits/msg"
  for base in H J; do
    name=$([ "$base" = H ] && echo Hudson || echo JAM)
    printf '%-44s %10s %10s %10s %12s %12s\n' "$name (${run_msgs[$base]} messages)" \
      "$(msgs_per_s "${run_msgs[$base]}" "${side_us[$base-baseline]}")" \
      "$(msgs_per_s "${run_msgs[$base]}" "${side_us[$base-current]}")" "${side_ratio[$base]}" \
      "$(ratio "${side_syncs[$base-baseline]}" "${run_msgs[$base]}")" \
      "$(ratio "${side_syncs[$base-current]}" "${run_msgs[$base]}")"
  done
  echo
fi
hudson_ratio=$(ratio "${run_us[H]}" "$((floor_us + stats_us))")
floor_ratio=$(ratio "${run_us[H]}" "$floor_us")
peak=$(printf '%s\n' "$stats_rss" "$big_stats_rss" "${run_rss[H]}" "${run_rss[J]}" | sort -n | tail -1)
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal) ? "met" : "missed" }'; }
printf '%-58s %8s %8s %s\n' "goal" "figure" "target" ""
jam_ratio=$(ratio "${run_us[J]}" "$((floor_us + stats_us))")
others() { ratio $((run_calls[$1] - run_syncs[$1])) "${run_msgs[$1]}"; }
printf '%-58s %8s %8s %s\n' "zok /S / cat, $users users (median of pair ratios)" "$stats_ratio" \
  "1.2" "$(verdict "$stats_ratio" 1.2)"
printf '%-58s %8s %8s %s\n' "zok /S / cat, $((4 * users)) users (median of pair ratios)" \
  "$big_stats_ratio" "1.2" "$(verdict "$big_stats_ratio" 1.2)"
printf '%-58s %8s %8s %s\n' "Hudson run / (commit floor + zok /S)" "$hudson_ratio" "1.2" \
  "$(verdict "$hudson_ratio" 1.2)"
printf '%-58s %8s %8s %s\n' "JAM run / (Hudson's commit floor + zok /S), for reference" "$jam_ratio" "-" ""
printf '%-58s %8s %8s %s\n' "Hudson run / commit floor (for reference)" "$floor_ratio" "-" ""
printf '%-58s %8s %8s %s\n' "Hudson system calls per message beyond its commits" "$(others H)" "25" \
  "$(verdict "$(others H)" 25)"
printf '%-58s %8s %8s %s\n' "JAM system calls per message beyond its commits" "$(others J)" "18" \
  "$(verdict "$(others J)" 18)"
printf '%-58s %8s %8s %s\n' "files of the processing runs as $([ -n "${BASELINE:-}" ] && echo "$BASELINE" || echo "BASELINE (unset)")" \
  "$same_bytes" "same" ""
if [ -n "${BASELINE:-}" ]; then
  for base in H J; do
    name=$([ "$base" = H ] && echo Hudson || echo JAM)
    printf '%-58s %8s %8s %s\n' "$name msgs/s as the baseline's (median of pair ratios)" \
      "${side_ratio[$base]}" ">= 0.8" "$(awk -v v="${side_ratio[$base]}" 'BEGIN { print (v >= 0.8) ? "met" : "missed" }')"
  done
fi
printf '%-58s %8s %8s %s\n' "largest peak of zok, MiB (any run, any user count)" "$(mib "$peak")" "8" \
  "$(verdict "$(mib "$peak")" 8)"
printf '%-58s %8s %8s %s\n' "zok /S peak growth from 1x to 4x users, MiB" \
  "$(mib $((big_stats_rss - stats_rss)))" "0" ""
