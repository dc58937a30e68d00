#!/usr/bin/env bash
# The manual pages as installed render without a warning from groff or man, carry no
# unreplaced @VARIABLE@, and document every keyword the configuration reader knows and
# every template macro.
#   man_pages.sh SOURCE_DIR CONFIGURED_MAN_DIR
set -euo pipefail
src=$1
man=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

for page in "$man/zok.1" "$man/zok.cfg.5"; do
  [ -s "$page" ] || { fail "$page missing"; continue; }
  warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff cannot render $page"
  [ -z "$warnings" ] || fail "groff on $page: $warnings"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
    [ -z "$warnings" ] || fail "man on $page: $warnings"
  fi
  if grep -n '@[A-Z_]*@' "$page"; then fail "$page keeps a variable CMake did not replace"; fi
done

# The keywords: the text keywords of the table and the others compared one by one.
keywords=$(grep -oE '\{"[a-z_]+", &Settings::|keyword == "[a-z_]+"' "$src/src/run/config_reader.cc" |
  grep -oE '"[a-z_]+"' | tr -d '"' | sort -u)
[ "$(wc -w <<<"$keywords")" -ge 30 ] || fail "found only $(wc -w <<<"$keywords") keywords in config_reader.cc"
tags=$(grep -A1 '^\.TP' "$man/zok.cfg.5")
for keyword in $keywords; do
  # A keyword is documented where it stands as the tag of its paragraph.
  grep -qE "^\.BI? (\"?$keyword[ \"]|$keyword\$|.*\\\\fP$keyword[ \"])" <<<"$tags" ||
    fail "zok.cfg(5) does not document the keyword $keyword"
done

macros=$(grep -oE '"\$[a-z]+"' "$src/src/notify/macros.h" | grep -oE '\$[a-z]+' | sort -u)
[ "$(wc -w <<<"$macros")" -ge 15 ] || fail "found only $(wc -w <<<"$macros") macros in macros.h"
for macro in $macros; do
  grep -qE "^\.BR? (.*\" )?\\$macro( |\"|\$)" <<<"$tags" ||
    fail "zok.cfg(5) does not document the macro $macro"
done
exit $status
