#!/usr/bin/python3
"""Side-by-side timings of the toolkit (through build/vmsh) and the peer programs of this folder.

-Δu = 1 on the unit square or cube, u = 0 on the boundary, regular simplices, Pk elements with the
lowest exact quadrature, a sparse direct solve. Every command of a row runs once per round, the rows'
commands alternating, pinned to one core with one thread; each figure is the median over the rounds.
Wall times and peak memory come from /usr/bin/time -v; the peers' phase times from their JSON line.

The toolkit's phases are differences of script times, taken round by round (the median of the
differences): set-up = (mesh, space, dof count) minus an empty script, assembly = (set-up + one
assembly) minus set-up (the laplacian's coefficient space and values counted in its set-up),
factorisation = (load + solve) minus load. Beside them, build/vm_phases times the same set-up and
assembly calls inside one process, as the peers time their phases. Run scripts/bench_peers.sh (it
installs and builds the peers first).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(ROOT, "bench", "peers")
OUT = os.path.join(ROOT, "build-peers")
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", DEAL_II_NUM_THREADS="1",
           MKL_NUM_THREADS="1", FF_LOADPATH="/usr/lib/freefem++")

# ---------------------------------------------------------------------------------------------
# The toolkit's scripts


def vm_setup(dim, n, k):
    xs = ", ".join(["x"] * dim)
    return (f"vm_util('trace level', 0);\nx = 0:{1.0 / n!r}:1;\nm = vm_mesh('regular simplices', {xs});\n"
            f"mf = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mf, 'classical fem', {k});\n"
            f"nd = vm_mesh_fem_get(mf, 'nbdof');\n")


def vm_im(dim, k):
    # The lowest exact rule of the stiffness: 1 point for P1, 3 points for P2 triangles.
    return f"mim = vm_mesh_im(m, vm_integ('{'IM_TRIANGLE' if dim == 2 else 'IM_TETRAHEDRON'}({2 * k - 2 or 1})'));\n"


def vm_coefficient():
    # The coefficient is constant: one value per element.
    return ("mfd = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mfd, 'classical fem', 0);\n"
            "a = 0*(1:vm_mesh_fem_get(mfd, 'nbdof')) + 1;\n")


def vm_asm(dim, n, k, how):
    if how == "generic":
        return (vm_setup(dim, n, k) + vm_im(dim, k) +
                "K = vm_asm('volumic', 'M(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))', mim, mf);\n")
    return vm_setup(dim, n, k) + vm_coefficient() + vm_im(dim, k) + "K = vm_asm('laplacian', mim, mf, mfd, a);\n"


def vm_model(dim, n, k, dirichlet):
    s = vm_setup(dim, n, k) + vm_im(dim, k)
    s += ("vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));\nmd = vm_model('real');\n"
          "vm_model_set(md, 'add fem variable', 'u', mf);\nvm_model_set(md, 'add Laplacian brick', mim, 'u');\n"
          "vm_model_set(md, 'add initialized data', 'f', 1);\n"
          "vm_model_set(md, 'add source term brick', mim, 'u', 'f');\n")
    # The boundary term integrates products of two degree-k functions exactly: with fewer
    # points than multipliers on an edge, the multiplier system would be singular.
    s += f"mimb = vm_mesh_im(m, vm_integ('{'IM_TRIANGLE' if dim == 2 else 'IM_TETRAHEDRON'}({2 * k})'));\n"
    if dirichlet == "mult":
        s += f"vm_model_set(md, 'add Dirichlet condition with multipliers', mimb, 'u', {k}, 1);\n"
    else:
        s += "vm_model_set(md, 'add Dirichlet condition with penalization', mimb, 'u', 1e12, 1);\n"
    return s


def vm_solve(dim, n, k, dirichlet):
    return vm_model(dim, n, k, dirichlet) + ("vm_model_get(md, 'solve', 'lsolver', 'superlu');\n"
                                             "u = vm_model_get(md, 'variable', 'u');\nunorm = norm(u)\n")


def vm_export(dim, n, k, path):
    return vm_model(dim, n, k, "mult") + (f"vm_model_get(md, 'assembly');\n"
                                          f"vm_util('save matrix', 'mm', '{path}', vm_model_get(md, 'tangent matrix'));\n")


def vm_load(path):
    with open(path) as f:
        n = next(line for line in f if not line.startswith("%")).split()[0]
    return f"K = vm_util('load matrix', 'mm', '{path}');\nb = (1:{n})'*0 + 1;\n"


# ---------------------------------------------------------------------------------------------
# Running


def script(name, text):
    path = os.path.join(OUT, "vm", name + ".vm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return [os.path.join(ROOT, "build", "vmsh"), path]


def phases(dim, n, k, how):
    return [os.path.join(ROOT, "build", "vm_phases"), str(dim), str(n), str(k), how]


def peer(kind, dim, n, k):
    if kind == "dealii":
        return [os.path.join(OUT, "dealii", "poisson_bench"), str(dim), str(n), str(k)]
    if kind == "freefem":
        return ["FreeFem++", "-nw", "-ne", os.path.join(PEERS, "freefem", "poisson_bench.edp"), "-dim", str(dim),
                "-N", str(n), "-k", str(k)]
    return ["/usr/bin/python3", os.path.join(PEERS, "dolfinx", "poisson_bench.py"), str(dim), str(n), str(k),
            "--solver", "superlu"]


def run(cmd, core):
    tf = os.path.join(OUT, "time.txt")
    p = subprocess.run(["/usr/bin/time", "-v", "-o", tf, "taskset", "-c", str(core)] + cmd, env=ENV, cwd=OUT,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{p.stdout[-2000:]}{p.stderr[-2000:]}")
    t = open(tf).read()
    w = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", t)
    wall = int(w.group(1) or 0) * 3600 + int(w.group(2)) * 60 + float(w.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1)) / 1024.0
    js = {}
    for line in p.stdout.splitlines():
        if line.startswith("{"):
            try:
                js = json.loads(line)
            except ValueError:
                pass
    return {"wall": wall, "rss": rss, "json": js}


def phase(r, *names):
    return sum(r["json"].get("t_" + n, 0.0) for n in names)


def med(xs):
    return statistics.median(xs) if xs else float("nan")


class Row:
    """One line of the report: the toolkit's figure against each peer's."""

    def __init__(self, name, ours, peers, ours_memory=None):
        self.name, self.ours, self.peers, self.ours_memory = name, ours, peers, ours_memory


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--core", type=int, default=1)
    ap.add_argument("--only", default="", help="comma-separated groups: solve,asm,setup,factor")
    ap.add_argument("--skip", default="", help="comma-separated toolkit commands to leave out (e.g. p2mult)")
    a = ap.parse_args()
    groups = set((a.only or "solve,asm,setup,factor").split(","))
    skip = set(a.skip.split(",")) - {""}
    os.makedirs(OUT, exist_ok=True)

    cmds = {"empty": script("empty", "vm_util('trace level', 0);\n")}
    cases = [("P1 2-D N=512", 2, 512, 1, "p1"), ("P2 2-D N=256", 2, 256, 2, "p2"), ("P1 3-D N=32", 3, 32, 1, "p13d")]
    for title, dim, n, k, tag in cases:
        if groups & {"solve", "asm"}:
            for kind in ("dealii", "freefem", "dolfinx"):
                cmds[f"{kind}_{tag}"] = peer(kind, dim, n, k)
        if "solve" in groups:
            cmds[f"{tag}mult"] = script(f"solve_{tag}_mult", vm_solve(dim, n, k, "mult"))
            cmds[f"{tag}pen"] = script(f"solve_{tag}_pen", vm_solve(dim, n, k, "pen"))
        if groups & {"asm"}:
            cmds[f"{tag}setup"] = script(f"setup_{tag}", vm_setup(dim, n, k))
            # The laplacian's coefficient space and values are set-up too.
            cmds[f"{tag}setupd"] = script(f"setup_{tag}_coefficient", vm_setup(dim, n, k) + vm_coefficient())
            cmds[f"{tag}generic"] = script(f"asm_{tag}_generic", vm_asm(dim, n, k, "generic"))
            cmds[f"{tag}laplacian"] = script(f"asm_{tag}_laplacian", vm_asm(dim, n, k, "laplacian"))
            for how in ("generic", "laplacian"):
                cmds[f"{tag}{how}_in"] = phases(dim, n, k, how)
    if "setup" in groups:
        for n in (512, 1024):
            cmds[f"setup{n}"] = script(f"setup_{n}", vm_setup(2, n, 1))
            cmds[f"setup{n}_in"] = phases(2, n, 1, "none")
            for kind in ("dealii", "freefem", "dolfinx"):
                cmds[f"{kind}_setup{n}"] = peer(kind, 2, n, 1)
    mtx = os.path.join(OUT, "p2_128_mult.mtx")
    if "factor" in groups:
        print("writing the multiplier system of P2 N=128 ...", flush=True)
        run(script("export_p2_128", vm_export(2, 128, 2, mtx)), a.core)
        cmds["load"] = script("load_p2_128", vm_load(mtx))
        cmds["linsolve"] = script("linsolve_p2_128", vm_load(mtx) + "x = vm_linsolve('superlu', K, b);\n")
        cmds["model_factor"] = script("model_factor_p2_128", vm_model(2, 128, 2, "mult") +
                                      "vm_model_get(md, 'assembly');\n")
        cmds["model_solve"] = script("model_solve_p2_128", vm_model(2, 128, 2, "mult") +
                                     "vm_model_get(md, 'solve', 'lsolver', 'superlu');\n")
        for perm in ("colamd", "mmd_ata", "mmd_at_plus_a"):
            cmds[f"superlu_{perm}"] = [os.path.join(OUT, "superlu_mm"), mtx, perm, "0"]
    for k in list(cmds):
        if k in skip:
            del cmds[k]

    # DOLFINx compiles its forms on first use: once untimed.
    for k in [k for k in cmds if k.startswith("dolfinx_")]:
        if "setup" not in k:
            run(cmds[k], a.core)
    res = {k: [] for k in cmds}
    for r in range(a.rounds):
        for k, c in cmds.items():
            res[k].append(run(c, a.core))
            print(f"round {r + 1}: {k:22s} {res[k][-1]['wall']:8.2f} s {res[k][-1]['rss']:8.0f} MB", flush=True)

    def wall(k):
        return med([x["wall"] for x in res.get(k, [])])

    def paired(k, base):
        # Both scripts run in the same round, minutes apart at most: the median of the
        # round-by-round differences is less exposed to the machine's drift than the
        # difference of the two medians.
        return med([a["wall"] - b["wall"] for a, b in zip(res.get(k, []), res.get(base, []))])

    def rss(k):
        return med([x["rss"] for x in res.get(k, [])])

    def ph(k, *names):
        return med([phase(x, *names) for x in res.get(k, [])])

    print("\nmedians over %d rounds (seconds, peak MB); ratio = toolkit / best peer" % a.rounds)
    line = "{:34s} {:>9s} {:>8s} | {:>9s} {:>9s} {:>9s} | {:>6s}"
    print(line.format("row", "toolkit", "MB", "deal.II", "FreeFem", "DOLFINx", "ratio"))

    def show(name, ours, mem, peers):
        best = min([p for p in peers if p == p] or [float("nan")])
        cells = ["%9.3f" % p if p == p else "%9s" % "-" for p in peers]
        print("{:34s} {:9.3f} {:8.0f} | {} | {:6.2f}".format(name, ours, mem, " ".join(cells), ours / best))

    peers = ("dealii", "freefem", "dolfinx")
    for title, dim, n, k, tag in cases:
        if "solve" in groups:
            pw = [wall(f"{p}_{tag}") for p in peers]
            for d in ("mult", "pen"):
                if f"{tag}{d}" in res:
                    show(f"solve {title} {d} (wall)", wall(f"{tag}{d}"), rss(f"{tag}{d}"), pw)
            print("{:34s} {:9s} {:8s} | {}".format("  peers' peak MB", "", "",
                                                   " ".join("%9.0f" % rss(f"{p}_{tag}") for p in peers)))
        if "asm" in groups:
            pa = [ph(f"{p}_{tag}", "sparsity", "matrix") for p in peers]
            for how, base in (("generic", "setup"), ("laplacian", "setupd")):
                show(f"asm {title} {how}", paired(f"{tag}{how}", f"{tag}{base}"), rss(f"{tag}{how}"), pa)
                show("  in one process", ph(f"{tag}{how}_in", "asm"), rss(f"{tag}{how}_in"), pa)
    if "setup" in groups:
        for n in (512, 1024):
            show(f"set-up P1 2-D N={n}", paired(f"setup{n}", "empty"), rss(f"setup{n}"),
                 [ph(f"{p}_setup{n}", "mesh", "dofs") for p in peers])
            show("  in one process", ph(f"setup{n}_in", "mesh", "dofs"), rss(f"setup{n}_in"),
                 [ph(f"{p}_setup{n}", "mesh", "dofs") for p in peers])
        print("set-up growth N=512 to 1024: %.2f by scripts, %.2f in one process" %
              (paired("setup1024", "empty") / paired("setup512", "empty"),
               ph("setup1024_in", "mesh", "dofs") / ph("setup512_in", "mesh", "dofs")))
    if "factor" in groups:
        print("\nP2 N=128 multiplier system (toolkit: script differences; SuperLU alone: its factor phase)")
        for perm in ("colamd", "mmd_ata", "mmd_at_plus_a"):
            print("  superlu_mm %-14s ordering %.3f factor %.3f solve %.3f" %
                  (perm, ph(f"superlu_{perm}", "order"), ph(f"superlu_{perm}", "factor"),
                   ph(f"superlu_{perm}", "solve")))
        lin = paired("linsolve", "load")
        mod = paired("model_solve", "model_factor")
        best = ph("superlu_colamd", "order", "factor", "solve")
        print("  vm_linsolve superlu (order+factor+solve) %.3f   ratio to COLAMD %.2f" % (lin, lin / best))
        print("  model solve minus assembly               %.3f   ratio to COLAMD %.2f" % (mod, mod / best))
        print("  peak MB: vm_linsolve %.0f, superlu_mm colamd %.0f" % (rss("linsolve"), rss("superlu_colamd")))
    with open(os.path.join(OUT, "results.json"), "w") as f:
        json.dump(res, f)


if __name__ == "__main__":
    main()
