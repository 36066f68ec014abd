#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan] [TARGET...]
# (every target when none is named). Warnings stay warnings: a user's compiler or
# library headers may warn where the checked ones do not, and that must not stop a
# build. VM_WERROR=ON in the environment turns them into errors, as scripts/test.sh
# and the CI do.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
shift $(( $# > 0 ? 1 : 0 ))
jobs=$(nproc)
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Precompiled headers are cacheable only when the cache ignores their timestamps.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
case "$config" in
  release) dir=build; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) dir=build-asan; extra=(-DVM_SANITIZE=ON -DVM_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${extra[@]}" -DVM_WERROR="${VM_WERROR:-OFF}" >/dev/null
targets=()
if [ $# -gt 0 ]; then targets=(--target "$@"); fi
cmake --build "$dir" -j "$jobs" ${targets[@]+"${targets[@]}"}
