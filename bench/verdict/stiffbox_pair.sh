#!/usr/bin/env bash
# stiffbox.vm and its twin, alternately (the load's drift falls on both), each under
# /usr/bin/time -v: prints each run's answer line, wall seconds, peak resident MB and the load.
#   bench/verdict/stiffbox_pair.sh [ROUNDS [VMSH]]      (3 rounds, this tree's build/vmsh)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rounds="${1:-3}"
vmsh="${2:-$here/../../build/vmsh}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((r = 1; r <= rounds; r++)); do
  for name in stiffbox stiffbox_twin; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    /usr/bin/time -v "$vmsh" "$here/$name.vm" >"$out/run" 2>&1 || echo "$name: exit status $?"
    answer=$(grep -E '^ +66 ' "$out/run" | tail -1)
    seconds=$(sed -n 's/.*Elapsed (wall clock).*: //p' "$out/run" | awk -F: '{print $(NF-1) * 60 + $NF}')
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/run")
    grep -E '^(verdict|linear solver)' "$out/run" | sed "s/^/  $name: /" || true
    printf '%-14s %s | %6.2f s %6d MB load %s\n' "$name" "$answer" "$seconds" $((peak / 1024)) "$load"
  done
done
