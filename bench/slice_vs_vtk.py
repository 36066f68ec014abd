#!/usr/bin/python3
"""vm_slice through the shell's road beside VTK's filters on the same mesh, one core.

  slice_vs_vtk.py [--rounds R] [--core C] [--warm W] [--baseline BUILD]

Each round runs, one process each and alternating, build/vm_phases slice 40 planar, VTK's
vtkCutter, build/vm_phases slice 40 isovalue, vtkContourFilter and vtkContour3DLinearGrid
(bench/vtk_reference.py), then the planar and isovalue cuts again on both sides in processes
that first read the mesh's arrays and dropped them (--warm-heap: the first call may reuse the
memory they freed), all pinned to core C with one thread. Prints the medians over the rounds
of the first call and of W warm calls, the pages the first call touched first, and the ratios
of the toolkit's figures to VTK's; the last line is the same as JSON.

Like with like is the fresh process on both sides, each having built its mesh as its users
do (the toolkit through vm_mesh, VTK from arrays); the warm-heap rows show the first call of
processes that have already freed memory, and 'fresh / warm heap' the toolkit's fresh first
call against VTK's warm one. Each cut is checked against VTK's: as many triangles as VTK's of
positive area (its filters add flat ones where the isovalue runs through vertices), the same
area (relative 1e-9), and the same distinct points (within 1e-9) as vtkCutter's and
vtkContourFilter's (vtkContour3DLinearGrid's points are not those of the others to 1e-9).
--baseline adds the vm_phases of another build (an earlier version, whose vm_phases slice
times the first call alone) to each round.
"""
import argparse
import json
import os
import statistics
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
NAN = float("nan")


def run(cmd, core):
    out = subprocess.run(["taskset", "-c", str(core)] + cmd, env=ENV, capture_output=True, text=True, check=True)
    r = json.loads(out.stdout.strip().splitlines()[-1])
    if "t_slice" in r:  # build/vm_phases: seconds, its own names (an earlier one times the first call alone)
        r = dict(r, first_ms=1e3 * r["t_slice"], warm_ms=1e3 * r.get("t_slice_warm", NAN),
                 first_pages=r.get("pages_slice", NAN))
    r = {**{f: NAN for f in ("warm_ms", "first_pages", "triangles", "points", "distinct_points", "area")}, **r}
    return {"triangles_not_flat": r["triangles"], **r}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--warm", type=int, default=5)
    ap.add_argument("--baseline", help="a build folder whose vm_phases joins the rounds")
    a = ap.parse_args()
    w = str(a.warm)
    toolkit = [os.path.join(ROOT, "build", "vm_phases"), "slice", "40"]
    vtk = ["/usr/bin/python3", os.path.join(ROOT, "bench", "vtk_reference.py"), "cut"]
    rows = {
        "vm_slice planar": toolkit + ["planar", w],
        "vtkCutter": vtk + ["planar", w],
        "vm_slice isovalue": toolkit + ["isovalue", w],
        "vtkContourFilter": vtk + ["isovalue", w],
        "vtkContour3DLinearGrid": vtk + ["isovalue-linear", w],
        "vm_slice planar, warm heap": toolkit + ["planar", w, "--warm-heap"],
        "vtkCutter, warm heap": vtk + ["planar", w, "--warm-heap"],
        "vm_slice isovalue, warm heap": toolkit + ["isovalue", w, "--warm-heap"],
        "vtkContourFilter, warm heap": vtk + ["isovalue", w, "--warm-heap"],
    }
    if a.baseline:
        for kind in ("planar", "isovalue"):
            rows[f"baseline {kind}"] = [os.path.join(a.baseline, "vm_phases"), "slice", "40", kind]
    got = {k: [] for k in rows}
    for r in range(a.rounds):
        for name, cmd in rows.items():
            got[name].append(run(cmd, a.core))
    med = {}
    for name, res in got.items():
        med[name] = {f: statistics.median(x[f] for x in res) for f in ("first_ms", "warm_ms", "first_pages")}
        for f in ("triangles", "triangles_not_flat", "points", "distinct_points", "area"):
            med[name][f] = res[0][f]
        m = med[name]
        print(f"{name:30s} first {m['first_ms']:8.1f} ms  warm {m['warm_ms']:7.1f} ms  pages {m['first_pages']:6.0f}  "
              f"{m['triangles']:.0f} triangles, {m['points']:.0f} points, {m['distinct_points']:.0f} distinct, "
              f"area {m['area']:.9f}")
    checks = {}
    for mine, theirs, points in (("vm_slice planar", "vtkCutter", True), ("vm_slice isovalue", "vtkContourFilter", True),
                                 ("vm_slice isovalue", "vtkContour3DLinearGrid", False)):
        x, y = med[mine], med[theirs]
        same = (x["triangles"] == y["triangles_not_flat"] and abs(x["area"] - y["area"]) <= 1e-9 * y["area"] and
                (not points or x["distinct_points"] == y["distinct_points"]))
        checks[f"{mine} / {theirs}"] = same
        if not same:
            print(f"MISMATCH {mine} / {theirs}: {x['triangles']} / {y['triangles_not_flat']} triangles, "
                  f"{x['distinct_points']} / {y['distinct_points']} distinct points, area {x['area']!r} / {y['area']!r}")
    ratios = {}
    pairs = [("baseline planar", "vtkCutter"), ("baseline isovalue", "vtkContourFilter")] if a.baseline else []
    pairs += [("vm_slice planar", "vtkCutter"), ("vm_slice isovalue", "vtkContourFilter"),
              ("vm_slice isovalue", "vtkContour3DLinearGrid"),
              ("vm_slice planar, warm heap", "vtkCutter, warm heap"),
              ("vm_slice isovalue, warm heap", "vtkContourFilter, warm heap"),
              ("vm_slice planar", "vtkCutter, warm heap"), ("vm_slice isovalue", "vtkContourFilter, warm heap")]
    for mine, theirs in pairs:
        key = f"{mine} / {theirs}"
        ratios[key] = {f: med[mine][f] / med[theirs][f] for f in ("first_ms", "warm_ms")}
        print(f"{key:66s} first {ratios[key]['first_ms']:5.2f}x  warm {ratios[key]['warm_ms']:5.2f}x")
    print(json.dumps({"rounds": a.rounds, "core": a.core, "medians": med, "checks": checks, "ratios": ratios}))


main()
