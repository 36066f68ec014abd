#!/usr/bin/python3
"""The held block's price, each figure beside its claim:
   bench/verdict/price.py [--other TREE] [--rounds N] [--stripes]
- held_price.vm (P1 45^3, a mass 1e12 on x > 0.08) against held_price_twin.vm (density 1):
  claim within 2.5x the time and 2x the memory (peak resident set) of the twin;
- held_price_p2.vm (P2 33^3, 300,763 unknowns): claim within 120 s and 2 GB, conv 1, max |u - 1|
  within 1000 max_res (1e-5);
- the stiff stripes (build/vm_phases composite, P1, contrast 1e9 on 2-D 300^2 and 1e10 on 3-D
  25^3, natural boundary) against contrast 0, run alternately: claim the SuperLU solve within 1.3x.
Medians over the rounds (the P2 model runs once). With --other, the same runs of TREE's build beside
each figure; with --stripes, the stripes only. Both trees must be built (vmsh and vm_phases)."""
import json, os, re, statistics, subprocess, sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def timed(cmd):
    """Wall seconds, peak resident MB and stdout of cmd under /usr/bin/time -v."""
    p = subprocess.run(['/usr/bin/time', '-v'] + cmd, capture_output=True, text=True, check=False)
    wall = re.search(r'Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)', p.stderr).group(1).split(':')
    seconds = sum(float(x) * 60 ** k for k, x in enumerate(reversed(wall)))
    mb = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', p.stderr).group(1)) / 1024
    return seconds, mb, p.stdout


def script(tree, name, rounds):
    runs = [timed([os.path.join(tree, 'build', 'vmsh'), os.path.join(here, name + '.vm')]) for _ in range(rounds)]
    numbers = runs[-1][2].split()
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), numbers


def stripes(tree, dim, n, contrast, rounds):
    """Median t_solve at contrast and at contrast 0, run alternately (the order swapped each
    round): a shared machine's drift then weighs on both alike."""
    def one(c):
        out = subprocess.run([os.path.join(tree, 'build', 'vm_phases'), 'composite', str(dim), str(n), '1',
                              str(c), '0'], capture_output=True, text=True, check=True).stdout
        return json.loads(out.strip().splitlines()[-1])['t_solve']
    stiff, plain = [], []
    for k in range(rounds):
        if k % 2 == 0:
            stiff.append(one(contrast)), plain.append(one(0))
        else:
            plain.append(one(0)), stiff.append(one(contrast))
    return statistics.median(stiff), statistics.median(plain)


def report(tree, rounds, only_stripes=False):
    load = os.getloadavg()[0]
    if only_stripes:
        report_stripes(tree, rounds)
        return
    t, m, _ = script(tree, 'held_price', rounds)
    t1, m1, _ = script(tree, 'held_price_twin', rounds)
    print(f"  N = 45 held: {t:.2f} s {m:.0f} MB; twin {t1:.2f} s {m1:.0f} MB: {t / t1:.2f}x time (claim <= 2.5), "
          f"{m / m1:.2f}x memory (claim <= 2)  [load {load:.1f}]", flush=True)
    t, m, out = script(tree, 'held_price_p2', 1)
    conv, off = (out[2], float(out[3])) if len(out) >= 4 else ('?', float('nan'))
    print(f"  P2 300,763: {t:.1f} s {m:.0f} MB (claim <= 120 s, 2048 MB), conv {conv} (claim 1), "
          f"max |u - 1| {off:.2g} (claim <= 1e-5)  [load {load:.1f}]", flush=True)
    report_stripes(tree, rounds)


def report_stripes(tree, rounds):
    for dim, n, contrast in ((2, 300, 1e9), (3, 25, 1e10)):
        a, b = stripes(tree, dim, n, contrast, rounds)
        print(f"  stripes {dim}-D {n}: contrast {contrast:g} {a:.3f} s, 0: {b:.3f} s: {a / b:.2f}x (claim <= 1.3)"
              f"  [load {os.getloadavg()[0]:.1f}]", flush=True)


def main(argv):
    rounds, other, only_stripes = 3, None, False
    while argv:
        if argv[0] == '--stripes':
            only_stripes, argv = True, argv[1:]
        elif argv[0] == '--rounds' and len(argv) > 1:
            rounds, argv = int(argv[1]), argv[2:]
        elif argv[0] == '--other' and len(argv) > 1:
            other, argv = argv[1], argv[2:]
        else:
            sys.exit(__doc__)
    for name, tree in (('this', root), ('other', other)):
        if tree:
            print(f"{name} ({tree}):", flush=True)
            report(tree, rounds, only_stripes)


if __name__ == '__main__':
    main(sys.argv[1:])
