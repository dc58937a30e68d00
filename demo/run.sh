#!/usr/bin/env bash
# Builds ZOK and runs it on a fresh copy of the demo BBS in demo/run/.
#   bash demo/run.sh        messages into the Hudson base (board 5)
#   bash demo/run.sh jam    messages into the JAM base jam/zoknews
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target zok makeusers

run="$top/demo/run"
rm -rf "$run"
cp -r "$top/demo/bbs" "$run"
"$top/build/makeusers" "$run/users.txt" "$run/USERS.BBS"
# The last run was yesterday, so yesterday's new caller is greeted today.
printf '%s\r\n' "$(date -d yesterday +%y-%m-%d)" > "$run/zok.dat"

if [ "${1:-}" = "jam" ]; then
  cp "$run/zok-jam.cfg" "$run/zok.cfg"
  # ZOK never creates a JAM base; the BBS does. Make an empty one: the 1024-byte
  # info block ("JAM", 0, created, counters 0, no password, base number 1).
  mkdir -p "$run/jam"
  {
    printf 'JAM\0'
    t=$(date +%s)
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((t & 255)) $((t >> 8 & 255)) \
      $((t >> 16 & 255)) $((t >> 24 & 255)))"
    printf '\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x01\0\0\0'
    head -c 1000 /dev/zero
  } > "$run/jam/zoknews.jhr"
  : > "$run/jam/zoknews.jdt"
  : > "$run/jam/zoknews.jdx"
  : > "$run/jam/zoknews.jlr"
fi

cd "$run"
status=0
"$top/build/zok" || status=$?
echo
echo "Exit code: $status. The demo BBS is in demo/run/: RA.LOG, USERS.BBS, USERSTAT.ASC/.ANS/.AVT,"
echo "the message base, sublist.txt and zok.dat. View the ANSI screen with: iconv -f CP437 -t UTF-8 demo/run/USERSTAT.ANS"
exit $status
