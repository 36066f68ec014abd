#!/usr/bin/env bash
# The toolkit against the peer finite-element systems, side by side on one core:
#   scripts/bench_peers.sh [--rounds N] [--core C] [--only solve,asm,setup,factor] [--skip NAME,...]
# Installs the peers (Debian packages, benchmark-only), builds the peer programs of
# bench/peers into build-peers/ and the toolkit's release build, then runs
# bench/peers/bench_peers.py, which prints medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_peers.sh
[ -x build/vmsh ] || bash scripts/build.sh release
mkdir -p build-peers
if [ ! -x build-peers/dealii/poisson_bench ]; then
  cmake -S bench/peers/dealii -B build-peers/dealii -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-peers/dealii -j1
fi
if [ ! -x build-peers/superlu_mm ]; then
  gcc -O2 -I/usr/include/superlu -o build-peers/superlu_mm bench/peers/superlu/superlu_mm.c -lsuperlu -lblas -lm
fi
exec /usr/bin/python3 bench/peers/bench_peers.py "$@"
