#!/usr/bin/env bash
# Dependent constraints, one verdict at every size: each case's claim beside its figure
# (what the script prints, or its refusal), its wall time and peak memory (/usr/bin/time).
#   bench/constraints/run.sh [CASE...]   (means, near, inconsistent, road, cavity, ball, iterative, proof;
#                                         every case when none is named)
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -x build/vmsh ] || bash scripts/build.sh release vmsh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# run SCRIPT "PARAMETERS" "CLAIM": the script with its parameters set first.
run() {
  local script=$1 parameters=$2 claim=$3
  { echo "$parameters"; cat "bench/constraints/$script.vm"; } >"$work/case.vm"
  /usr/bin/time -v -o "$work/time" build/vmsh "$work/case.vm" >"$work/out" 2>"$work/err" || true
  local wall rss figure verdict refusal
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  figure=$({ grep -v '^size of colun' "$work/out" || true; } | tr -s ' \n' ' ')
  verdict=$({ grep -o -E 'Warning.*(constraints are dependent[^;]*|leave [0-9]+ direction\(s\) free)' "$work/err" \
    | sed 's/.*: //' || true; } | sort | uniq -c | tr -s ' \n' ' ')
  refusal=$({ grep -A1 'Error in' "$work/err" | grep -v 'Error in' || true; } | tr -s '\n' ' ')
  [ -z "$refusal" ] || verdict="${verdict:+$verdict; }refused: $refusal"
  echo "$script [$parameters] claim: $claim"
  echo "    figure: ${figure:-none} | said: ${verdict:-nothing} | ${wall} wall, $((rss / 1024)) MB (load $(cut -d' ' -f1 /proc/loadavg))"
}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(means near inconsistent road cavity ball)
for c in "${cases[@]}"; do
  case $c in
  means)
    # Printed: g K0 k kind D off road max|u - 1|.
    for k in 10 17; do
      run means "g = 101; K0 = 900; k = $k; kind = 0; D = 0; off = 0; road = 0;" "copies answered with the warning, u within 1e-8"
    done
    run means "g = 40; K0 = 100; k = 17; kind = 0; D = 0; off = 0; road = 0;" "copies answered with the warning, u within 1e-8"
    for k in 17 50 200; do
      run means "g = 101; K0 = 900; k = $k; kind = 1; D = 0; off = 0; road = 0;" "sums answered with the warning, u within 1e-8"
    done
    ;;
  near)
    for D in 1e-10 1.5e-10 2e-10 3e-10 5e-10; do
      for road in 0 1; do
        run means "g = 41; K0 = 59; k = 1; kind = 2; D = $D; off = 0; road = $road;" "answered (warning), u within 1e-8, both roads"
      done
    done
    ;;
  inconsistent)
    run means "g = 20; K0 = 10; k = 1; kind = 0; D = 0; off = 1; road = 0;" "refused as inconsistent"
    run means "g = 30; K0 = 14; k = 1; kind = 0; D = 0; off = 1; road = 0;" "refused as inconsistent"
    ;;
  road)
    # Printed per kind: S kind conv max|u - u0| max|u - G|.
    run model_road "S = 151; kinds = [1 2 3 4];" "17 copies, 17 sums, 1 and 17 Dirichlet rows twice: conv 1, the warning, u = u0 within 1e-8"
    run model_road "S = 401; kinds = [3 4];" "1 and 17 Dirichlet rows twice: conv 1, the warning, u = u0 within 1e-8"
    ;;
  cavity)
    # Printed: N by_multipliers unknowns conv max|u| spread(p - z).
    for N in 6 10; do
      run cavity "N = $N; by_multipliers = 0;" "penalised twin"
      run cavity "N = $N; by_multipliers = 1;" "u = 0, p = z + c; N = 6 within 5x its twin, N = 10 within 120 s and 3 GB"
    done
    ;;
  ball)
    for road in 0 1; do
      run ball "road = $road;" "refused as singular, or answered right: never 'the unknowns are kept' with a wrong u"
    done
    ;;
  iterative)
    # Printed: S conv max|u - G|. The search before the iteration, on a system without
    # dependence, beside the iteration's own time.
    run iterative_road "S = 100; lsolver = 'gmres/ilu';" "conv 1, u within 1e-8, nothing said of constraints"
    run iterative_road "S = 150; lsolver = 'gmres/ilu';" "conv 1, u within 1e-8, nothing said of constraints"
    ;;
  proof)
    # Printed: N road it conv max|u - G|. Independent constraints, the search's price: a
    # boundary mass proved independent, the QR skipped.
    for N in 32 48; do
      for road in 1 0; do
        run dirichlet3d "N = $N; road = $road;" "conv 1, u within 1e-8 of G (superlu: 1e-12), nothing said of constraints"
      done
    done
    ;;
  *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
