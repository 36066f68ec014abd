#!/usr/bin/env bash
# The verdict scripts of bench/verdict/gmsh on gmsh meshes (lame, bracket_held, bracket_forgotten): meshes each
# .geo of bench/verdict/gmsh in a folder of its own, runs the scripts there and prints each one's
# wall time and peak memory beside the load.
#   bench/verdict/gmsh_run.sh [NAME...]     (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/vmsh ] || bash scripts/build.sh release vmsh >/dev/null
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(lame bracket_held bracket_forgotten)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for geo in lame bracket; do gmsh -3 "bench/verdict/gmsh/$geo.geo" -o "$work/$geo.msh" >/dev/null; done
cd "$work"
for name in "${names[@]}"; do
  echo "=== $name (load $(cut -d' ' -f1 /proc/loadavg))"
  /usr/bin/time -f "--- $name: %e s, %M KB" "$root/build/vmsh" "$root/bench/verdict/gmsh/$name.vm" 2>&1 | grep -v '^size of colun' || true
done
