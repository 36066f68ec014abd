#!/usr/bin/python3
"""The speeds the README states, each measured beside its claim:
   bench/figures/figures.py [--rounds N] [NAME...]      (every figure when none is named)
   bench/figures/figures.py --list, or --claims         (the claims; --claims fails on one gone)
Each figure runs its script through build/vmsh N times (3 by default) and prints
   NAME: claim: WHAT THE README SAYS, measured: MIN-MAX s (median M s, load L)
where the measure is the whole run's wall time, or the time a line of the script's output
gives. A run whose script fails, or whose output lacks that line, is reported as such.
The tree must be built (scripts/build.sh release vmsh); --list names the figures."""
import os, re, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))

# name, the README's words (a pattern: the claim shown is what the README says now), the
# script (from the tree's root), and a pattern whose first group is the measured time in
# seconds (None: the whole run's wall time).
FIGURES = [
    ('poisson3d_p2_multipliers', r'P2 on 0:1/33:1,\s+answered so in [0-9.]+ s',
     'bench/verdict/default_mult_p2_3d_33_auto.vm', None),
    ('superlu_363601', r'"superlu: factorising a system of\s+363601 unknowns[^"]*", "superlu: done in [0-9.]+ s"',
     'bench/verdict/default_mult_p1_2d_600_superlu.vm', r'superlu: done in ([0-9.eE+-]+) s'),
    ('heat_refactorise', r'50 such steps at 16,897 unknowns[^)]*\) take\s+[0-9.-]+ s when each solve factorises again',
     'bench/verdict/heat_refactorise.vm', None),
    ('heat_kept', r'[0-9.-]+ s with the factorisation kept', 'bench/verdict/heat_kept.vm', None),
    ('ellipsoid_cut', r'an ellipsoid of semi-axes 0.062, 0.885 and 0.575 at h = 1/8[^;]*; that ellipsoid takes\s+'
     r'about [0-9.]+ minutes on 24,576 tetrahedra', 'bench/figures/ellipsoid_cut.vm', None),
]


def claims():
    """Each figure's words as the README has them, or None where they are gone."""
    with open(os.path.join(root, 'README.md')) as f:
        # Read as the sentences are written: a line's wrap is a blank like any other.
        text = ' '.join(f.read().split())
    found = {}
    for name, words, _, _ in FIGURES:
        match = re.search(words, text)
        found[name] = ' '.join(match.group(0).split()) if match else None
    return found


def load():
    with open('/proc/loadavg') as f:
        return f.read().split()[0]


def measure(vmsh, script, pattern):
    """Seconds of one run, or the reason there is none."""
    start = time.monotonic()
    run = subprocess.run([vmsh, script], capture_output=True, text=True, check=False, cwd=root)
    wall = time.monotonic() - start
    if run.returncode != 0:
        return None, f'the script failed (status {run.returncode})'
    if pattern is None:
        return wall, ''
    found = re.search(pattern, run.stdout + run.stderr)
    if not found:
        return None, f'no line matching {pattern!r} in its output'
    return float(found.group(1)), ''


def main(argv):
    rounds = 3
    said = claims()
    if argv[:1] in (['--list'], ['--claims']):
        for name, *_ in FIGURES:
            print(f'{name}: {said[name]}')
        # --claims: a figure the README no longer states in its words fails.
        return 1 if argv[0] == '--claims' and None in said.values() else 0
    if argv[:1] == ['--rounds']:
        if len(argv) < 2 or not argv[1].isdigit() or int(argv[1]) < 1:
            sys.exit('--rounds takes a whole number above 0')
        rounds, argv = int(argv[1]), argv[2:]
    known = {f[0]: f for f in FIGURES}
    unknown = [n for n in argv if n not in known]
    if unknown:
        sys.exit(f'no figure named {", ".join(unknown)}: the figures are {", ".join(known)}')
    vmsh = os.path.join(root, 'build', 'vmsh')
    if not os.access(vmsh, os.X_OK):
        sys.exit(f'{vmsh} is not built: scripts/build.sh release vmsh')
    failed = False
    for name, _, script, pattern in [known[n] for n in argv] or FIGURES:
        claim = said[name]
        if claim is None:
            failed = True
            print(f'{name}: claim: none (the README no longer says it), measured: not run')
            continue
        times, why = [], ''
        for _ in range(rounds):
            seconds, why = measure(vmsh, os.path.join(root, script), pattern)
            if seconds is None:
                break
            times.append(seconds)
        if why:
            failed = True
            print(f'{name}: claim: {claim}, measured: none ({why})')
            continue
        print(f'{name}: claim: {claim}, measured: {min(times):.3g}-{max(times):.3g} s '
              f'(median {statistics.median(times):.3g} s of {rounds}, load {load()})', flush=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
