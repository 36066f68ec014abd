#!/usr/bin/python3
"""The stiff slab that floats in a mode other than the constant, and penalised boundaries, timed as
whole shell processes (scripts/vmsh of each build) in alternating rounds.

3-D linear elasticity, P1 on 'regular simplices' of the cube [0, N]³ (λ = μ = 1), a slab of λ = μ = 1e9
(a second brick on its convexes: x < N/4, N/4 < y, z < 3N/4) touching the face x = 0 only, a body force
(0, 0.3, 0.3), the face z = 0 clamped by penalization (1e12) and on x = 0 u_x = 0 by the generalized
condition with penalization (H = diag(1, 0, 0), 1e12): the slab slides on the plane, held in y and z by
the soft phase alone ('floating'). 'held' clamps x = 0 (H = I). 'whole' is the floating model's
tangent system solved by vm_linsolve('superlu'), the whole factorisation, after the same assembly;
'extract' stops before that solve and 'assembly' before the tangent system is read out, so that the
solves alone compare: floating - assembly against whole - extract (the shell's copies of the
matrix cost seconds of their own).
'cube' is -Δu = 1 on the unit cube, P1, u = 0 on its boundary by penalization (1e12): the penalised
blocks' road.

  bench_floating.py --builds NEW_ROOT [BASE_ROOT] [--rounds 3] [--n 24] [--cube 40] [--cases ...]

Each round runs every (case, build) pair once, one process after the other, in an order rotated from
round to round; each row gives the median processor time (user + system) and wall time with their
min-max over the rounds, and the peak memory; the ratios of medians asked for (floating / whole,
held / whole, the solves alone, and each case new / base) are of processor times; the load (`uptime`)
is printed before each round and after the last.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def slab_script(n, mode):
    q, t = n // 4, 3 * n // 4
    pts = [(x, y, z) for x in range(0, q + 1) for y in range(q, t + 1) for z in range(q, t + 1)]
    plane = lambda axis: [p for p in ((a, b, c) for a in range(n + 1) for b in range(n + 1) for c in range(n + 1))
                          if p[axis] == 0]
    mat = lambda ps: "[" + "; ".join(" ".join(str(p[k]) for p in ps) for k in range(3)) + "]"
    H = "[1 0 0; 0 0 0; 0 0 0]" if mode != "held" else "[1 0 0; 0 1 0; 0 0 1]"
    extract = "vm_model_get(md, 'assembly');\nK = vm_model_get(md, 'tangent matrix');\nb = vm_model_get(md, 'rhs');\n"
    solve = {"whole": extract + "U = vm_linsolve('superlu', K, b);\n",
             "extract": extract + "U = b;\n",
             "assembly": "vm_model_get(md, 'assembly');\nU = vm_model_get(md, 'rhs');\n"}.get(
                 mode, "vm_model_get(md, 'solve', 'lsolver', 'superlu');\nU = vm_model_get(md, 'variable', 'u');\n")
    return f"""vm_util('trace level', 0);
m = vm_mesh('regular simplices', 0:1:{n}, 0:1:{n}, 0:1:{n});
vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'faces from pid', vm_mesh_get(m, 'pid from coords', {mat(plane(0))})));
vm_mesh_set(m, 'region', 2, vm_mesh_get(m, 'faces from pid', vm_mesh_get(m, 'pid from coords', {mat(plane(2))})));
vm_mesh_set(m, 'region', 3, vm_mesh_get(m, 'cvid from pid', vm_mesh_get(m, 'pid from coords', {mat(pts)})));
mf = vm_mesh_fem(m, 3);
vm_mesh_fem_set(mf, 'classical fem', 1);
mim = vm_mesh_im(m, 2);
md = vm_model('real');
vm_model_set(md, 'add fem variable', 'u', mf);
vm_model_set(md, 'add initialized data', 'one', 1);
vm_model_set(md, 'add initialized data', 'stiff', 1e9);
vm_model_set(md, 'add isotropic linearized elasticity brick', mim, 'u', 'one', 'one');
vm_model_set(md, 'add isotropic linearized elasticity brick', mim, 'u', 'stiff', 'stiff', 3);
vm_model_set(md, 'add initialized data', 'g', [0 0.3 0.3]);
vm_model_set(md, 'add source term brick', mim, 'u', 'g');
vm_model_set(md, 'add initialized data', 'r', [0 0 0]);
vm_model_set(md, 'add initialized data', 'H', {H});
vm_model_set(md, 'add generalized Dirichlet condition with penalization', mim, 'u', 1e12, 1, 'r', 'H');
vm_model_set(md, 'add Dirichlet condition with penalization', mim, 'u', 1e12, 2);
{solve}unorm = norm(U)
"""


def cube_script(n):
    return f"""vm_util('trace level', 0);
