#!/usr/bin/python3
"""Side-by-side timings of the toolkit and the peer programs of this folder, and the toolkit's own
figures for systems with multipliers, dense rows and stiff coefficients.

Every command runs once per round (3 rounds by default, 1 with --quick), pinned to one core with one
thread; a group's commands run one after the other and their order is rotated from one round to the
next, so no command always runs first or last. Each row shows its road, the median over the rounds
with its min-max, the peak memory, and the machine's load (the 1-minute average read before each of
the row's runs, min-max); a ratio is of medians (above 1: the first is slower). The roads: shell,
scripts/vmsh running a .vm script as a user does, the whole process's wall time (the driver's clock);
phases, timed inside one process (build/vm_phases, or a peer's JSON line); process, a peer's whole
process. --rows picks commands by name (--list shows them), --only whole groups.

- solve: -Δu = 1 on the unit square or cube, u = 0 on the boundary, regular simplices, Pk elements
  with the lowest exact quadrature, a sparse direct solve; whole processes as their users run them,
  and peak memory (/usr/bin/time -v). Each peer uses its default direct solver, named in its row: deal.II
  and FreeFem++ UMFPACK, DOLFINx what PETSc picks for LU when none is named (asked of PETSc at start)
  and, beside it, UMFPACK (the peer program's own default).
- asm, setup: phases; the integration method is built before the timed assembly on every side.
  deal.II and DOLFINx time the pattern (t_sparsity) and the matrix (t_matrix, Dirichlet rows included)
  apart; FreeFem++ builds its pattern inside t_matrix and times with its process CPU clock, so its ratios
  are of the toolkit's CPU clock (vm_phases reads both); the set-up row compares mesh + space
  (t_mesh + t_dofs).
- slice: the first vm_slice (build/vm_phases slice) against the first Update() of VTK's filter as
  bench/vtk_reference.py cut times it (vtkCutter for the plane, vtkContourFilter for the isovalue),
  each in a process that built its mesh as its users do; VTK's cut must have the toolkit's distinct
  points, area (relative 1e-9) and triangles (VTK's flat ones aside), and the toolkit's its
  expected area.
- order: vm_linsolve('superlu') on a 5-point matrix and on the same with one unknown coupled to every
  100th node, by phases and by the shell (loading the file included); SuperLU alone (superlu_mm) on the
  same two files beside them. Then the same through a model, shell: P1 Poisson on the unit square's
  grid of as many nodes (the Dirichlet condition by penalization and by multipliers), plain and with a
  multiplier fixing the sum of u over every 100th node ('add constraint with multipliers').
- multipliers, shell: vm_linsolve('superlu', S, S·1) on a MatrixMarket file (vm_spmat 'load'): the
  300 x 300 5-point grid; its Neumann form with k = 300, 301, 600 multipliers, the m-th fixing the sum
  over the nodes j = m mod k; the grid with k = 300, 301, 1000 hubs (unknowns joined to those nodes);
  the Neumann form with a multiplier on each of its 1,196 boundary nodes.
- mean, shell: P1 -Δu = 1 on the cube's 40³ x 6 tetrahedra, u = 0 by multipliers, without and with a
  multiplier fixing the mean of u.
- noisy, shell: P2 -Δu = 1 on the cube's 12³ x 6 tetrahedra, both Dirichlet forms, SuperLU quiet and
  'noisy' (which also prints the condition number).
- stripes, phases: the model's SuperLU solve (build/vm_phases composite) of -div(c grad u) + u = 1,
  P1, c = 1 + 1e9 (2-D, 300²) or 1 + 1e10 (3-D, 25³) on four stripes or slabs, the boundary penalised:
  stripes inside, on the penalised boundary, none, and inside with 'noisy'.

Every result is checked and a row whose check fails shows FAILED and no time: u max against the
expected value where one is known and against the other programs' (relative 1e-3); the relative
residual a shell script prints (1e-10), max |x - 1| where x = 1 solves the system (1e-6), the mean
or sum a multiplier fixes, quiet and noisy against each other (1e-9), the stripes' componentwise
backward error (1e-12); a program that exits with an error or prints no result fails too. Run
scripts/bench_peers.sh (it installs and builds the peers first).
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


GROUPS = ["solve", "asm", "setup", "slice", "order", "multipliers", "mean", "noisy", "stripes"]
# multipliers: (grid side, counts of sums, counts of hubs); mean and noisy: N; stripes: (dim, N, contrast).
FULL = {"solve": [Case(2, 512, 1, UMAX_2D), Case(2, 256, 2, UMAX_2D), Case(3, 32, 1, UMAX_3D_32), Case(3, 48, 1)],
        "asm": 3, "setup": 0, "slice": 40, "order": 300, "multipliers": (300, (300, 301, 600), (300, 301, 1000)),
        "mean": 40, "noisy": 12, "stripes": [(2, 300, 1e9), (3, 25, 1e10)]}
QUICK = {"solve": [Case(2, 64, 1, UMAX_2D), Case(2, 32, 2, UMAX_2D), Case(3, 8, 1), Case(3, 12, 1)],
         "asm": 3, "setup": 0, "slice": 40, "order": 60, "multipliers": (60, (60, 61, 120), (60, 61, 200)),
         "mean": 8, "noisy": 4, "stripes": [(2, 60, 1e9), (3, 8, 1e10)]}

# ---------------------------------------------------------------------------------------------
# The toolkit's scripts and programs


def vm_setup(c):
    xs = ", ".join(["x"] * c.dim)
    return (f"vm_util('trace level', 0);\nx = 0:{1.0 / c.n!r}:1;\nm = vm_mesh('regular simplices', {xs});\n"
            f"mf = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mf, 'classical fem', {c.k});\n"
            f"nd = vm_mesh_fem_get(mf, 'nbdof');\n")


def vm_poisson_model(c, dirichlet):
    """The script of vm_solve up to its solve: the model md of -Δu = 1, u = 0 on the boundary."""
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
    s += f"mimb = vm_mesh_im(m, vm_integ('{simplex}({exact_rule(c.dim, 2 * c.k)})'));\n"
    if dirichlet == "mult":
        s += f"vm_model_set(md, 'add Dirichlet condition with multipliers', mimb, 'u', {c.k}, 1);\n"
    else:
        s += "vm_model_set(md, 'add Dirichlet condition with penalization', mimb, 'u', 1e12, 1);\n"
    return s


def vm_solve(c, dirichlet):
    s = vm_poisson_model(c, dirichlet)
    s += "vm_model_get(md, 'solve', 'lsolver', 'superlu');\nu = vm_model_get(md, 'variable', 'u');\n"
    # The shell had no max: the solution is symmetric and largest at the centre, a vertex for even N,
    # whose dof is picked by a product (locating the point would cost 2% of the solve).
    dof, nd = centre_dof(c)
    s += f"umax = u * full(sparse([{dof} 1], 1, [{nd} 1]))\n"
    return s


def vm_checked_model(c, dirichlet, mean=None, noisy=False):
    """vm_solve's model, solved by SuperLU (noisy: with the 'noisy' option), optionally with one
    multiplier fixing the mean of u over the dofs at `mean`. Prints the solved system's relative
    residual (res), u max (umax) and that mean (mu)."""
    s = vm_poisson_model(c, dirichlet) + "n = double(nd);\n"
    if mean is not None:
        s += ("vm_model_set(md, 'add variable', 'lambda', 1);\n"
              "B = sparse([ones(n, 1) (1:n)'], ones(n, 1) / n, [1 n]);\n"
              f"vm_model_set(md, 'add constraint with multipliers', 'u', 'lambda', B, {mean!r});\n")
    s += f"vm_model_get(md, 'solve', 'lsolver', 'superlu'{', ' + repr('noisy') if noisy else ''});\n"
    return s + SYSTEM_RESIDUAL + "u = vm_model_get(md, 'variable', 'u');\numax = max(u)\nmu = sum(u) / n\n"


# The relative residual of the system a model md has just solved (its matrix copied out).
SYSTEM_RESIDUAL = ("K = vm_model_get(md, 'tangent_matrix');\nF = vm_model_get(md, 'rhs');\n"
                   "U = vm_model_get(md, 'from variables');\n"
                   "res = norm(vm_spmat_get(K, 'mult', U') - F') / norm(F)\n")


def vm_linsolve_script(path, size, exact):
    """vm_linsolve('superlu', S, b) on the MatrixMarket file path through the shell; exact: b = S 1,
    whose solution is 1 (err = max |x - 1|), else b = 1. Prints the relative residual res and
    max x (xmax)."""
    s = f"S = vm_spmat('load', 'mm', '{path}');\n"
    s += f"b = vm_spmat_get(S, 'mult', ones({size}, 1));\n" if exact else f"b = ones({size}, 1);\n"
    s += ("x = vm_linsolve('superlu', S, b);\nres = norm(vm_spmat_get(S, 'mult', x) - b) / norm(b)\n"
          "xmax = max(x)\n")
    return s + ("err = max(abs(x - 1))\n" if exact else "")


def exact_rule(dim, degree):
    """The lowest degree of the simplex rules at or above degree (the tetrahedra's skip 4)."""
    return 5 if dim == 3 and degree == 4 else degree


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
    """The command that runs text as a user runs a script: scripts/vmsh FILE."""
    path = os.path.join(OUT, "vm", name + ".vm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return [os.path.join(ROOT, "scripts", "vmsh"), path]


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


def grid_entries(n, neumann):
    """The 5-point matrix of an n x n grid, (row, column, value) 0-based: 4 on the diagonal (the
    Laplacian with its Dirichlet nodes removed), or the node's degree (its Neumann form, whose
    kernel is the constants)."""
    e = []
    for j in range(n):
        for i in range(n):
            r = i + n * j
            nb = [r + di + n * dj for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1))
                  if 0 <= i + di < n and 0 <= j + dj < n]
            e.append((r, r, float(len(nb)) if neumann else 4.0))
            e += [(r, c, -1.0) for c in nb]
    return e


