#!/usr/bin/env bash
# The toolkit against the peer finite-element systems, side by side on one core:
#   scripts/bench_peers.sh [--quick] [--rounds N] [--core C]
#                          [--only solve,asm,setup,slice,order,multipliers,mean,noisy,stripes]
#                          [--cases 2d,p1_3d_48,...] [--rows REGEX,...] [--list]
#                          [--dolfinx-solvers default,umfpack]
# Installs the peers (Debian packages, benchmark-only), builds the peer programs of
# bench/peers into build-peers/, brings the toolkit's shell and build/vm_phases up to date,
# then runs bench/peers/bench_peers.py, which prints medians with their min-max and the
# load beside each row, and ratios (--quick: small sizes, one round, to see that every row
# runs; --rows picks rows by name, --list names them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_peers.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# A stale shell would measure yesterday's toolkit.
cmake --build build --target vmsh vm_phases >/dev/null
mkdir -p build-peers
if [ ! -x build-peers/dealii/poisson_bench ]; then
  cmake -S bench/peers/dealii -B build-peers/dealii -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-peers/dealii -j1
fi
if [ ! -x build-peers/superlu_mm ]; then
  gcc -O2 -I/usr/include/superlu -o build-peers/superlu_mm bench/peers/superlu/superlu_mm.c -lsuperlu -lblas -lm
fi
exec /usr/bin/python3 bench/peers/bench_peers.py "$@"
