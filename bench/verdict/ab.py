#!/usr/bin/python3
"""The verdict's models, this tree against another one, side by side in the same window:
   bench/verdict/ab.py OTHER_TREE [--rounds N] [NAME...]     (every script when none is named)
Each round runs this tree's build/vmsh and OTHER_TREE's build/vmsh on a script in turn (the
order swapped every round), and prints per script the median wall times, their min-max,
the ratio of the medians (this tree over the other) and the 1-minute load beside the runs.
Both trees must be built (scripts/build.sh release vmsh)."""
import os, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def run(vmsh, script):
    start = time.monotonic()
    subprocess.run([vmsh, script], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start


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
        times, loads = {'this': [], 'other': []}, []
        for k in range(rounds):
            for tree in (['this', 'other'] if k % 2 == 0 else ['other', 'this']):
                loads.append(os.getloadavg()[0])
                times[tree].append(run(trees[tree], script))
        a, b = statistics.median(times['this']), statistics.median(times['other'])
        print(f"{name:28s} this {a:8.2f} s ({min(times['this']):.2f}-{max(times['this']):.2f})"
              f"  other {b:8.2f} s ({min(times['other']):.2f}-{max(times['other']):.2f})"
              f"  ratio {a / b:5.2f}  load {min(loads):.1f}-{max(loads):.1f}", flush=True)


if __name__ == '__main__':
    main(sys.argv[1:])