def write_mm(path, size, entries):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = f"{path}.{os.getpid()}.tmp"  # two drivers may write the same file
    with open(tmp, "w") as f:
        f.write("%%MatrixMarket matrix coordinate real general\n")
        f.write(f"{size} {size} {len(entries)}\n")
        f.writelines(f"{r + 1} {c + 1} {v!r}\n" for r, c, v in entries)
    os.replace(tmp, path)
    return path


def five_point(path, n, coupled):
    """The n² 5-point matrix (SPD); coupled: plus one unknown tied to every 100th node through
    (e_i - e_last)(e_i - e_last)ᵀ terms and a unit diagonal, which keeps it SPD."""
    entries = grid_entries(n, False)
    size = n * n
    if coupled:
        tied = range(0, n * n, 100)
        diag = {r: 1.0 for r in tied}
        entries = [(r, c, v + (diag[r] if r == c and r in diag else 0.0)) for r, c, v in entries]
        for r in tied:
            entries += [(r, size, -1.0), (size, r, -1.0)]
        entries.append((size, size, len(tied) + 1.0))
        size += 1
    return write_mm(path, size, entries)


def multiplier_matrix(path, kind, n, k=0):
    """The systems of the multiplier rows, on an n x n grid; returns (path, size).
    grid: the 5-point matrix. sums: its Neumann form and k multipliers (zero diagonal), the m-th
    fixing the sum over the nodes j with j mod k = m. hubs: the grid and k more unknowns, the m-th
    joined by -1 to those nodes, its diagonal their count and theirs raised by 1 (SPD). boundary:
    the Neumann form and a multiplier on each boundary node."""
    size = n * n
    if kind == "grid":
        e = grid_entries(n, False)
    elif kind == "sums":
        e = grid_entries(n, True)
        for j in range(size):
            e += [(j, size + j % k, 1.0), (size + j % k, j, 1.0)]
        size += k
    elif kind == "hubs":
        e = [(r, c, v + 1.0 if r == c else v) for r, c, v in grid_entries(n, False)]
        count = [0] * k
        for j in range(size):
            e += [(j, size + j % k, -1.0), (size + j % k, j, -1.0)]
            count[j % k] += 1
        e += [(size + m, size + m, float(count[m])) for m in range(k)]
        size += k
    elif kind == "boundary":
        e = grid_entries(n, True)
        for j in range(n):
            for i in range(n):
                if i in (0, n - 1) or j in (0, n - 1):
                    e += [(i + n * j, size, 1.0), (size, i + n * j, 1.0)]
                    size += 1
    else:
        raise ValueError(kind)
    if not os.path.exists(path):
        write_mm(path, size, e)
    return path, size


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


