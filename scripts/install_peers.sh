#!/usr/bin/env bash
# Installs the peer finite-element systems that only scripts/bench_peers.sh compares against.
# Benchmark-only: the build and the tests never need any of these.
set -euo pipefail
bash "$(dirname "$0")/apt_install.sh" freefem++ libfreefem++ libdeal.ii-dev libsuperlu-dev python3-dolfinx \
  python3-ufl python3-ffcx python3-basix libopenblas0-serial time
