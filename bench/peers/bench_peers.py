#!/usr/bin/python3
"""Side-by-side timings of the toolkit and the peer programs of this folder.

-Δu = 1 on the unit square or cube, u = 0 on the boundary, regular simplices, Pk elements with the
lowest exact quadrature, a sparse direct solve. Every command runs once per round, pinned to one core
with one thread; a group's commands run one after the other and their order is rotated from one round
to the next, so no command always runs first or last. Each figure is the median over the rounds and a
ratio is the toolkit's median over the peer's (above 1: the toolkit is slower).

- solve: whole processes as their users run them (the toolkit through build/vmsh), wall time (the driver's
  clock around the process) and peak memory (/usr/bin/time -v). Each peer uses its default direct solver, named in its row: deal.II
  and FreeFem++ UMFPACK, DOLFINx what PETSc picks for LU when none is named (asked of PETSc at start)
  and, beside it, UMFPACK (the peer program's own default).
- asm, setup: phases timed inside each process (the toolkit's by build/vm_phases, the peers' from their
  JSON line); the integration method is built before the timed assembly on every side. deal.II and
  DOLFINx time the pattern (t_sparsity) and the matrix (t_matrix, Dirichlet rows included) apart;
  FreeFem++ builds its pattern inside t_matrix and times with its process CPU clock, so its ratios
  are of the toolkit's CPU clock (vm_phases reads both); the set-up row compares mesh + space
  (t_mesh + t_dofs).
- slice: the first vm_slice (build/vm_phases slice) against the first Update() of VTK's filter as
  bench/vtk_reference.py cut times it (vtkCutter for the plane, vtkContourFilter for the isovalue),
  each in a process that built its mesh as its users do; VTK's cut must have the toolkit's distinct
  points, area (relative 1e-9) and triangles (VTK's flat ones aside), and the toolkit's its
  expected area.
- order: vm_linsolve('superlu') on a 5-point matrix and on the same with one unknown coupled to every
  100th node, both in one process each; SuperLU alone (superlu_mm) on the same two files beside it.
  Then the same through a model, whole processes through build/vmsh: P1 Poisson on the unit square's
  grid of as many nodes (the Dirichlet condition by penalization and by multipliers), plain and with a
  multiplier fixing the sum of u over every 100th node ('add constraint with multipliers').

Every run's u max is checked against the expected value where one is known and against the other
programs' (relative 1e-3); a program that fails, exits with an error or prints no result is shown as
FAILED in its row and not counted. Run scripts/bench_peers.sh (it installs and builds the peers first).
"""
import argparse
import functools
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(ROOT, "bench", "peers")
OUT = os.path.join(ROOT, "build-peers")
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", DEAL_II_NUM_THREADS="1",
           MKL_NUM_THREADS="1", FF_LOADPATH="/usr/lib/freefem++")
TOL = 1e-3  # relative agreement asked of every u max

# u max of -Δu = 1 with u = 0 on the boundary, where the discrete figure is known to TOL.
UMAX_2D = 0.073671
UMAX_3D_32 = 0.05613


class Case:
    def __init__(self, dim, n, k, expected=None):
        self.dim, self.n, self.k, self.expected = dim, n, k, expected
        self.title = f"P{k} {dim}-D N={n}"
        self.tag = f"p{k}_{dim}d_{n}"


FULL = {"solve": [Case(2, 512, 1, UMAX_2D), Case(2, 256, 2, UMAX_2D), Case(3, 32, 1, UMAX_3D_32), Case(3, 48, 1)],
        "asm": 3, "setup": 0, "slice": 40, "order": 300}
QUICK = {"solve": [Case(2, 64, 1, UMAX_2D), Case(2, 32, 2, UMAX_2D), Case(3, 8, 1), Case(3, 12, 1)],
         "asm": 3, "setup": 0, "slice": 40, "order": 60}

# ---------------------------------------------------------------------------------------------
# The toolkit's scripts and programs


def vm_setup(c):
    xs = ", ".join(["x"] * c.dim)
    return (f"vm_util('trace level', 0);\nx = 0:{1.0 / c.n!r}:1;\nm = vm_mesh('regular simplices', {xs});\n"
            f"mf = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mf, 'classical fem', {c.k});\n"
            f"nd = vm_mesh_fem_get(mf, 'nbdof');\n")