m = vm_mesh('regular simplices', 0:1:{n}, 0:1:{n}, 0:1:{n});
vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));
mf = vm_mesh_fem(m, 1);
vm_mesh_fem_set(mf, 'classical fem', 1);
mim = vm_mesh_im(m, 2);
md = vm_model('real');
vm_model_set(md, 'add fem variable', 'u', mf);
vm_model_set(md, 'add Laplacian brick', mim, 'u');
vm_model_set(md, 'add initialized data', 'f', 1);
vm_model_set(md, 'add source term brick', mim, 'u', 'f');
vm_model_set(md, 'add Dirichlet condition with penalization', mim, 'u', 1e12, 1);
vm_model_get(md, 'solve', 'lsolver', 'superlu');
unorm = norm(vm_model_get(md, 'variable', 'u'))
"""


def run(root, path, core):
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v", "taskset", "-c", str(core), os.path.join(root, "scripts", "vmsh"), path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    wall = time.perf_counter() - t0
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    cpu = sum(float(t) for t in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", p.stderr))
    u = re.search(r"unorm = (\S+)", p.stdout)
    if p.returncode != 0 or not u:
        sys.exit(f"{path} failed under {root}:\n{p.stdout[-800:]}{p.stderr[-800:]}")
    return wall, cpu, int(m.group(1)) / 1024.0 if m else float("nan"), float(u.group(1))


def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--builds", nargs="+", required=True, help="project roots: the new one, then the base one")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--n", type=int, default=24, help="cells per side of the elastic cube (24: 46,875 unknowns)")
    ap.add_argument("--cube", type=int, default=40, help="cells per side of the penalised Poisson cube")
    ap.add_argument("--cases", nargs="+", default=["floating", "held", "whole", "cube"])
    ap.add_argument("--base-cases", nargs="*", default=None, help="the cases the base build runs (default: all)")
    ap.add_argument("--core", type=int, default=0)
    a = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="bench_floating.")
    scripts = {}
    for c in a.cases:
        scripts[c] = os.path.join(folder, c + ".vm")
        with open(scripts[c], "w") as f:
            f.write(cube_script(a.cube) if c == "cube" else slab_script(a.n, c))
    based = set(a.base_cases) if a.base_cases else set(a.cases)
    pairs = [(c, b) for c in a.cases for b in range(len(a.builds)) if b == 0 or c in based]
    walls, times, mem, umax = {}, {}, {}, {}
    print("load before:", uptime(), flush=True)
    for r in range(a.rounds):
        if r > 0:
            print("load:", uptime(), flush=True)
        k = r % len(pairs)
        for c, b in pairs[k:] + pairs[:k]:
            w, cpu, rss, u = run(a.builds[b], scripts[c], a.core)
            walls.setdefault((c, b), []).append(w)
            times.setdefault((c, b), []).append(cpu)
            mem.setdefault((c, b), []).append(rss)
            umax.setdefault((c, b), []).append(u)
            print(f"round {r + 1} {c:9s} {['new', 'base'][b]:4s} wall {w:8.3f} s cpu {cpu:8.3f} s {rss:7.0f} MB  |u| {u:.9g}",
                  flush=True)
    print("load after: ", uptime())
    med = lambda xs: statistics.median(xs)
    # The ratios are of processor times (user + system): on a shared machine, a process that
    # waits for a core adds to its wall time, not to its processor time.
    print(f"\n{'case':9s} {'build':5s} {'cpu median s':>12s} {'min-max':>17s} {'wall median s':>13s} {'min-max':>17s} "
          f"{'peak MB':>8s}")
    for (c, b), ts in times.items():
        ws = walls[(c, b)]
        print(f"{c:9s} {['new', 'base'][b]:5s} {med(ts):12.3f} {min(ts):8.3f}-{max(ts):<8.3f} {med(ws):13.3f} "
              f"{min(ws):8.3f}-{max(ws):<8.3f} {med(mem[(c, b)]):8.0f}")
    print()
    for b in range(len(a.builds)):
        for c in ("floating", "held"):
            if (c, b) in times and ("whole", b) in times:
                print(f"{['new', 'base'][b]}: {c} / whole = {med(times[(c, b)]) / med(times[('whole', b)]):.3f}")
        if all((c, b) in times for c in ("floating", "assembly", "whole", "extract")):
            f = med(times[("floating", b)]) - med(times[("assembly", b)])
            w = med(times[("whole", b)]) - med(times[("extract", b)])
            print(f"{['new', 'base'][b]}: floating solve / whole solve = {f:.3f} / {w:.3f} s = {f / w:.3f}")
    if len(a.builds) > 1:
        for c in a.cases:
            if (c, 1) in times:
                print(f"{c}: new / base = {med(times[(c, 0)]) / med(times[(c, 1)]):.3f}")


if __name__ == "__main__":
    main()
