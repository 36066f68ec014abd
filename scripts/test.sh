#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations,
# and runs every test of both with ctest. Exits non-zero on any failure. The project
# is checked here, so a warning fails the build (VM_WERROR=OFF in the environment
# keeps warnings as warnings).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
export VM_WERROR=${VM_WERROR:-ON}
jobs=$(nproc)
status=0
for config in release asan; do
  echo "=== $config: build"
  bash scripts/build.sh "$config"
  dir=build; [ "$config" = asan ] && dir=build-asan
  echo "=== $config: test"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
exit $status
