#!/usr/bin/python3
"""The held block's price, each figure beside its claim:
   bench/verdict/price.py [--other TREE] [--rounds N] [--stripes | --jump]
- held_price.vm (P1 45^3, a mass 1e12 on x > 0.08) against held_price_twin.vm (density 1):
  claim within 2.5x the time and 2x the memory (peak resident set) of the twin;
- held_price_p2.vm (P2 33^3, 300,763 unknowns): claim within 120 s and 2 GB, conv 1, max |u - 1|
  within 1000 max_res (1e-5);
- held_jump.vm (P2, a mass of 1 + 1e12 on x > 0.3, 70 % of the dofs, and on x > 0.5, 49 %, whose
  interpolation is not definite across the jump; N = 16 and 33; on x > 0.48 at N = 16, 52 %,
  and on x > 0.29 and x > 0.48 at N = 24, 71 % and 51 %, since there the planes 0.5 (N = 16) or
  0.3 and 0.5 (N = 24) fall where the interpolation does not dip below zero and the system is
  definite) against its twin (D = 0): claim conv 1, within 2.5x the time and 2x the memory of
  the twin (N = 33 runs once);
- the stiff stripes (build/vm_phases composite, P1, contrast 1e9 on 2-D 300^2 and 1e10 on 3-D
  25^3, natural boundary) against contrast 0, run alternately: claim the SuperLU solve within 1.3x.
Medians over the rounds (the P2 model runs once); a held model and its twin run alternately, the
order swapped each round, so that the machine's drift weighs on both alike. A run that fails (a
non-zero exit, or no figures printed) is counted as a failure, not as a time. With --other, the
same runs of TREE's build beside each figure; with --stripes, the stripes only; with --jump, the
jump family only. Both trees must be built (vmsh and vm_phases)."""
import json, os, re, statistics, subprocess, sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def timed(cmd):
    """Wall seconds, peak resident MB and stdout of cmd under /usr/bin/time -v; None when it failed."""
    p = subprocess.run(['/usr/bin/time', '-v'] + cmd, capture_output=True, text=True, check=False)
    wall = re.search(r'Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)', p.stderr)
    rss = re.search(r'Maximum resident set size \(kbytes\): (\d+)', p.stderr)
    if p.returncode != 0 or not wall or not rss or not p.stdout.split():
        return None
    seconds = sum(float(x) * 60 ** k for k, x in enumerate(reversed(wall.group(1).split(':'))))
    return seconds, int(rss.group(1)) / 1024, p.stdout


def vmsh_file(tree, name):
    return [os.path.join(tree, 'build', 'vmsh'), os.path.join(here, name + '.vm')]


def vmsh_jump(tree, n, share, density):
    with open(os.path.join(here, 'held_jump.vm')) as f:
        text = f.read()
    return [os.path.join(tree, 'build', 'vmsh'), '-e', f"N = {n}; s = {share}; D = {density};\n" + text]


class runs:
    """The successful runs of one command: median seconds and MB, the last output, the failures."""
    def __init__(self):
        self.ok, self.failed = [], 0

    def add(self, r):
        if r is None:
            self.failed += 1
        else:
            self.ok.append(r)

    def figures(self):
        if not self.ok:
            return None
        return (statistics.median(r[0] for r in self.ok), statistics.median(r[1] for r in self.ok),
                self.ok[-1][2].split())

    def failures(self):
        return f" ({self.failed} failed)" if self.failed else ""


def pair(held_cmd, twin_cmd, rounds):
    """The held model and its twin, run alternately, the order swapped each round."""
    held, twin = runs(), runs()
    for k in range(rounds):
        order = ((held, held_cmd), (twin, twin_cmd)) if k % 2 == 0 else ((twin, twin_cmd), (held, held_cmd))
        for side, cmd in order:
            side.add(timed(cmd))
    return held, twin


def compare(label, held, twin, load):
    a, b = held.figures(), twin.figures()
    if a is None or b is None:
        print(f"  {label}: FAILED: held {len(held.ok)} of {len(held.ok) + held.failed} runs, "
              f"twin {len(twin.ok)} of {len(twin.ok) + twin.failed}  [load {load:.1f}]", flush=True)
        return
    (t, m, out), (t1, m1, out1) = a, b
    conv = out[1] if len(out) >= 2 else '?'
    print(f"  {label}: {t:.2f} s {m:.0f} MB conv {conv}{held.failures()}; twin {t1:.2f} s {m1:.0f} MB"
          f"{twin.failures()}: {t / t1:.2f}x time (claim <= 2.5), {m / m1:.2f}x memory (claim <= 2), "
          f"conv claim 1  [load {load:.1f}]", flush=True)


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


def report(tree, rounds, only=None):
    if only == 'stripes':
        report_stripes(tree, rounds)
        return
    if only == 'jump':
        report_jump(tree, rounds)
        return
    load = os.getloadavg()[0]
    held, twin = pair(vmsh_file(tree, 'held_price'), vmsh_file(tree, 'held_price_twin'), rounds)
    compare('N = 45 held', held, twin, load)
    p2 = runs()
    p2.add(timed(vmsh_file(tree, 'held_price_p2')))
    f = p2.figures()
    if f is None:
        print(f"  P2 300,763: FAILED  [load {load:.1f}]", flush=True)
    else:
        t, m, out = f
        conv, off = (out[2], float(out[3])) if len(out) >= 4 else ('?', float('nan'))
        print(f"  P2 300,763: {t:.1f} s {m:.0f} MB (claim <= 120 s, 2048 MB), conv {conv} (claim 1), "
              f"max |u - 1| {off:.2g} (claim <= 1e-5)  [load {load:.1f}]", flush=True)
    report_jump(tree, rounds)
    report_stripes(tree, rounds)


def report_jump(tree, rounds):
    for n, share, label in ((16, 0.3, '70 %'), (16, 0.5, '49 %'), (16, 0.48, '52 %'), (24, 0.29, '71 %'),
                            (24, 0.48, '51 %'), (33, 0.3, '70 %'), (33, 0.5, '49 %')):
        load = os.getloadavg()[0]
        held, twin = pair(vmsh_jump(tree, n, share, 1e12), vmsh_jump(tree, n, share, 0), rounds if n < 33 else 1)
        compare(f"jump N = {n} held {label}", held, twin, load)


def report_stripes(tree, rounds):
    for dim, n, contrast in ((2, 300, 1e9), (3, 25, 1e10)):
        a, b = stripes(tree, dim, n, contrast, rounds)
        print(f"  stripes {dim}-D {n}: contrast {contrast:g} {a:.3f} s, 0: {b:.3f} s: {a / b:.2f}x (claim <= 1.3)"
              f"  [load {os.getloadavg()[0]:.1f}]", flush=True)


def main(argv):
    rounds, other, only = 3, None, None
    while argv:
        if argv[0] in ('--stripes', '--jump'):
            only, argv = argv[0][2:], argv[1:]
        elif argv[0] == '--rounds' and len(argv) > 1:
            rounds, argv = int(argv[1]), argv[2:]
        elif argv[0] == '--other' and len(argv) > 1:
            other, argv = argv[1], argv[2:]
        else:
            sys.exit(__doc__)
    for name, tree in (('this', root), ('other', other)):
        if tree:
            print(f"{name} ({tree}):", flush=True)
            report(tree, rounds, only)


if __name__ == '__main__':
    main(sys.argv[1:])
