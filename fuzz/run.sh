#!/bin/bash
# Builds the fuzzers (clang, libFuzzer, ASan + UBSan) and runs every target at the same
# time for SECONDS seconds each (default 600), starting from the kept corpus and the
# generated seeds. A target that finds something is started again until its time is up;
# the inputs go to OUT/findings/. Afterwards `fuzz/run.sh merge` minimises the corpora
# found back into fuzz/corpus/.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]      OUT defaults to /tmp/zok-fuzz
#   bash fuzz/run.sh merge [TARGET...]
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-$ROOT/build-fuzz}
OUT=${OUT:-/tmp/zok-fuzz}
ALL="config_reader subscription_list macros user_pass hudson_reader jam_reader"

options() {
  case $1 in
    config_reader) echo "-max_len=4096 -dict=$ROOT/fuzz/dict/config.dict" ;;
    subscription_list) echo "-max_len=4096 -dict=$ROOT/fuzz/dict/subscription_list.dict" ;;
    macros) echo "-max_len=1024 -dict=$ROOT/fuzz/dict/macros.dict" ;;
    user_pass) echo "-max_len=8192" ;;
    hudson_reader | jam_reader) echo "-max_len=16384 -dict=$ROOT/fuzz/dict/message_base.dict" ;;
  esac
}

build() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null || exit 1
  local targets=(make_fuzz_seeds)
  for t in $ALL; do targets+=("${t}_fuzzer"); done
  cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}" || exit 1
}

# Runs one target until `seconds` have passed, restarting after each finding.
fuzz_one() {
  local t=$1 seconds=$2 end=$(($(date +%s) + $2)) left
  mkdir -p "$OUT/corpus/$t" "$OUT/findings"
  while left=$((end - $(date +%s))); [ "$left" -gt 0 ]; do
    # shellcheck disable=SC2046
    "$BUILD/${t}_fuzzer" "$OUT/corpus/$t" "$ROOT/fuzz/corpus/$t" "$OUT/seeds/$t" \
      -max_total_time="$left" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$OUT/findings/$t-" $(options "$t") >>"$OUT/$t.log" 2>&1
  done
  local runs
  runs=$(grep -E '^stat::number_of_executed_units' "$OUT/$t.log" | awk '{s += $2} END {print s + 0}')
  echo "$t: $runs executions, $(ls "$OUT/findings" | grep -c "^$t-") findings"
}

if [ "${1:-}" = merge ]; then
  shift
  for t in ${*:-$ALL}; do
    rm -rf "$OUT/merged/$t" && mkdir -p "$OUT/merged/$t"
    # shellcheck disable=SC2046
    # Edges only, not hit counts: the kept corpus stays a few dozen inputs per target
    # that still reach every edge the fuzzer reached.
    "$BUILD/${t}_fuzzer" -merge=1 -use_counters=0 "$OUT/merged/$t" "$ROOT/fuzz/corpus/$t" \
      "$OUT/corpus/$t" "$OUT/seeds/$t" $(options "$t") >>"$OUT/merge.log" 2>&1
    # Inputs that once crashed stay whatever the merge thinks of them.
    mkdir -p "$OUT/merged/$t" && cp "$ROOT/fuzz/corpus/$t"/crash-* "$OUT/merged/$t/" 2>/dev/null
    rm -rf "$ROOT/fuzz/corpus/$t" && mkdir -p "$ROOT/fuzz/corpus/$t"
    cp "$OUT/merged/$t"/* "$ROOT/fuzz/corpus/$t/"
    echo "$t: $(ls "$ROOT/fuzz/corpus/$t" | wc -l) inputs kept"
  done
  exit 0
fi

SECONDS_EACH=${1:-600}
shift || true
build
rm -rf "$OUT/seeds" && "$BUILD/make_fuzz_seeds" "$OUT/seeds"
for t in ${*:-$ALL}; do mkdir -p "$ROOT/fuzz/corpus/$t"; fuzz_one "$t" "$SECONDS_EACH" & done
wait