def vm_solve(c, dirichlet):
    simplex = "IM_TRIANGLE" if c.dim == 2 else "IM_TETRAHEDRON"
    s = vm_setup(c)
    # The lowest exact rule of the stiffness: 1 point for P1, 3 points for P2 triangles.
    s += f"mim = vm_mesh_im(m, vm_integ('{simplex}({2 * c.k - 2 or 1})'));\n"
    s += ("vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));\nmd = vm_model('real');\n"
          "vm_model_set(md, 'add fem variable', 'u', mf);\nvm_model_set(md, 'add Laplacian brick', mim, 'u');\n"
          "vm_model_set(md, 'add initialized data', 'f', 1);\n"
          "vm_model_set(md, 'add source term brick', mim, 'u', 'f');\n")
    # The boundary term integrates products of two degree-k functions exactly: with fewer
    # points than multipliers on an edge, the multiplier system would be singular.
    s += f"mimb = vm_mesh_im(m, vm_integ('{simplex}({2 * c.k})'));\n"
    if dirichlet == "mult":
        s += f"vm_model_set(md, 'add Dirichlet condition with multipliers', mimb, 'u', {c.k}, 1);\n"
    else:
        s += "vm_model_set(md, 'add Dirichlet condition with penalization', mimb, 'u', 1e12, 1);\n"
    s += "vm_model_get(md, 'solve', 'lsolver', 'superlu');\nu = vm_model_get(md, 'variable', 'u');\n"
    # The shell has no max: the solution is symmetric and largest at the centre, a vertex for even N,
    # whose dof is picked by a product (locating the point would cost 2% of the solve).
    dof, nd = centre_dof(c)
    s += f"umax = u * full(sparse([{dof} 1], 1, [{nd} 1]))\n"
    return s


