#!/usr/bin/python3
"""vm_slice through the shell's road beside VTK's filters on the same mesh, one core.

  slice_vs_vtk.py [--rounds R] [--core C] [--warm W] [--baseline BUILD]

Each round runs, one process each and alternating, build/vm_slice_phases planar, VTK's
vtkCutter, build/vm_slice_phases isovalue, vtkContourFilter and vtkContour3DLinearGrid
(bench/vtk_reference.py), then both planar cuts again in processes that first read the
mesh's arrays and dropped them (--warm-heap: the first call may reuse the memory they freed),
all pinned to core C with one thread. Prints the medians over the rounds of
the first call and of W warm calls, the pages the first call touched first, and the ratios
of the toolkit's figures to VTK's; the last line is the same as JSON. --baseline adds the
vm_slice_phases of another build (an earlier version) to each round.
"""
import argparse
import json
import os
import statistics
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")


def run(cmd, core):
    out = subprocess.run(["taskset", "-c", str(core)] + cmd, env=ENV, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--warm", type=int, default=5)
    ap.add_argument("--baseline", help="a build folder whose vm_slice_phases joins the rounds")
    a = ap.parse_args()
    toolkit = os.path.join(ROOT, "build", "vm_slice_phases")
    vtk = ["/usr/bin/python3", os.path.join(ROOT, "bench", "vtk_reference.py"), "cut"]
    rows = {
        "vm_slice planar": [toolkit, "planar", "40", str(a.warm)],
        "vtkCutter": vtk + ["planar", str(a.warm)],
        "vm_slice isovalue": [toolkit, "isovalue", "40", str(a.warm)],
        "vtkContourFilter": vtk + ["isovalue", str(a.warm)],
        "vtkContour3DLinearGrid": vtk + ["isovalue-linear", str(a.warm)],
        "vm_slice planar, warm heap": [toolkit, "planar", "40", str(a.warm), "--warm-heap"],
        "vtkCutter, warm heap": vtk + ["planar", str(a.warm), "--warm-heap"],
    }
    if a.baseline:
        for kind in ("planar", "isovalue"):
            rows[f"baseline {kind}"] = [os.path.join(a.baseline, "vm_slice_phases"), kind, "40", str(a.warm)]
    got = {k: [] for k in rows}
    for r in range(a.rounds):
        for name, cmd in rows.items():
            got[name].append(run(cmd, a.core))
    med = {}
    for name, res in got.items():
        med[name] = {f: statistics.median(x[f] for x in res) for f in ("first_ms", "warm_ms", "first_pages")}
        med[name]["triangles"] = res[0]["triangles"]
        med[name]["points"] = res[0]["points"]
        m = med[name]
        print(f"{name:26s} first {m['first_ms']:8.1f} ms  warm {m['warm_ms']:7.1f} ms  "
              f"pages {m['first_pages']:6.0f}  {m['triangles']} triangles, {m['points']} points")
    ratios = {}
    for mine, theirs in (("vm_slice planar", "vtkCutter"), ("vm_slice planar", "vtkCutter, warm heap"),
                         ("vm_slice planar, warm heap", "vtkCutter, warm heap"),
                         ("vm_slice isovalue", "vtkContourFilter"), ("vm_slice isovalue", "vtkContour3DLinearGrid")):
        key = f"{mine} / {theirs}"
        ratios[key] = {f: med[mine][f] / med[theirs][f] for f in ("first_ms", "warm_ms")}
        print(f"{key:58s} first {ratios[key]['first_ms']:5.1f}x  warm {ratios[key]['warm_ms']:5.1f}x")
    print(json.dumps({"rounds": a.rounds, "core": a.core, "medians": med, "ratios": ratios}))


main()
