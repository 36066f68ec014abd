#!/usr/bin/env bash
# The verdicts of the linear solves on the models that misled them: each script prints the
# iterations, conv and its answer's distance from SuperLU's (and from the exact solution
# where one is known); this prints each script's wall time and the load beside it.
#   bench/verdict/run.sh [NAME...]     (every script when none is named)
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/vmsh ] || bash scripts/build.sh release vmsh >/dev/null
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(cd bench/verdict && ls *.vm | sed 's/\.vm$//'))
for name in "${names[@]}"; do
  echo "=== $name (load $(cut -d' ' -f1 /proc/loadavg))"
  start=$(date +%s.%N)
  build/vmsh "bench/verdict/$name.vm" 2>&1 || true
  echo "--- $name: $(echo "$(date +%s.%N) - $start" | bc) s"
done
