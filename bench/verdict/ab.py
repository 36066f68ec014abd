#!/usr/bin/python3
"""The verdict's models, this tree against another one, side by side in the same window:
   bench/verdict/ab.py OTHER_TREE [--rounds N] [NAME...]     (every script when none is named)
Each round runs this tree's build/vmsh and OTHER_TREE's build/vmsh on a script in turn (the
order swapped every round), and prints per script the median wall times, their min-max,
the ratio of the medians (this tree over the other) and the 1-minute load beside the runs.
A run that fails (a non-zero exit) is no time: it is counted as a failure, and a tree whose
runs all failed shows FAILED instead of its times.
Both trees must be built (scripts/build.sh release vmsh)."""
import os, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def run(vmsh, script):
    """Wall seconds of vmsh on script, or None when it failed."""
    start = time.monotonic()
    p = subprocess.run([vmsh, script], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start if p.returncode == 0 else None


def column(label, times, failures):
    if not times:
        return f"{label} {'FAILED':>8s} ({failures} of {failures})"
    text = f"{label} {statistics.median(times):8.2f} s ({min(times):.2f}-{max(times):.2f})"
    return text + (f" {failures} failed" if failures else "")


def main(argv):
    if not argv or argv[0].startswith('-'):
        sys.exit(__doc__)
    other, rest, rounds = argv[0], argv[1:], 3
    if rest[:1] == ['--rounds']:
        rounds, rest = int(rest[1]), rest[2:]
    names = rest or sorted(f[:-3] for f in os.listdir(here) if f.endswith('.vm'))
    trees = {'this': os.path.join(root, 'build', 'vmsh'), 'other': os.path.join(other, 'build', 'vmsh')}
    for name in names:
        script = os.path.join(here, name + '.vm')
        times, failures, loads = {'this': [], 'other': []}, {'this': 0, 'other': 0}, []
        for k in range(rounds):
            for tree in (['this', 'other'] if k % 2 == 0 else ['other', 'this']):
                loads.append(os.getloadavg()[0])
                t = run(trees[tree], script)
                if t is None:
                    failures[tree] += 1
                else:
                    times[tree].append(t)
        both = times['this'] and times['other']
        ratio = f"{statistics.median(times['this']) / statistics.median(times['other']):5.2f}" if both else '    -'
        print(f"{name:28s} {column('this', times['this'], failures['this'])}"
              f"  {column('other', times['other'], failures['other'])}"
              f"  ratio {ratio}  load {min(loads):.1f}-{max(loads):.1f}", flush=True)


if __name__ == '__main__':
    main(sys.argv[1:])
