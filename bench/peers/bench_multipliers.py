#!/usr/bin/python3
"""Direct solves of systems with multipliers and dense rows, through the shell, against a second build.

Each case is a whole build/vmsh process pinned to one core, wall time (the driver's clock) and peak
memory (/usr/bin/time -v); with --base, the same script runs through the other tree's build/vmsh in
the same round, the two in alternating order from one round to the next. Every figure is the median
over the rounds with its min-max; `uptime`'s load is read before each round. A case that fails or
prints no residual is shown as FAILED; one stopped at --limit seconds in every round, as stopped.

- linsolve: vm_linsolve('superlu', K, K·1) on a matrix loaded from a MatrixMarket file (vm_spmat),
  printing ‖K x − b‖. "grid N": the 5-point Laplacian of an N × N grid (4 on the diagonal);
  "neumann N + k sums": its Neumann form (the diagonal the node's degree) with k multipliers (zero
  diagonal), the m-th summing the nodes j with j mod k = m; "grid N + k hubs": the grid with k more
  unknowns, each joined to those nodes by -1 with a diagonal of its degree; "neumann N + boundary":
  a multiplier on each boundary node.
- model: P1 Poisson on the unit square's 'regular simplices' grid of N × N squares (or cube of N³),
  u = 0 by 'add Dirichlet condition with multipliers', plus K mean rows ('add variable' λ of size
  K, 'add constraint with multipliers'; row m the mean over the dofs j with j mod K = m), solved by
  'superlu'; prints the sum of u.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build-peers", "multipliers")
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")


# The systems are the harness's own (bench_peers.py), so that both drivers time one matrix.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_peers import multiplier_matrix  # noqa: E402


def matrix_file(kind, n, k):
    return multiplier_matrix(os.path.join(OUT, f"{kind}_{n}_{k}.mtx"), kind, n, k)[0]


def linsolve_script(path):
    return (f"S = vm_spmat('load', 'mm', '{path}');\n"
            f"i = [1:{count_of(path)}]';\no = full(sparse([i i - i + 1], i - i + 1, [{count_of(path)} 1]));\n"
            "b = vm_spmat_get(S, 'mult', o);\nx = vm_linsolve('superlu', S, b);\n"
            "r = norm(vm_spmat_get(S, 'mult', x) - b)\n")


def count_of(path):
    with open(path) as f:
        f.readline()
        return int(f.readline().split()[0])


def model_script(dim, n, means):
    xs = ", ".join(["x"] * dim)
    im, imb = ("IM_TRIANGLE(1)", "IM_TRIANGLE(2)") if dim == 2 else ("IM_TETRAHEDRON(1)", "IM_TETRAHEDRON(2)")
    s = (f"vm_util('trace level', 0);\nx = 0:{1.0 / n!r}:1;\nm = vm_mesh('regular simplices', {xs});\n"
         "mf = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mf, 'classical fem', 1);\n"
         f"mim = vm_mesh_im(m, vm_integ('{im}'));\nmimb = vm_mesh_im(m, vm_integ('{imb}'));\n"
         "vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));\nmd = vm_model('real');\n"
         "vm_model_set(md, 'add fem variable', 'u', mf);\nvm_model_set(md, 'add Laplacian brick', mim, 'u');\n"
         "vm_model_set(md, 'add initialized data', 'f', 1);\n"
         "vm_model_set(md, 'add source term brick', mim, 'u', 'f');\n"
         "vm_model_set(md, 'add Dirichlet condition with multipliers', mimb, 'u', 1, 1);\n")
    dofs = (n + 1) ** dim
    if means:
        rows = " ".join(f"{j % means + 1} {j + 1};" for j in range(dofs))
        share = [0] * means
        for j in range(dofs):
            share[j % means] += 1
        vals = " ".join(f"{1.0 / share[j % means]!r}" for j in range(dofs))
        s += (f"vm_model_set(md, 'add variable', 'lambda', {means});\n"
              f"B = sparse([{rows}], [{vals}], [{means} {dofs}]);\n"
              f"k = [1:{means}]';\nc = full(sparse([k k - k + 1], k - k + 0.01, [{means} 1]));\n"
              "vm_model_set(md, 'add constraint with multipliers', 'u', 'lambda', B, c);\n")
    s += ("vm_model_get(md, 'solve', 'lsolver', 'superlu');\nu = vm_model_get(md, 'variable', 'u');\n"
          f"i = [1:{dofs}]';\nr = u * full(sparse([i i - i + 1], i - i + 1, [{dofs} 1]))\n")
    return s


def cases(quick):
    out = []
    lin = [("grid", 300, 0, "grid 300"), ("sums", 99, 1, "neumann 99 + 1 sum"), ("sums", 100, 1, "neumann 100 + 1 sum"),
           ("sums", 95, 2, "neumann 95 + 2 sums"), ("sums", 95, 10, "neumann 95 + 10 sums")]
    lin += [("sums", 300, k, f"neumann 300 + {k} sums") for k in (300, 301, 600, 6000, 3000, 2250, 2000, 1800, 1500, 1000)]
    lin += [("hubs", 300, k, f"grid 300 + {k} hubs") for k in (300, 301, 1000)]
    lin += [("boundary", 300, 0, "neumann 300 + boundary")]
    for kind, n, k, title in lin:
        out.append((title, lambda kind=kind, n=n, k=k: linsolve_script(matrix_file(kind, n, k))))
    for means in (0, 1, 2, 10, 100, 200, 1000, 2000):
        out.append((f"model 2-D 100² + {means} means", lambda m=means: model_script(2, 100, m)))
    for n in (20, 40):
        for means in (0, 1):
            out.append((f"model 3-D {n}³ + {means} means", lambda n=n, m=means: model_script(3, n, m)))
    if quick:
        keep = ("neumann 99", "neumann 100", "2000 sums", "1800 sums", "+ 2 means", "+ 1 means", "+ 0 means")
        out = [c for c in out if any(k in c[0] for k in keep) and "40³" not in c[0]]
    return out


def run(tree, text, name, core, limit):
    path = os.path.join(OUT, name + ".vm")
    with open(path, "w") as f:
        f.write(text)
    tf = path + f".{os.getpid()}.time"
    t0 = time.perf_counter()
    try:
        p = subprocess.run(["/usr/bin/time", "-v", "-o", tf, "taskset", "-c", str(core), os.path.join(tree, "build", "vmsh"),
                            path], env=ENV, cwd=OUT, capture_output=True, text=True, timeout=limit)
        out, rc = p.stdout + p.stderr, p.returncode
    except subprocess.TimeoutExpired:
        out, rc = f"stopped after {limit:g} s", -1
    wall = time.perf_counter() - t0
    rss = float("nan")
    try:
        with open(tf) as f:
            m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
        os.remove(tf)
        rss = int(m.group(1)) / 1024.0 if m else rss
    except OSError:
        pass
    m = re.search(r"^r = (\S+)", out, re.M)
    ok = rc == 0 and m is not None
    return {"ok": ok, "wall": wall if ok else float("nan"), "rss": rss, "r": m.group(1) if m else out[-200:],
            "stopped": rc == -1}


def load():
    return open("/proc/loadavg").read().split()[0]


def summary(runs, key):
    xs = [r[key] for r in runs if r["ok"]]
    if not xs:
        return "stopped" if all(r["stopped"] for r in runs) else "FAILED"
    return f"{statistics.median(xs):7.3f} ({min(xs):.3f}-{max(xs):.3f})" if key == "wall" else f"{statistics.median(xs):6.0f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--base", help="a second tree whose build/vmsh runs in the same rounds")
    ap.add_argument("--core", type=int, default=0)
    ap.add_argument("--quick", action="store_true", help="only the cases on each side of the old steps")
    ap.add_argument("--only", help="a regular expression the case titles must match")
    ap.add_argument("--limit", type=float, default=300, help="seconds before a run is stopped")
    a = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    trees = [("new", ROOT)] + ([("base", os.path.abspath(a.base))] if a.base else [])
    todo = [c for c in cases(a.quick) if not a.only or re.search(a.only, c[0])]
    texts = {}
    for title, make in todo:
        texts[title] = make()
    runs = {(t, title): [] for t, _ in trees for title, _ in todo}
    loads = []
    for r in range(a.rounds):
        loads.append(load())
        print(f"round {r + 1}: load {loads[-1]}", file=sys.stderr, flush=True)
        for title, _ in todo:
            order = trees if r % 2 == 0 else trees[::-1]
            for t, tree in order:
                name = re.sub(r"\W+", "_", title) + "_" + t
                res = run(tree, texts[title], name, a.core, a.limit)
                runs[(t, title)].append(res)
                print(f"  {title} [{t}]: {res['wall']:.3f} s, {res['rss']:.0f} MB, r = {res['r']}", file=sys.stderr,
                      flush=True)
    print(f"{a.rounds} rounds, load before each: {' '.join(loads)}; median (min-max) seconds, peak MB")
    head = f"{'case':34s} " + " ".join(f"{t + ' s':>26s} {t + ' MB':>7s}" for t, _ in trees)
    print(head + ("   ratio" if a.base else ""))
    for title, _ in todo:
        row = f"{title:34s} "
        row += " ".join(f"{summary(runs[(t, title)], 'wall'):>26s} {summary(runs[(t, title)], 'rss'):>7s}" for t, _ in trees)
        if a.base:
            nw = [x["wall"] for x in runs[("new", title)] if x["ok"]]
            bs = [x["wall"] for x in runs[("base", title)] if x["ok"]]
            row += f"  {statistics.median(nw) / statistics.median(bs):6.2f}" if nw and bs else "       -"
        print(row, flush=True)


if __name__ == "__main__":
    main()