def spread(xs):
    """(median, min, max) of the figures that are numbers (NaN for none)."""
    xs = [x for x in xs if x == x]
    return (statistics.median(xs), min(xs), max(xs)) if xs else (float("nan"),) * 3


def alternate(blocks, rounds, execute, report=None):
    """Runs every command of blocks once per round, a block's commands one after the other; the
    blocks' order and each block's order are rotated from one round to the next, so that every
    member leads one round. The machine's load (1-minute average) is kept with each run."""
    res = {k: [] for block in blocks for k in block}
    for r in range(rounds):
        for block in rotated(blocks, r):
            for k in rotated(block, r):
                load = os.getloadavg()[0]
                x = execute(k)
                x["load"], x["round"] = load, r + 1
                res[k].append(x)
                if report:
                    report(r, k, x)
    return res


def select_rows(cmds, blocks, patterns):
    """The commands whose names match one of the regular expressions patterns (all when there is
    none), and the blocks cut down to them."""
    keep = [k for k in cmds if not patterns or any(re.search(p, k) for p in patterns)]
    blocks = [[k for k in b if k in keep] for b in blocks]
    return {k: cmds[k] for k in keep}, [b for b in blocks if b]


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


def checked(runs, value, what, wrong):
    """None when every run exited 0 and printed a value that wrong(v) finds nothing to say about,
    else the reason of the failure."""
    if not runs:
        return "FAILED: not run"
    for r in runs:
        if r["rc"] != 0:
            return f"FAILED: exit status {r['rc']}"
        v = value(r)
        if v is None or v != v:
            return f"FAILED: no {what} printed"
        if wrong(v):
            return f"FAILED: {what} {wrong(v)}"
    return None


def verdict(runs, value, ref, what="u max", tol=TOL):
    """None when every run gave a result within tol of ref, else the reason of the failure."""
    far = ref is not None and ref == ref
    return checked(runs, value, what, lambda v: f"{v:.6g}, not {ref:.6g}" if far and not abs(v - ref) <= tol * abs(ref)
                   else None)


def bounded(runs, value, limit, what):
    """None when every run printed a value of at most limit (a residual, an error), else why not."""
    return checked(runs, value, what, lambda v: None if abs(v) <= limit else f"{v:.3g}, above {limit:.3g}")


def umax_of(r):
    if "umax" in r["json"]:
        return float(r["json"]["umax"])
    return r["vm"].get("umax")


def fmt(x, w=8, p=3):
    return f"{x:{w}.{p}f}" if x == x else f"{'-':>{w}s}"


def ratio(a, b):
    return a / b if a == a and b == b and b > 0 else float("nan")


