#!/usr/bin/python3
"""The set-up through the shell: mesh, space and dof count, and the mesh's outer faces.

Whole processes of build/vmsh (the shell a user runs), each a script of a few lines; a phase is
the difference between two scripts that differ by that phase alone, taken round by round
(the process's CPU time, user + system, from the kernel's accounting of the finished child):

- outer faces: m = vm_mesh('regular simplices', ...) then vm_mesh_get(m, 'outer faces'), less
  the mesh alone; shown beside the mesh's own construction (the mesh alone less an empty
  script).
- set-up: the mesh, vm_mesh_fem(m, 1), 'classical fem' 1 and 'nbdof', less an empty script;
  against FreeFem++'s mesh and space (t_mesh + t_dofs of bench/peers/freefem/poisson_bench.edp,
  its process CPU clock).

With --old BUILD (the build folder of another checkout, say of main) every script also runs
through BUILD/vmsh, and the rows give old, new and new / old. Every command runs once per round;
their order is rotated from one round to the next; the machine's load (the 1-minute figure of
/proc/loadavg) is read before every round. Figures are medians over the rounds with their
min-max.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build-peers", "setup")
ENV = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", FF_LOADPATH="/usr/lib/freefem++")


def ticks(n):
    return f"0:{1.0 / n!r}:1"


def scripts(dim, n):
    xs = ", ".join(["x"] * dim)
    head = "vm_util('trace level', 0);\n"
    mesh = f"x = {ticks(n)};\nm = vm_mesh('regular simplices', {xs});\n"
    space = "mf = vm_mesh_fem(m, 1);\nvm_mesh_fem_set(mf, 'classical fem', 1);\nnd = vm_mesh_fem_get(mf, 'nbdof');\n"
    faces = "f = vm_mesh_get(m, 'outer faces');\n"
    return {"empty": head, "mesh": head + mesh, "faces": head + mesh + faces, "setup": head + mesh + space}


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(cmd, core):
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    p = subprocess.Popen(cmd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=OUT)
    out = p.stdout.read().decode(errors="replace")
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({p.returncode}): {out[-400:]}")
    return ru.ru_utime + ru.ru_stime, out


def fmt(xs, unit=" s"):
    if not xs:
        return "-"
    return f"{statistics.median(xs):.3f}{unit} [{min(xs):.3f}-{max(xs):.3f}]"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--old", default="", help="the build folder of another checkout (its vmsh is timed too)")
    ap.add_argument("--core", type=int, default=None, help="pin every process to this core")
    ap.add_argument("--faces", default="3:48,2:512", help="outer-faces cases, DIM:N comma-separated")
    ap.add_argument("--setup", default="2:512", help="set-up cases, DIM:N comma-separated")
    ap.add_argument("--no-freefem", action="store_true", help="leave FreeFem++ out")
    a = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    builds = {"new": os.path.join(ROOT, "build")}
    if a.old:
        builds["old"] = os.path.abspath(a.old)
    cases = lambda s: [tuple(int(v) for v in c.split(":")) for c in s.split(",") if c]
    faces_cases, setup_cases = cases(a.faces), cases(a.setup)

    # The commands: (build, dim, n, script) -> argv.
    cmds = {}
    for b, path in builds.items():
        names = {"empty": (2, 1)}
        for d, n in faces_cases:
            for s in ("mesh", "faces"):
                names[f"{s}_{d}d_{n}"] = (d, n)
        for d, n in setup_cases:
            names[f"setup_{d}d_{n}"] = (d, n)
        for name, (d, n) in names.items():
            text = scripts(d, n)[name.split("_")[0]]
            f = os.path.join(OUT, f"{name}.vm")
            with open(f, "w") as fh:
                fh.write(text)
            cmds[(b, name)] = [os.path.join(path, "vmsh"), f]
    if not a.no_freefem:
        edp = os.path.join(ROOT, "bench", "peers", "freefem", "poisson_bench.edp")
        for d, n in setup_cases:
            cmds[("freefem", f"setup_{d}d_{n}")] = ["FreeFem++", "-nw", "-ne", edp, "-dim", str(d), "-N", str(n),
                                                   "-k", "1"]
    keys = list(cmds)
    res = {k: [] for k in keys}
    loads = []
    for r in range(a.rounds):
        loads.append(load())
        order = keys[r % len(keys):] + keys[:r % len(keys)]
        for k in order:
            cpu, out = run(cmds[k], a.core)
            if k[0] == "freefem":
                m = re.search(r'\{"peer":"FreeFem\+\+".*\}', out)
                if not m:
                    sys.exit(f"FreeFem++ printed no result: {out[-400:]}")
                j = json.loads(m.group(0))
                cpu = j["t_mesh"] + j["t_dofs"]
            res[k].append(cpu)
        print(f"round {r + 1} done, load {loads[-1]:.1f}", flush=True)

    def diff(b, name, base):
        return [x - y for x, y in zip(res[(b, name)], res[(b, base)])]

    print(f"\n{a.rounds} rounds, load before each: {' '.join(f'{x:.1f}' for x in loads)}; "
          "CPU seconds, median [min-max] over the rounds")
    line = "  {:44s} {:>26s} {:>26s} {:>20s}"
    print(line.format("", "new", "old" if a.old else "", "new / old" if a.old else ""))

    def row(title, vals):
        new, old = vals.get("new", []), vals.get("old", [])
        ratio = [x / y for x, y in zip(new, old) if y > 0]
        print(line.format(title, fmt(new), fmt(old), fmt(ratio, "") if old else ""))

    for d, n in faces_cases:
        tag = f"{d}d_{n}"
        row(f"mesh {d}-D N={n} (less an empty script)", {b: diff(b, f"mesh_{tag}", "empty") for b in builds})
        row(f"outer faces {d}-D N={n} (less the mesh)", {b: diff(b, f"faces_{tag}", f"mesh_{tag}") for b in builds})
        for b in builds:
            of, me = diff(b, f"faces_{tag}", f"mesh_{tag}"), diff(b, f"mesh_{tag}", "empty")
            print(f"    {b}: outer faces / mesh, round by round: {fmt([x / y for x, y in zip(of, me) if y > 0], '')}")
    for d, n in setup_cases:
        tag = f"{d}d_{n}"
        row(f"set-up {d}-D N={n}: mesh, space, nbdof", {b: diff(b, f"setup_{tag}", "empty") for b in builds})
        ff = res.get(("freefem", f"setup_{tag}"), [])
        if ff:
            print(line.format("FreeFem++ t_mesh + t_dofs", fmt(ff), "", ""))
            for b in builds:
                ours = diff(b, f"setup_{tag}", "empty")
                print(f"    {b} / FreeFem++, round by round: {fmt([x / y for x, y in zip(ours, ff) if y > 0], '')}")


if __name__ == "__main__":
    main()
