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
for file in bin/zok share/man/man1/zok.1.gz share/man/man5/zok.cfg.5.gz share/doc/zok/zok.cfg \
  share/doc/zok/zok.timer share/doc/zok/text/ratiodown.txt share/doc/zok/LICENSE; do
  [ -f "$work/prefix/$file" ] || { echo "FAIL: cmake --install put no $file"; exit 1; }
done
# The installed pages send the sysop to the examples under this prefix, nowhere else.
for page in share/man/man1/zok.1.gz share/man/man5/zok.cfg.5.gz; do
  zgrep -qF "$work/prefix/share/doc/zok" "$work/prefix/$page" ||
    { echo "FAIL: $page does not name $work/prefix/share/doc/zok"; exit 1; }
  if zgrep -n 'share/doc/zok' "$work/prefix/$page" | grep -vF "$work/prefix/share/doc/zok"; then
    echo "FAIL: $page names another place for the examples"; exit 1
  fi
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
# Standard error holds the summary line and nothing else.
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^ZOK summary: ' "$work/err" ||
  fail "the installed zok wrote more than its summary to standard error"
grep -q ' ZOK done\.$' "$work/out" || fail "no 'ZOK done.' on the console"
grep -q 'sent Hello message \[New user\]' "$work/out" || fail "nobody was greeted"
grep -q 'ZOK done\.' "$work/bbs/RA.LOG" || fail "no 'ZOK done.' in RA.LOG"
[ "$(cat "$work/bbs/zok.dat")" = "$(date +%y-%m-%d)"$'\r' ] || fail "zok.dat holds no today"
for file in USERSTAT.ASC USERSTAT.ANS USERSTAT.AVT MSGHDR.BBS MSGTXT.BBS; do
  [ -s "$work/bbs/$file" ] || fail "the run wrote no $file"
done
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the run wrote into the directory it was started in"