RESIDUAL = 1e-10  # relative residual asked of every solve whose script prints one
BACKWARD = 1e-12  # componentwise backward error asked of the stripes' solves (refinement reaches ~1e-15)
SAME = 1e-9       # relative agreement asked of two roads to one solution (quiet and noisy)
MEAN = 0.01       # the mean of u fixed by the mean row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=None, help="rounds (3 by default, 1 with --quick)")
    ap.add_argument("--core", type=int, default=1, help="the core every program is pinned to")
    ap.add_argument("--only", default="", help="comma-separated groups: " + ",".join(GROUPS))
    ap.add_argument("--quick", action="store_true", help="small sizes, one round: a check that every row runs")
    ap.add_argument("--cases", default="", help="comma-separated parts of the Poisson cases' names to keep "
                    "(e.g. 2d or p1_3d_48; all by default)")
    ap.add_argument("--rows", default="", help="comma-separated regular expressions: only the commands whose "
                    "names match one run (--list shows the names)")
    ap.add_argument("--list", action="store_true", help="print the commands' names, a line per group, and run nothing")
    ap.add_argument("--dolfinx-solvers", default="default,umfpack",
                    help="DOLFINx factorisations: 'default' (PETSc's pick for LU), umfpack, superlu, mumps")
    a = ap.parse_args()
    groups = [g for g in (a.only or ",".join(GROUPS)).split(",") if g]
    bad = set(groups) - set(GROUPS)
    if bad:
        sys.exit(f"unknown group(s): {', '.join(sorted(bad))}")
    rounds = a.rounds if a.rounds is not None else 1 if a.quick else 3
    if rounds < 1:
        sys.exit("--rounds must be at least 1")
    sizes = QUICK if a.quick else FULL
    os.makedirs(OUT, exist_ok=True)

    dsolvers = []
    peer_groups = {"solve", "asm", "setup"} & set(groups)
    for s in [s for s in a.dolfinx_solvers.split(",") if s] if peer_groups else []:
        if s == "default" and a.list:
            dsolvers.append(("default", "PETSc's default for LU, asked when the rows run"))
        elif s == "default":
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
            cmds[f"{key}_{c.tag}"] = lambda make=make, c=c: make(c)
            block.append(f"{key}_{c.tag}")
        if "solve" in groups:
            for d in ("mult", "pen"):
                cmds[f"vm_{d}_{c.tag}"] = lambda d=d, c=c: script(f"solve_{c.tag}_{d}", vm_solve(c, d))
                block.append(f"vm_{d}_{c.tag}")
        if c in asm_cases:
            for how in ("generic", "laplacian"):
                cmds[f"vm_{how}_{c.tag}"] = lambda how=how, c=c: vm_phases(c.dim, c.n, c.k, how)
                block.append(f"vm_{how}_{c.tag}")
        if c is setup_case:
            cmds[f"vm_setup_{c.tag}"] = lambda c=c: vm_phases(c.dim, c.n, c.k, "none")
            block.append(f"vm_setup_{c.tag}")
        blocks.append(block)
    if "slice" in groups:
        block = []
        for kind in ("planar", "isovalue"):
            cmds[f"vm_slice_{kind}"] = lambda kind=kind: vm_phases("slice", sizes["slice"], kind)
            cmds[f"vtk_{kind}"] = lambda kind=kind: ["/usr/bin/python3", os.path.join(ROOT, "bench", "vtk_reference.py"),
                                                     "cut", kind, "0"]
            block += [f"vm_slice_{kind}", f"vtk_{kind}"]
        blocks.append(block)
    if "order" in groups:
        n = sizes["order"]
        block = []
        for kind in ("plain", "coupled"):
            path = os.path.join(OUT, "order", f"five_point_{n}_{kind}.mtx")
            size = n * n + (kind == "coupled")

            def matrix(path=path, kind=kind, n=n):
                return path if os.path.exists(path) else five_point(path, n, kind == "coupled")
            cmds[f"vm_linsolve_{kind}"] = lambda matrix=matrix: vm_phases("linsolve", matrix())
            cmds[f"vm_linsolve_shell_{kind}"] = lambda matrix=matrix, kind=kind, size=size, n=n: script(
                f"order_linsolve_{n}_{kind}", vm_linsolve_script(matrix(), size, False))
            cmds[f"superlu_{kind}"] = lambda matrix=matrix: [os.path.join(OUT, "superlu_mm"), matrix(), "colamd", "0"]
            block += [f"vm_linsolve_{kind}", f"vm_linsolve_shell_{kind}", f"superlu_{kind}"]
            for d in ("pen", "mult"):
                cmds[f"vm_model_{d}_{kind}"] = lambda d=d, kind=kind, n=n: script(
                    f"order_model_{n}_{d}_{kind}", vm_model_order(n, d, kind == "coupled"))
                block.append(f"vm_model_{d}_{kind}")
        blocks.append(block)
    if "multipliers" in groups:
        n, sums, hubs = sizes["multipliers"]
        block = []
        for kind, ks in (("grid", [0]), ("sums", sums), ("hubs", hubs), ("boundary", [0])):
            for k in ks:
                name = f"{kind}_{n}" + (f"_{k}" if k else "")

                def make(kind=kind, k=k, name=name, n=n):
                    path, size = multiplier_matrix(os.path.join(OUT, "multipliers", name + ".mtx"), kind, n, k)
                    return script(f"multipliers_{name}", vm_linsolve_script(path, size, True))
                cmds[name] = make
                block.append(name)
        blocks.append(block)
    if "mean" in groups:
        c = Case(3, sizes["mean"], 1, UMAX_3D_32 if sizes["mean"] >= 32 else None)
        for how, mean in (("without", None), ("with", MEAN)):
            cmds[f"mean_{c.tag}_{how}"] = lambda c=c, how=how, mean=mean: script(
                f"mean_{c.tag}_{how}", vm_checked_model(c, "mult", mean))
        blocks.append([f"mean_{c.tag}_{how}" for how in ("without", "with")])
    if "noisy" in groups:
        c = Case(3, sizes["noisy"], 2)
        block = []
        for d in ("mult", "pen"):
            for how in ("quiet", "noisy"):
                cmds[f"noisy_{c.tag}_{d}_{how}"] = lambda c=c, d=d, how=how: script(
                    f"noisy_{c.tag}_{d}_{how}", vm_checked_model(c, d, noisy=how == "noisy"))
                block.append(f"noisy_{c.tag}_{d}_{how}")
        blocks.append(block)
    if "stripes" in groups:
        block = []
        for dim, n, contrast in sizes["stripes"]:
            for how, args in STRIPES:
                key = f"stripes_{dim}d_{n}_{how}"
                cmds[key] = lambda dim=dim, n=n, contrast=contrast, args=args: vm_phases(
                    "composite", dim, n, 1, 0 if args == ["none"] else contrast, STRIPES_PENALTY,
                    *[w for w in args if w != "none"])
                block.append(key)
        blocks.append(block)

    cmds, blocks = select_rows(cmds, blocks, [x for x in a.rows.split(",") if x])
    if not cmds:
        sys.exit("no command left: see --list for the names")
    if a.list:
        for block in blocks:
            print(" ".join(block))
        return
    cmds = {k: make() for k, make in cmds.items()}

    # DOLFINx compiles its forms on first use: once untimed for every form it will meet, on a
    # small mesh (the forms do not depend on it).
    warm = {tuple(make(Case(c.dim, 4, c.k))) for c in solve_cases for key, _, _, make in cols
            if key.startswith("dolfinx_") and f"{key}_{c.tag}" in cmds}
    for w in sorted(warm):
        print("compiling DOLFINx's forms:", " ".join(w[1:]), flush=True)
        run(list(w), a.core)

    def report(r, k, x):
        note = "" if x["rc"] == 0 else f"  exit status {x['rc']}: {x['tail'][-200:]!r}"
        print(f"round {r + 1}: {k:34s} {x['wall']:8.2f} s {x['rss']:8.0f} MB  load {x['load']:5.1f}{note}", flush=True)
    res = alternate(blocks, rounds, lambda k: run(cmds[k], a.core), report)
    table(res, rounds, a.core, groups, sizes, solve_cases, asm_cases, setup_case, cols)
    with open(os.path.join(OUT, "results.json"), "w") as f:
        json.dump(res, f)


