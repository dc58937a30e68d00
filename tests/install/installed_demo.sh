#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the installed zok runs a fresh copy of the
# demo BBS from another directory with -C, the way a cron line starts it.
#   installed_demo.sh SOURCE_DIR BUILD_DIR MAKEUSERS
set -euo pipefail
src=$1
build=$2
makeusers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1 ||
  { cat "$work/install.out"; echo "FAIL: cmake --install"; exit 1; }
for file in bin/zok share/man/man1/zok.1 share/man/man5/zok.cfg.5 share/doc/zok/zok.cfg \
  share/doc/zok/zok.timer share/doc/zok/text/ratiodown.txt; do
  [ -f "$work/prefix/$file" ] || { echo "FAIL: cmake --install put no $file"; exit 1; }
done

# The demo BBS as demo/run.sh prepares it: the last run was yesterday.
cp -r "$src/demo/bbs" "$work/bbs"
"$makeusers" "$work/bbs/users.txt" "$work/bbs/USERS.BBS"
printf '%s\r\n' "$(date -d yesterday +%y-%m-%d)" >"$work/bbs/zok.dat"

mkdir "$work/elsewhere"
status=0
(cd "$work/elsewhere" && "$work/prefix/bin/zok" -C ../bbs >"$work/out" 2>"$work/err") || status=$?
fail() { echo "FAIL: $*"; cat "$work/out" "$work/err"; exit 1; }
[ $status -eq 0 ] || fail "the installed zok exited with $status"
[ ! -s "$work/err" ] || fail "the installed zok wrote to standard error"
grep -q ' ZOK done\.$' "$work/out" || fail "no 'ZOK done.' on the console"
grep -q 'sent Hello message \[New user\]' "$work/out" || fail "nobody was greeted"
grep -q 'ZOK done\.' "$work/bbs/RA.LOG" || fail "no 'ZOK done.' in RA.LOG"
[ "$(cat "$work/bbs/zok.dat")" = "$(date +%y-%m-%d)"$'\r' ] || fail "zok.dat holds no today"
for file in USERSTAT.ASC USERSTAT.ANS USERSTAT.AVT MSGHDR.BBS MSGTXT.BBS; do
  [ -s "$work/bbs/$file" ] || fail "the run wrote no $file"
done
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the run wrote into the directory it was started in"
