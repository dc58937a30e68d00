#!/usr/bin/env bash
# The manual pages in doc/ render as they are (man -l doc/zok.1) without a warning from
# groff or man, carry no @VARIABLE@, name the project's version wherever they name one,
# and document every keyword the configuration reader knows and every template macro.
#   man_pages.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1
version=$2
man=$src/doc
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
  if grep -n '@[A-Z_]*@' "$page"; then fail "$page holds a variable nothing replaces"; fi
  head -1 "$page" | grep -qF "\"ZOK $version\"" || fail "$page: its title line names no ZOK $version"
  if grep -n 'ZOK [0-9][0-9.]*' "$page" | grep -v "ZOK $version\b"; then
    fail "$page names another version than $version"
  fi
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
