#!/usr/bin/env bash
# cpack builds a Debian package of the build; it installs into a scratch root with dpkg,
# holds the program, the manual pages, the examples and the copyright file, its zok
# prints the version, and lintian (where installed) finds no error in it.
#   debian_package.sh BUILD_DIR "ZOK <version>"
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in ${debs[*]}"; exit 1; }

# A scratch root with an empty dpkg database. Its dependencies (the C and C++ runtime)
# are not in it, so they are not checked here; dpkg-shlibdeps wrote them.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless \
  --log=/dev/null -i "${debs[0]}" >"$work/dpkg.out" 2>&1 || {
  cat "$work/dpkg.out"
  echo "FAIL: dpkg -i into the scratch root"
  exit 1
}
dpkg --root="$root" -s zok | grep -q '^Status: install ok installed$' ||
  { echo "FAIL: dpkg does not list zok as installed"; exit 1; }
dpkg-deb --field "${debs[0]}" Depends | grep -q libc6 ||
  { echo "FAIL: the package names no dependency on the C library"; exit 1; }

status=0
for file in usr/bin/zok usr/share/man/man1/zok.1.gz usr/share/man/man5/zok.cfg.5.gz \
  usr/share/doc/zok/zok.cfg usr/share/doc/zok/sublist.txt usr/share/doc/zok/zok.cron \
  usr/share/doc/zok/zok.service usr/share/doc/zok/zok.timer usr/share/doc/zok/text/hello.txt \
  usr/share/doc/zok/README.md usr/share/doc/zok/copyright usr/share/doc/zok/changelog.gz; do
  [ -f "$root/$file" ] || { echo "FAIL: the package lacks /$file"; status=1; }
done
# The installed pages name the package's own place of the examples.
zgrep -qF /usr/share/doc/zok "$root/usr/share/man/man1/zok.1.gz" ||
  { echo "FAIL: zok(1) of the package does not name /usr/share/doc/zok"; status=1; }
# The changelog's newest entry is this version.
[ "$(zcat "$root/usr/share/doc/zok/changelog.gz" | head -1)" = "zok (${version#ZOK }) unstable; urgency=medium" ] ||
  { echo "FAIL: the changelog's first entry is not $version"; status=1; }

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "${debs[0]}" >"$work/lintian.out" 2>&1 || true
  if grep -q '^E: ' "$work/lintian.out"; then
    cat "$work/lintian.out"
    echo "FAIL: lintian reports errors"
    status=1
  fi
else
  echo "lintian is not installed: the package was not checked by it"
fi

out=$("$root/usr/bin/zok" --version) || { echo "FAIL: zok --version exits with $?"; exit 1; }
[ "$out" = "$version" ] || { echo "FAIL: zok --version printed '$out', not '$version'"; exit 1; }
exit $status
