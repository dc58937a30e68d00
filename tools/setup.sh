#!/usr/bin/env bash
# Installs what building and testing ZOK needs and a fresh Debian machine may lack.
# --clang: also clang and its sanitizer runtimes, for the clang build of CI.
# --lintian: also lintian, which the test of the Debian package then runs.
set -euo pipefail
need=()
clang=false
lintian=false
for arg in "$@"; do
  case $arg in
    --clang) clang=true ;;
    --lintian) lintian=true ;;
  esac
done
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# The tests of the installed files: groff checks the manual pages, dpkg-shlibdeps
# finds the Debian package's dependencies.
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
if $lintian; then
  command -v lintian >/dev/null || need+=(lintian)
fi
if $clang; then
  command -v clang++ >/dev/null || need+=(clang)
  # The AddressSanitizer runtime (with LeakSanitizer) comes in a package of its own.
  runtime=$(clang++ -print-file-name=libclang_rt.asan-x86_64.a 2>/dev/null || true)
  [ -f "$runtime" ] || need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