# The stiff stripes' rows: the stripes inside the square (cube), floating in the penalised
# boundary's blocks; down onto the penalised boundary; none (contrast 0); inside, noisy.
STRIPES = [("inside", []), ("touching", ["touching"]), ("none", ["none"]), ("inside_noisy", ["whole"])]
STRIPES_PENALTY = 1e12


def table(res, rounds, core, groups, sizes, solve_cases, asm_cases, setup_case, cols):
    """Prints every row that ran: its median, min-max, peak memory, the load over its runs, the
    value it printed and its check's verdict or its ratios."""
    def ok(k):
        return [x for x in res.get(k, []) if x.get("rc", 0) == 0]

    def col(k, f):
        return med([f(x) for x in ok(k)])

    def pooled(keys, f):
        return med([f(x) for k in keys for x in ok(k)])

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

    wall = lambda x: x["wall"]  # noqa: E731
    print(f"\nmedians (min-max) over {rounds} round(s), order rotated each round, one thread pinned to core {core}; "
          f"load: the 1-minute load average before each of the row's runs (min-max); road: shell = "
          f"scripts/vmsh running a .vm script, the whole process's wall time; phases = timed inside the "
          f"process (build/vm_phases, or the peer's JSON line); process = the peer's whole process; "
          f"ratio = toolkit / peer (above 1: the toolkit is slower)")
    line = "  {:54s} {:7s} {:>8s} {:>17s} {:>6s} {:>9s}  {:>10s}  {}"

    def head(title, unit, value="u max", last="check / ratio"):
        print(f"\n{title}")
        print(line.format("", "road", unit, "min-max", "MB", "load", value, last))

    def show(name, road, keys, f, um, rat):
        keys = [k for k in keys if k in res]
        if not keys:
            return
        # A row whose check failed shows no time: a wrong answer is not a figure.
        failed = isinstance(rat, str) and rat.startswith("FAILED")
        t, lo, hi = spread([] if failed else [f(x) for k in keys for x in ok(k)])
        _, llo, lhi = spread([x["load"] for k in keys for x in res[k] if "load" in x])
        print(line.format(name[:54], road, fmt(t, 8), f"{fmt(lo, 0)}-{fmt(hi, 0)}" if t == t else "-",
                          fmt(pooled(keys, lambda x: x["rss"]), 6, 0), f"{llo:.1f}-{lhi:.1f}" if llo == llo else "-",
                          um if isinstance(um, str) else (f"{um:10.6g}" if um == um else "-"), rat))

    # A program's u max: the same in every run and within TOL of the expected value, else of the
    # median of the others'.
    def checks(c, keys):
        keys = [k for k in keys if k in res]
        meds = {k: col(k, lambda x: umax_of(x) if umax_of(x) is not None else float("nan")) for k in keys}
        out = {}
        for k in keys:
            ref = c.expected
            if ref is None:
                others = [v for o, v in meds.items() if o != k and v == v and v != 0]
                ref = statistics.median(others) if others else None
            out[k] = verdict(res.get(k, []), umax_of, ref)
        return out, meds

    def timed(k, bad, f):
        return float("nan") if bad or k not in res else col(k, f)

    jit = []
    for c in solve_cases:
        present = [(key, name, solver) for key, name, solver, _ in cols if f"{key}_{c.tag}" in res]
        ours_keys = [f"vm_{d}_{c.tag}" for d in ("mult", "pen") if f"vm_{d}_{c.tag}" in res]
        if "solve" in groups and (present or ours_keys):
            keys = [f"{key}_{c.tag}" for key, _, _ in present] + ours_keys
            bad_of, umax = checks(c, keys)
            head(f"solve {c.title}: the whole process, wall s"
                 + (f" (u max expected {c.expected})" if c.expected else " (u max: the programs agree)"), "wall s")
            ours = {}
            for d, label in (("mult", "multipliers"), ("pen", "penalization")):
                k = f"vm_{d}_{c.tag}"
                ours[d] = timed(k, bad_of.get(k), wall)
                show(f"toolkit, {label} [SuperLU]", "shell", [k], wall, umax.get(k, float("nan")), bad_of.get(k) or "")
            for key, name, solver in present:
                k = f"{key}_{c.tag}"
                t = col(k, wall)
                rat = bad_of[k] or "mult %s, pen %s" % (fmt(ratio(ours["mult"], t), 5, 2),
                                                        fmt(ratio(ours["pen"], t), 5, 2))
                show(f"{name} [{solver}]", "process", [k], wall, umax[k], rat)
                if any(x.get("jit") for x in res[k]):
                    jit.append(k)
        asm_keys = [f"vm_{how}_{c.tag}" for how in ("generic", "laplacian") if f"vm_{how}_{c.tag}" in res]
        if c in asm_cases and (present or asm_keys):
            bad_of, umax = checks(c, [f"{key}_{c.tag}" for key, _, _ in present])
            head(f"asm {c.title}: pattern + matrix inside the process, s", "s")
            ours = {}
            for how in ("generic", "laplacian"):
                k = f"vm_{how}_{c.tag}"
                bad = verdict(res.get(k, []), lambda x: x["json"].get("t_asm"), None, "t_asm")
                for clock in ("t_", "cpu_"):
                    ours[clock, how] = timed(k, bad, js("asm", clock=clock))
                show(f"toolkit vm_asm {'generic text' if how == 'generic' else repr(how)}", "phases", [k], js("asm"),
                     float("nan"), bad or f"(CPU clock {fmt(ours['cpu_', how], 0)})")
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
                show(f"{name} [{what}]", "phases", keys, js(*phases), umax[keys[0]], rat)
        k = f"vm_setup_{c.tag}"
        if c is setup_case and (present or k in res):
            bad_of, umax = checks(c, [f"{key}_{c.tag}" for key, _, _ in present])
            head(f"set-up {c.title}: mesh + space + dof count inside the process, s", "s")
            bad = verdict(res.get(k, []), lambda x: x["json"].get("t_dofs"), None, "t_dofs")
            ours = {clock: timed(k, bad, js("mesh", "dofs", clock=clock)) for clock in ("t_", "cpu_")}
            show("toolkit 'regular simplices' + P1 + nbdof", "phases", [k], js("mesh", "dofs"), float("nan"),
                 bad or f"(CPU clock {fmt(ours['cpu_'], 0)})")
            for name, keys in by_peer(present, c):
                bad = next((bad_of[k] for k in keys if bad_of[k]), None)
                clock = "cpu_" if keys[0].startswith("freefem") else "t_"
                show(f"{name} [t_mesh + t_dofs{', CPU clock' if clock == 'cpu_' else ''}]", "phases", keys,
                     js("mesh", "dofs"), umax[keys[0]], bad or fmt(ratio(ours[clock], pooled(keys, js("mesh", "dofs"))), 5, 2))

    if "slice" in groups and any(k.startswith(("vm_slice_", "vtk_")) for k in res):
        n = sizes["slice"]
        head(f"slice of the unit cube's {n}^3 x 6 tetrahedra: the first build inside the process, s", "s",
             "points", "area (expected) / ratio")
        expected = {"planar": plane_section_area((0.5, 0.41, 0.37), (1, 2, 3)), "isovalue": 4 * math.pi * 0.1}
        for kind in ("planar", "isovalue"):
            k, v = f"vm_slice_{kind}", f"vtk_{kind}"
            # The isovalue's surface is that of the P1 interpolant: 0.3% short of the sphere's at N=40.
            bad = verdict(res.get(k, []), lambda x: x["json"].get("area"), expected[kind], "area", 1e-2)
            ours = timed(k, bad, js("slice"))
            area = col(k, lambda x: x["json"].get("area", float("nan")))
            pts = col(k, lambda x: x["json"].get("distinct_points", float("nan")))
            show(f"toolkit vm_slice {kind}", "phases", [k], js("slice"), pts,
                 bad or f"{area:.4f} ({expected[kind]:.4f})")
            if v not in res:
                continue
            # VTK's cut is the toolkit's: the same distinct points and area, as many triangles of
            # positive area (VTK's filters add flat ones where the isovalue runs through vertices).
            # Without the toolkit's row, VTK's is checked against the expected area alone.
            tris = col(k, lambda x: x["json"].get("triangles", float("nan")))
            if k in res:
                vbad = verdict(res[v], lambda x: x["json"].get("area"), area, "area", 1e-9)
                vbad = vbad or verdict(res[v], lambda x: x["json"].get("distinct_points"), pts, "distinct points", 0)
                vbad = vbad or verdict(res[v], lambda x: x["json"].get("triangles_not_flat"), tris, "triangles", 0)
            else:
                vbad = verdict(res[v], lambda x: x["json"].get("area"), expected[kind], "area", 1e-2)
            filt = res[v][0]["json"].get("filter", "VTK") if res[v] and res[v][0]["json"] else "VTK"
            cells = res[v][0]["json"].get("cells") if res[v] and res[v][0]["json"] else None
            first = lambda x: x["json"].get("first_ms", float("nan")) / 1e3  # noqa: E731
            note = fmt(ratio(ours, col(v, first)), 5, 2) if cells in (None, 6 * n ** 3) else f"not counted: VTK cut {cells} cells"
            show(f"{filt} {kind} (first Update)", "phases", [v], first,
                 col(v, lambda x: x["json"].get("distinct_points", float("nan"))), vbad or note)

    if "order" in groups and any(k.startswith(("vm_lin", "superlu_", "vm_model_")) for k in res):
        n = sizes["order"]
        head(f"superlu with one coupled unknown: {n}x{n} 5-point SPD matrix, then plus one unknown tied to "
             f"every 100th node; b = 1", "s", "max x", "coupled / plain")
        t = {}
        xmax = lambda x: x["json"].get("xmax", x["vm"].get("xmax"))  # noqa: E731
        xm = {k: col(k, lambda x: xmax(x) if xmax(x) is not None else float("nan")) for k in res
              if k.startswith(("vm_lin", "superlu_"))}
        rows = [("vm_linsolve_{}", "toolkit vm_linsolve('superlu') {}", "phases", js("linsolve")),
                ("vm_linsolve_shell_{}", "toolkit vm_linsolve('superlu') {}", "shell", wall),
                ("superlu_{}", "SuperLU 5.3 alone, COLAMD, order+factor+solve {}", "phases", js("order", "factor", "solve"))]
        for pattern, label, road, f in rows:
            for kind in ("plain", "coupled"):
                k = pattern.format(kind)
                if k not in res:
                    continue
                # Every road's max x agrees with another's (SuperLU alone's first), and the
                # toolkit's residual is small.
                ref = next((xm[o.format(kind)] for o, _, _, _ in rows[::-1] if o != pattern and o.format(kind) in xm), None)
                bad = verdict(res[k], xmax, ref, "max x")
                if not bad and not k.startswith("superlu_"):
                    bad = bounded(res[k], lambda x: x["json"].get("residual", x["vm"].get("res")), RESIDUAL
                                  if road == "shell" else 1e-8, "residual")
                t[k] = timed(k, bad, f)
                plain = t.get(pattern.format("plain"), float("nan"))
                show(label.format(kind), road, [k], f, xm[k], bad or (fmt(ratio(t[k], plain), 5, 2) if kind == "coupled" else ""))
        head(f"the same through a model: P1 Poisson on the square's {n}x{n} nodes, then plus a multiplier "
             f"fixing the sum s of u over every 100th node at 0.5; the whole process", "wall s", "s",
             "coupled / plain")
        sums = {k: col(k, lambda x: x["vm"].get("s", float("nan"))) for k in res if k.startswith("vm_model_")}
        for d, label in (("pen", "penalization"), ("mult", "multipliers")):
            for kind in ("plain", "coupled"):
                k = f"vm_model_{d}_{kind}"
                if k not in res:
                    continue
                # The two Dirichlet forms agree on the plain grid; the coupled sum is the one fixed.
                ref = 0.5 if kind == "coupled" else sums.get(f"vm_model_{'mult' if d == 'pen' else 'pen'}_plain")
                bad = verdict(res[k], lambda x: x["vm"].get("s"), ref, "s")
                t[k] = timed(k, bad, wall)
                show(f"toolkit model, Dirichlet by {label}, {kind}", "shell", [k], wall, sums.get(k, float("nan")),
                     bad or (fmt(ratio(t[k], t.get(f"vm_model_{d}_plain", float("nan"))), 5, 2) if kind == "coupled" else ""))

    vm = lambda name: lambda x: x["vm"].get(name)  # noqa: E731
    if "multipliers" in groups and any(re.match(r"(grid|sums|hubs|boundary)_\d", k) for k in res):
        n, sums, hubs = sizes["multipliers"]
        head(f"multipliers and dense rows: vm_linsolve('superlu', S, S 1) on an {n}x{n} 5-point grid, the whole "
             f"process; err = max |x - 1|", "wall s", "err", "check / ratio to the grid")
        t = {}
        rows = ([(f"grid_{n}", "the grid (4 on the diagonal)")]
                + [(f"sums_{n}_{k}", f"Neumann grid + {k} sums (the m-th: nodes j = m mod {k})") for k in sums]
                + [(f"hubs_{n}_{k}", f"grid + {k} hubs (the m-th: nodes j = m mod {k})") for k in hubs]
                + [(f"boundary_{n}", f"Neumann grid + {4 * (n - 1)} boundary multipliers")])
        for k, label in rows:
            if k not in res:
                continue
            bad = bounded(res[k], vm("res"), RESIDUAL, "residual") or bounded(res[k], vm("err"), 1e-6, "err")
            t[k] = timed(k, bad, wall)
            show(label, "shell", [k], wall, col(k, lambda x: x["vm"].get("err", float("nan"))),
                 bad or ("" if k == f"grid_{n}" else fmt(ratio(t[k], t.get(f"grid_{n}", float("nan"))), 5, 2)))
        for kind, ks in (("sums", sums), ("hubs", hubs)):
            a, b = f"{kind}_{n}_{ks[0]}", f"{kind}_{n}_{ks[1]}"
            if a in t and b in t:
                print(f"  {kind}: {ks[1]} / {ks[0]} = {fmt(ratio(t[b], t[a]), 0, 2)}")

    if "mean" in groups and any(k.startswith("mean_") for k in res):
        c = Case(3, sizes["mean"], 1, UMAX_3D_32 if sizes["mean"] >= 32 else None)
        head(f"a mean value: P1 -Δu = 1 on the cube's {c.n}^3 x 6 tetrahedra, u = 0 by multipliers, without and "
             f"with a multiplier fixing the mean of u at {MEAN}; the whole process", "wall s", "u max / mean",
             "check / ratio")
        t = {}
        for how in ("without", "with"):
            k = f"mean_{c.tag}_{how}"
            if k not in res:
                continue
            bad = bounded(res[k], vm("res"), RESIDUAL, "residual")
            if how == "without":
                bad = bad or verdict(res[k], vm("umax"), c.expected)
                value = col(k, lambda x: x["vm"].get("umax", float("nan")))
            else:
                bad = bad or verdict(res[k], vm("mu"), MEAN, "mean", SAME)
                value = col(k, lambda x: x["vm"].get("mu", float("nan")))
            t[how] = timed(k, bad, wall)
            show(f"toolkit model, {how} the mean", "shell", [k], wall, value,
                 bad or (f"with / without {fmt(ratio(t[how], t.get('without', float('nan'))), 0, 2)}"
                         if how == "with" else ""))

    if "noisy" in groups and any(k.startswith("noisy_") for k in res):
        c = Case(3, sizes["noisy"], 2)
        head(f"'noisy' against quiet: P2 -Δu = 1 on the cube's {c.n}^3 x 6 tetrahedra, SuperLU, the whole "
             "process", "wall s", "u max", "check / noisy over quiet")
        umax = {k: col(k, lambda x: x["vm"].get("umax", float("nan"))) for k in res if k.startswith("noisy_")}
        for d, label in (("mult", "multipliers"), ("pen", "penalization")):
            t = {}
            for how in ("quiet", "noisy"):
                k = f"noisy_{c.tag}_{d}_{how}"
                if k not in res:
                    continue
                # Both roads give one solution; the two Dirichlet forms agree to TOL.
                other, form = f"noisy_{c.tag}_{d}_{'noisy' if how == 'quiet' else 'quiet'}", \
                    f"noisy_{c.tag}_{'pen' if d == 'mult' else 'mult'}_{how}"
                bad = bounded(res[k], vm("res"), RESIDUAL, "residual")
                bad = bad or verdict(res[k], vm("umax"), umax.get(other), "u max", SAME)
                bad = bad or verdict(res[k], vm("umax"), umax.get(form), "u max")
                t[how] = timed(k, bad, wall)
                show(f"toolkit model, {label}, {how}", "shell", [k], wall, umax[k],
                     bad or (fmt(ratio(t[how], t.get("quiet", float("nan"))), 5, 2) if how == "noisy" else ""))

    if "stripes" in groups and any(k.startswith("stripes_") for k in res):
        for dim, n, contrast in sizes["stripes"]:
            keys = [f"stripes_{dim}d_{n}_{how}" for how, _ in STRIPES]
            if not any(k in res for k in keys):
                continue
            head(f"stiff stripes: -div(c grad u) + u = 1 on the {'square' if dim == 2 else 'cube'}'s {n}^{dim} "
                 f"regular simplices, P1, c = 1 + {contrast:g} on four stripes, the boundary penalised "
                 f"({STRIPES_PENALTY:g}); the model's SuperLU solve inside the process", "s", "u max",
                 "check / ratio to none")
            umax = {k: col(k, lambda x: x["json"].get("umax", float("nan"))) for k in keys if k in res}
            t, bad_of = {}, {}
            for how, _ in STRIPES:
                k = f"stripes_{dim}d_{n}_{how}"
                if k not in res:
                    continue
                bad = bounded(res[k], lambda x: x["json"].get("backward_error"), BACKWARD, "backward error")
                bad = bad or bounded(res[k], lambda x: x["json"].get("umax"), 1.0, "u max")  # u <= f / 1
                if how.endswith("_noisy"):
                    bad = bad or verdict(res[k], lambda x: x["json"].get("umax"),
                                         umax.get(k.replace("_noisy", "")), "u max", SAME)
                t[how], bad_of[how] = timed(k, bad, js("solve")), bad
            for how, _ in STRIPES:
                k, bad = f"stripes_{dim}d_{n}_{how}", bad_of.get(how)
                if k not in res:
                    continue
                label = {"inside": "stripes inside", "touching": "stripes on the penalised boundary",
                         "none": "no stripes (c = 1)", "inside_noisy": "stripes inside, noisy"}[how]
                note = ""
                if how == "inside_noisy":
                    note = f"noisy / quiet {fmt(ratio(t[how], t.get('inside', float('nan'))), 0, 2)}"
                elif how != "none":
                    note = fmt(ratio(t[how], t.get("none", float("nan"))), 5, 2)
                show(label, "phases", [k], js("solve"), umax[k], bad or note)

    if jit:
        print("\nnote: DOLFINx compiled forms during timed runs of " + ", ".join(jit))


if __name__ == "__main__":
    main()