@functools.lru_cache(maxsize=None)
def centre_dof(c):
    """The 1-based dof of the space of vm_setup(c) at the centre of the square (cube), from one
    untimed run that prints the dof nodes (the shell shows one matrix row per line)."""
    path = os.path.join(OUT, "vm", f"dofs_{c.tag}.vm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(vm_setup(c) + "nodes = vm_mesh_fem_get(mf, 'basic dof nodes')\n")
    p = subprocess.run([os.path.join(ROOT, "build", "vmsh"), path], env=ENV, cwd=OUT, capture_output=True,
                       text=True)
    lines = p.stdout.splitlines()
    try:
        rows = [[float(x) for x in line.split()] for line in lines[lines.index("nodes =") + 1:][:c.dim]]
        return next(i + 1 for i, xs in enumerate(zip(*rows)) if all(abs(x - 0.5) < 1e-12 for x in xs)), len(rows[0])
    except (ValueError, StopIteration, IndexError):
        sys.exit(f"no dof at the centre of {c.title}: {(p.stdout[-300:] + p.stderr[-300:]).strip()}")


def script(name, text):
    path = os.path.join(OUT, "vm", name + ".vm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return [os.path.join(ROOT, "build", "vmsh"), path]


def vm_phases(*args):
    return [os.path.join(ROOT, "build", "vm_phases")] + [str(a) for a in args]


def vm_model_order(n, dirichlet, coupled):
    """P1 Poisson on the unit square's n x n nodes, solved by SuperLU; coupled: plus a multiplier
    fixing the sum of u over every 100th dof at 0.5. Prints that sum (s)."""
    c = Case(2, n - 1, 1)
    s = vm_setup(c).replace("nd = vm_mesh_fem_get(mf, 'nbdof');\n", "")
    s += ("mim = vm_mesh_im(m, vm_integ('IM_TRIANGLE(1)'));\nmimb = vm_mesh_im(m, vm_integ('IM_TRIANGLE(2)'));\n"
          "vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));\nmd = vm_model('real');\n"
          "vm_model_set(md, 'add fem variable', 'u', mf);\nvm_model_set(md, 'add Laplacian brick', mim, 'u');\n"
          "vm_model_set(md, 'add initialized data', 'f', 1);\n"
          "vm_model_set(md, 'add source term brick', mim, 'u', 'f');\n")
    if dirichlet == "mult":
        s += "vm_model_set(md, 'add Dirichlet condition with multipliers', mimb, 'u', 1, 1);\n"
    else:
        s += "vm_model_set(md, 'add Dirichlet condition with penalization', mimb, 'u', 1e12, 1);\n"
    tied = range(1, n * n + 1, 100)
    ones = " ".join("1" for _ in tied)
    if coupled:
        s += ("vm_model_set(md, 'add variable', 'lambda', 1);\n"
              f"B = sparse([{'; '.join(f'1 {t}' for t in tied)}], [{ones}], [1 {n * n}]);\n"
              "vm_model_set(md, 'add constraint with multipliers', 'u', 'lambda', B, 0.5);\n")
    s += ("vm_model_get(md, 'solve', 'lsolver', 'superlu');\nu = vm_model_get(md, 'variable', 'u');\n"
          f"s = u * full(sparse([{'; '.join(f'{t} 1' for t in tied)}], [{ones}], [{n * n} 1]))\n")
    return s


def five_point(path, n, coupled):
    """The n² 5-point matrix (SPD); coupled: plus one unknown tied to every 100th node through
    (e_i - e_last)(e_i - e_last)ᵀ terms and a unit diagonal, which keeps it SPD."""
    entries = []
    for j in range(n):
        for i in range(n):
            r = i + n * j
            entries.append((r, r, 4.0))
            for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1)):
                if 0 <= i + di < n and 0 <= j + dj < n:
                    entries.append((r, r + di + n * dj, -1.0))
    size = n * n
    if coupled:
        tied = range(0, n * n, 100)
        diag = {r: 1.0 for r in tied}
        entries = [(r, c, v + (diag[r] if r == c and r in diag else 0.0)) for r, c, v in entries]
        for r in tied:
            entries += [(r, size, -1.0), (size, r, -1.0)]
        entries.append((size, size, len(tied) + 1.0))
        size += 1
    with open(path, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write(f"{size} {size} {len(entries)}\n")
        f.writelines(f"{r + 1} {c + 1} {v!r}\n" for r, c, v in entries)
    return path


# ---------------------------------------------------------------------------------------------
# The peers


def petsc_default_lu():
    """The factorisation PETSc uses for a serial AIJ matrix under -pc_type lu when none is named,
    which is what a DOLFINx user gets from LinearProblem with {"pc_type": "lu"}."""
    code = ("from petsc4py import PETSc\n"
            "A = PETSc.Mat().createAIJ([2, 2], nnz=1)\nA[0, 0] = 1\nA[1, 1] = 1\nA.assemble()\n"
            "k = PETSc.KSP().create()\nk.setOperators(A)\nk.setType('preonly')\nk.getPC().setType('lu')\n"
            "k.setUp()\nprint(k.getPC().getFactorSolverType())\n")
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", code], env=ENV, capture_output=True, text=True, timeout=120)
        return p.stdout.strip().splitlines()[-1] if p.returncode == 0 and p.stdout.strip() else None
    except (OSError, subprocess.TimeoutExpired):
        return None


SOLVER_NAMES = {"petsc": "PETSc LU", "umfpack": "UMFPACK", "superlu": "SuperLU", "mumps": "MUMPS"}


def peers(dolfinx_solvers):
    """(key, name, solver shown, command maker) for every peer column."""
    out = [("dealii", "deal.II", "UMFPACK",
            lambda c: [os.path.join(OUT, "dealii", "poisson_bench"), str(c.dim), str(c.n), str(c.k)]),
           ("freefem", "FreeFem++", "UMFPACK (its sparsesolver)",
            lambda c: ["FreeFem++", "-nw", "-ne", os.path.join(PEERS, "freefem", "poisson_bench.edp"),
                       "-dim", str(c.dim), "-N", str(c.n), "-k", str(c.k)])]
    for s, why in dolfinx_solvers:
        out.append((f"dolfinx_{s}", "DOLFINx", f"{SOLVER_NAMES.get(s, s)} ({why})",
                    lambda c, s=s: ["/usr/bin/python3", os.path.join(PEERS, "dolfinx", "poisson_bench.py"),
                                    str(c.dim), str(c.n), str(c.k), "--solver", s]))
    return out


# ---------------------------------------------------------------------------------------------
# Running


def run(cmd, core):
    tf = os.path.join(OUT, f"time.{os.getpid()}.txt")  # two drivers may share build-peers/
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v", "-o", tf, "taskset", "-c", str(core)] + cmd, env=ENV, cwd=OUT,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    try:
        with open(tf) as f:
            t = f.read()
        os.remove(tf)
    except OSError:
        t = ""
    # The wall time by this clock (time -v's has 10 ms steps), the peak memory by time -v.
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", t)
    r = {"rc": p.returncode, "wall": wall, "rss": float("nan"), "json": {}, "vm": {},
         "tail": (p.stdout[-600:] + p.stderr[-600:]).strip(), "jit": "running build_ext" in p.stderr}
    if m:
        r["rss"] = int(m.group(1)) / 1024.0
    r["json"], r["vm"] = parse_output(p.stdout)
    return r


def parse_output(text):
    """A program's JSON line, and the values the shell showed ('name = value', or 'name =' and a
    row of values on the next line: their largest)."""
    js, vm = {}, {}
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("{"):
            try:
                js = json.loads(line)
            except ValueError:
                pass
        v = re.match(r"^(\w+) =(.*)$", line.strip())
        if v:
            row = v.group(2).strip() or (lines[i + 1] if i + 1 < len(lines) else "")
            try:
                vm[v.group(1)] = max(float(x) for x in row.split())
            except ValueError:
                pass
    return js, vm


def med(xs):
    xs = [x for x in xs if x == x]
    return statistics.median(xs) if xs else float("nan")


def rotated(xs, r):
    r %= max(len(xs), 1)
    return xs[r:] + xs[:r]


def plane_section_area(x0, normal):
    """Area of the plane's section of the unit cube: its crossings of the cube's edges, ordered by
    angle about their centroid in the plane."""
    nrm = math.sqrt(sum(c * c for c in normal))
    nv = [c / nrm for c in normal]
    d = sum(a * b for a, b in zip(nv, x0))
    pts = []
    for axis in range(3):
        others = [a for a in range(3) if a != axis]
        for u in (0.0, 1.0):
            for v in (0.0, 1.0):
                p = [0.0, 0.0, 0.0]
                p[others[0]], p[others[1]] = u, v
                rest = d - nv[others[0]] * u - nv[others[1]] * v
                if abs(nv[axis]) > 1e-14 and 0.0 <= rest / nv[axis] <= 1.0:
                    p[axis] = rest / nv[axis]
                    pts.append(p)
    cen = [sum(p[i] for p in pts) / len(pts) for i in range(3)]
    e1 = [pts[0][i] - cen[i] for i in range(3)]
    e2 = [nv[1] * e1[2] - nv[2] * e1[1], nv[2] * e1[0] - nv[0] * e1[2], nv[0] * e1[1] - nv[1] * e1[0]]
    pts.sort(key=lambda p: math.atan2(sum((p[i] - cen[i]) * e2[i] for i in range(3)),
                                      sum((p[i] - cen[i]) * e1[i] for i in range(3))))
    area = 0.0
    for a, b in zip(pts, pts[1:] + pts[:1]):
        cr = [(a[1] - cen[1]) * (b[2] - cen[2]) - (a[2] - cen[2]) * (b[1] - cen[1]),
              (a[2] - cen[2]) * (b[0] - cen[0]) - (a[0] - cen[0]) * (b[2] - cen[2]),
              (a[0] - cen[0]) * (b[1] - cen[1]) - (a[1] - cen[1]) * (b[0] - cen[0])]
        area += 0.5 * sum(x * y for x, y in zip(cr, nv))
    return abs(area)


# ---------------------------------------------------------------------------------------------
# Checks and the table


def verdict(runs, value, ref, what="u max", tol=TOL):
    """None when every run gave a result within tol of ref, else the reason of the failure."""
    if not runs:
        return "FAILED: not run"
    for r in runs:
        if r["rc"] != 0:
            return f"FAILED: exit status {r['rc']}"
        v = value(r)
        if v is None or v != v:
            return f"FAILED: no {what} printed"
        if ref is not None and ref == ref and not abs(v - ref) <= tol * abs(ref):
            return f"FAILED: {what} {v:.6g}, not {ref:.6g}"
    return None


def umax_of(r):
    if "umax" in r["json"]:
        return float(r["json"]["umax"])
    return r["vm"].get("umax")


def fmt(x, w=8, p=3):
    return f"{x:{w}.{p}f}" if x == x else f"{'-':>{w}s}"


def ratio(a, b):
    return a / b if a == a and b == b and b > 0 else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=None, help="rounds (3 by default, 1 with --quick)")
    ap.add_argument("--core", type=int, default=1, help="the core every program is pinned to")
    ap.add_argument("--only", default="", help="comma-separated groups: solve,asm,setup,slice,order")
    ap.add_argument("--quick", action="store_true", help="small sizes, one round: a check that every row runs")
    ap.add_argument("--cases", default="", help="comma-separated parts of the Poisson cases' names to keep "
                    "(e.g. 2d or p1_3d_48; all by default)")
    ap.add_argument("--dolfinx-solvers", default="default,umfpack",
                    help="DOLFINx factorisations: 'default' (PETSc's pick for LU), umfpack, superlu, mumps")
    a = ap.parse_args()
    groups = [g for g in (a.only or "solve,asm,setup,slice,order").split(",") if g]
    bad = set(groups) - {"solve", "asm", "setup", "slice", "order"}
    if bad:
        sys.exit(f"unknown group(s): {', '.join(sorted(bad))}")
    rounds = a.rounds or (1 if a.quick else 3)
    sizes = QUICK if a.quick else FULL
    os.makedirs(OUT, exist_ok=True)

    dsolvers = []
    for s in [s for s in a.dolfinx_solvers.split(",") if s]:
        if s == "default":
            picked = petsc_default_lu()
            if picked is None:
                print("PETSc's default LU could not be asked: DOLFINx's default row is left out", flush=True)
                continue
            dsolvers.append((picked, "PETSc's default for LU"))
        else:
            dsolvers.append((s, "named"))
    if ("umfpack", "named") in dsolvers:
        dsolvers[dsolvers.index(("umfpack", "named"))] = ("umfpack", "the peer program's default")
    seen = set()
    dsolvers = [d for d in dsolvers if not (d[0] in seen or seen.add(d[0]))]
    cols = peers(dsolvers)

    # The commands, grouped: the members of a group alternate within each round.
    cmds, blocks = {}, []
    keep = [x for x in a.cases.split(",") if x]
    solve_cases = [c for c in sizes["solve"] if not keep or any(x in c.tag for x in keep)]
    asm_cases = [c for c in sizes["solve"][:sizes["asm"]] if c in solve_cases] if "asm" in groups else []
    setup_case = sizes["solve"][sizes["setup"]] if "setup" in groups else None
    if setup_case not in solve_cases:
        setup_case = None
    for c in solve_cases:
        block = []
        wanted = "solve" in groups or c in asm_cases or c is setup_case
        if not wanted:
            continue
        for key, _, _, make in cols:
            cmds[f"{key}_{c.tag}"] = make(c)
            block.append(f"{key}_{c.tag}")
        if "solve" in groups:
            for d in ("mult", "pen"):
                cmds[f"vm_{d}_{c.tag}"] = script(f"solve_{c.tag}_{d}", vm_solve(c, d))
                block.append(f"vm_{d}_{c.tag}")
        if c in asm_cases:
            for how in ("generic", "laplacian"):
                cmds[f"vm_{how}_{c.tag}"] = vm_phases(c.dim, c.n, c.k, how)
                block.append(f"vm_{how}_{c.tag}")
        if c is setup_case:
            cmds[f"vm_setup_{c.tag}"] = vm_phases(c.dim, c.n, c.k, "none")
            block.append(f"vm_setup_{c.tag}")
        blocks.append(block)
    if "slice" in groups:
        block = []
        for kind in ("planar", "isovalue"):
            cmds[f"vm_slice_{kind}"] = vm_phases("slice", sizes["slice"], kind)
            cmds[f"vtk_{kind}"] = ["/usr/bin/python3", os.path.join(ROOT, "bench", "vtk_reference.py"), "cut", kind, "0"]
            block += [f"vm_slice_{kind}", f"vtk_{kind}"]
        blocks.append(block)
    if "order" in groups:
        n = sizes["order"]
        os.makedirs(os.path.join(OUT, "order"), exist_ok=True)
        block = []
        for kind in ("plain", "coupled"):
            path = five_point(os.path.join(OUT, "order", f"five_point_{n}_{kind}.mtx"), n, kind == "coupled")
            cmds[f"vm_linsolve_{kind}"] = vm_phases("linsolve", path)
            cmds[f"superlu_{kind}"] = [os.path.join(OUT, "superlu_mm"), path, "colamd", "0"]
            block += [f"vm_linsolve_{kind}", f"superlu_{kind}"]
            for d in ("pen", "mult"):
                cmds[f"vm_model_{d}_{kind}"] = script(f"order_model_{n}_{d}_{kind}",
                                                      vm_model_order(n, d, kind == "coupled"))
                block.append(f"vm_model_{d}_{kind}")
        blocks.append(block)

    # DOLFINx compiles its forms on first use: once untimed for every form it will meet, on a
    # small mesh (the forms do not depend on it).
    warm = {tuple(make(Case(c.dim, 4, c.k))) for c in solve_cases for key, _, _, make in cols
            if key.startswith("dolfinx_") and f"{key}_{c.tag}" in cmds}
    for w in sorted(warm):
        print("compiling DOLFINx's forms:", " ".join(w[1:]), flush=True)
        run(list(w), a.core)
    res = {k: [] for k in cmds}
    for r in range(rounds):
        for block in rotated(blocks, r):
            for k in rotated(block, r):
                x = run(cmds[k], a.core)
                res[k].append(x)
                note = "" if x["rc"] == 0 else f"  exit status {x['rc']}: {x['tail'][-200:]!r}"
                print(f"round {r + 1}: {k:28s} {x['wall']:8.2f} s {x['rss']:8.0f} MB{note}", flush=True)

    def col(k, f):
        return med([f(x) for x in res.get(k, []) if x.get("rc", 0) == 0])

    def pooled(keys, f):
        return med([f(x) for k in keys for x in res.get(k, []) if x.get("rc", 0) == 0])

    def by_peer(present, c):
        # The phases before the solve do not depend on the solver: one line per program, the
        # runs of its solver variants pooled.
        names = []
        for key, name, _ in present:
            if name not in [n for n, _ in names]:
                names.append((name, []))
            dict(names)[name].append(f"{key}_{c.tag}")
        return names

    def js(*names, clock="t_"):
        return lambda x: sum(float(x["json"].get(clock + n, float("nan"))) for n in names)

    print(f"\nmedians over {rounds} round(s), order rotated each round, one thread pinned to core {a.core}; "
          f"ratio = toolkit / peer (above 1: the toolkit is slower)")
    line = "  {:54s} {:>9s} {:>7s}  {:>10s}  {}"

    def head(title, unit, value="u max", last="ratio"):
        print(f"\n{title}")
        print(line.format("", unit, "MB", value, last))

    def show(name, t, mb, um, rat):
        print(line.format(name[:54], fmt(t, 9), fmt(mb, 7, 0), f"{um:10.6f}" if um == um else "-", rat))

    # A program's u max: the same in every run and within TOL of the expected value, else of the
    # median of the others'.
    def checks(c, keys):
        meds = {k: col(k, lambda x: umax_of(x) if umax_of(x) is not None else float("nan")) for k in keys}
        out = {}
        for k in keys:
            ref = c.expected
            if ref is None:
                others = [v for o, v in meds.items() if o != k and v == v and v != 0]
                ref = statistics.median(others) if others else None
            out[k] = verdict(res.get(k, []), umax_of, ref)
        return out, meds

    jit = []
    for c in solve_cases:
        present = [(key, name, solver) for key, name, solver, _ in cols if f"{key}_{c.tag}" in res]
        if "solve" in groups:
            keys = [f"{key}_{c.tag}" for key, _, _ in present] + [f"vm_{d}_{c.tag}" for d in ("mult", "pen")]
            bad_of, umax = checks(c, keys)
            head(f"solve {c.title}: the whole process, wall s"
                 + (f" (u max expected {c.expected})" if c.expected else " (u max: the programs agree)"),
                 "wall s")
            ours = {}
            for d, label in (("mult", "multipliers"), ("pen", "penalization")):
                k = f"vm_{d}_{c.tag}"
                ours[d] = float("nan") if bad_of[k] else col(k, lambda x: x["wall"])
                show(f"toolkit, {label} [SuperLU]", col(k, lambda x: x["wall"]), col(k, lambda x: x["rss"]),
                     umax[k], bad_of[k] or "")
            for key, name, solver in present:
                k = f"{key}_{c.tag}"
                t = col(k, lambda x: x["wall"])
                rat = bad_of[k] or "mult %s, pen %s" % (fmt(ratio(ours["mult"], t), 5, 2),
                                                        fmt(ratio(ours["pen"], t), 5, 2))
                show(f"{name} [{solver}]", t, col(k, lambda x: x["rss"]), umax[k], rat)
                if any(x.get("jit") for x in res[k]):
                    jit.append(k)
        if c in asm_cases:
            bad_of, umax = checks(c, [f"{key}_{c.tag}" for key, _, _ in present])
            head(f"asm {c.title}: pattern + matrix inside the process, s", "s")
            ours = {}
            for how in ("generic", "laplacian"):
                k = f"vm_{how}_{c.tag}"
                bad = verdict(res[k], lambda x: x["json"].get("t_asm"), None, "t_asm")
                for clock in ("t_", "cpu_"):
                    ours[clock, how] = float("nan") if bad else col(k, js("asm", clock=clock))
                show(f"toolkit vm_asm {'generic text' if how == 'generic' else repr(how)}", ours["t_", how],
                     col(k, lambda x: x["rss"]), float("nan"), bad or f"(CPU clock {fmt(ours['cpu_', how], 0)})")
            for name, keys in by_peer(present, c):
                # FreeFem++'s times are its CPU clock's: against the toolkit's CPU clock.
                if keys[0].startswith("freefem"):
                    phases, what, clock = ("matrix",), "t_matrix: pattern inside, CPU clock", "cpu_"
                else:
                    phases, what, clock = ("sparsity", "matrix"), "t_sparsity + t_matrix", "t_"
                t = pooled(keys, js(*phases))
                bad = next((bad_of[k] for k in keys if bad_of[k]), None)
                rat = bad or "generic %s, laplacian %s" % (fmt(ratio(ours[clock, "generic"], t), 5, 2),
                                                           fmt(ratio(ours[clock, "laplacian"], t), 5, 2))
                show(f"{name} [{what}]", t, float("nan"), umax[keys[0]], rat)
        if c is setup_case:
            bad_of, umax = checks(c, [f"{key}_{c.tag}" for key, _, _ in present])
            head(f"set-up {c.title}: mesh + space + dof count inside the process, s", "s")
            k = f"vm_setup_{c.tag}"
            bad = verdict(res[k], lambda x: x["json"].get("t_dofs"), None, "t_dofs")
            ours = {clock: float("nan") if bad else col(k, js("mesh", "dofs", clock=clock)) for clock in ("t_", "cpu_")}
            show("toolkit 'regular simplices' + P1 + nbdof", ours["t_"], col(k, lambda x: x["rss"]), float("nan"),
                 bad or f"(CPU clock {fmt(ours['cpu_'], 0)})")
            for name, keys in by_peer(present, c):
                t = pooled(keys, js("mesh", "dofs"))
                bad = next((bad_of[k] for k in keys if bad_of[k]), None)
                clock = "cpu_" if keys[0].startswith("freefem") else "t_"
                show(f"{name} [t_mesh + t_dofs{', CPU clock' if clock == 'cpu_' else ''}]", t, float("nan"),
                     umax[keys[0]], bad or fmt(ratio(ours[clock], t), 5, 2))

    if "slice" in groups:
        n = sizes["slice"]
        head(f"slice of the unit cube's {n}^3 x 6 tetrahedra: the first build inside the process, s", "s",
             "points", "area (expected) / ratio")
        expected = {"planar": plane_section_area((0.5, 0.41, 0.37), (1, 2, 3)), "isovalue": 4 * math.pi * 0.1}
        for kind in ("planar", "isovalue"):
            k, v = f"vm_slice_{kind}", f"vtk_{kind}"
            # The isovalue's surface is that of the P1 interpolant: 0.3% short of the sphere's at N=40.
            bad = verdict(res[k], lambda x: x["json"].get("area"), expected[kind], "area", 1e-2)
            ours = float("nan") if bad else col(k, js("slice"))
            area = col(k, lambda x: x["json"].get("area", float("nan")))
            pts = col(k, lambda x: x["json"].get("distinct_points", float("nan")))
            print(line.format(f"toolkit vm_slice {kind}", fmt(col(k, js("slice")), 9), fmt(col(k, lambda x: x["rss"]), 7, 0),
                              fmt(pts, 10, 0), bad or f"{area:.4f} ({expected[kind]:.4f})"))
            # VTK's cut is the toolkit's: the same distinct points and area, as many triangles of
            # positive area (VTK's filters add flat ones where the isovalue runs through vertices).
            tris = col(k, lambda x: x["json"].get("triangles", float("nan")))
            vbad = verdict(res[v], lambda x: x["json"].get("area"), area, "area", 1e-9)
            vbad = vbad or verdict(res[v], lambda x: x["json"].get("distinct_points"), pts, "distinct points", 0)
            vbad = vbad or verdict(res[v], lambda x: x["json"].get("triangles_not_flat"), tris, "triangles", 0)
            filt = res[v][0]["json"].get("filter", "VTK") if res[v] and res[v][0]["json"] else "VTK"
            cells = res[v][0]["json"].get("cells") if res[v] and res[v][0]["json"] else None
            t = col(v, lambda x: x["json"].get("first_ms", float("nan")) / 1e3)
            note = fmt(ratio(ours, t), 5, 2) if cells in (None, 6 * n ** 3) else f"not counted: VTK cut {cells} cells"
            print(line.format(f"{filt} {kind} (first Update)", fmt(t, 9), fmt(col(v, lambda x: x["rss"]), 7, 0),
                              fmt(col(v, lambda x: x["json"].get("distinct_points", float("nan"))), 10, 0),
                              vbad or note))

    if "order" in groups:
        n = sizes["order"]
        head(f"superlu with one coupled unknown: {n}x{n} 5-point SPD matrix, then plus one unknown tied to "
             f"every 100th node; b = 1", "s", "max x", "coupled / plain")
        t = {}
        xm = {k: col(k, lambda x: x["json"].get("xmax", float("nan"))) for k in res if k.startswith(("vm_lin", "superlu_"))}
        for kind in ("plain", "coupled"):
            k = f"vm_linsolve_{kind}"
            bad = verdict(res[k], lambda x: x["json"].get("xmax"), xm.get(f"superlu_{kind}"), "max x")
            if not bad and any(x["json"].get("residual", 1) > 1e-8 for x in res[k]):
                bad = "FAILED: residual %.2g" % max(x["json"]["residual"] for x in res[k])
            t[k] = float("nan") if bad else col(k, js("linsolve"))
            show(f"toolkit vm_linsolve('superlu') {kind}", col(k, js("linsolve")), col(k, lambda x: x["rss"]),
                 xm[k], bad or (fmt(ratio(t[k], t["vm_linsolve_plain"]), 5, 2) if kind == "coupled" else ""))
        for kind in ("plain", "coupled"):
            k = f"superlu_{kind}"
            bad = verdict(res[k], lambda x: x["json"].get("xmax"), xm.get(f"vm_linsolve_{kind}"), "max x")
            t[k] = float("nan") if bad else col(k, js("order", "factor", "solve"))
            show(f"SuperLU 5.3 alone, COLAMD, order+factor+solve {kind}", t[k], col(k, lambda x: x["rss"]), xm[k],
                 bad or (fmt(ratio(t[k], t["superlu_plain"]), 5, 2) if kind == "coupled" else ""))
        head(f"the same through a model: P1 Poisson on the square's {n}x{n} nodes, then plus a multiplier "
             f"fixing the sum s of u over every 100th node at 0.5; the whole process", "wall s", "s",
             "coupled / plain")
        sums = {k: col(k, lambda x: x["vm"].get("s", float("nan"))) for k in res if k.startswith("vm_model_")}
        for d, label in (("pen", "penalization"), ("mult", "multipliers")):
            for kind in ("plain", "coupled"):
                k = f"vm_model_{d}_{kind}"
                # The two Dirichlet forms agree on the plain grid; the coupled sum is the one fixed.
                ref = 0.5 if kind == "coupled" else sums.get(f"vm_model_{'mult' if d == 'pen' else 'pen'}_plain")
                bad = verdict(res[k], lambda x: x["vm"].get("s"), ref, "s")
                t[k] = float("nan") if bad else col(k, lambda x: x["wall"])
                show(f"toolkit model, Dirichlet by {label}, {kind}", col(k, lambda x: x["wall"]),
                     col(k, lambda x: x["rss"]), sums.get(k, float("nan")),
                     bad or (fmt(ratio(t[k], t[f"vm_model_{d}_plain"]), 5, 2) if kind == "coupled" else ""))

    if jit:
        print("\nnote: DOLFINx compiled forms during timed runs of " + ", ".join(jit))
    with open(os.path.join(OUT, "results.json"), "w") as f:
        json.dump(res, f)


if __name__ == "__main__":
    main()
