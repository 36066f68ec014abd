#!/usr/bin/python3
"""Tallies the per-model lines that sweep.py printed (not --quiet), so that a sweep stopped
before its summary still counts: per road, the verdicts; per family, the worst of the
answers called converged (off over u and plain residual, in max_res).

  bench/verdict/sweep_tally.py FILE [FILE ...]
"""
import re
import sys

MODEL = re.compile(r'^model (\d+): (\w+) ')
REF = re.compile(r'^  reference superlu: ([a-z ]+?)(?: \(|$)')
SOLVE = re.compile(r'^  (\S+)\s+max_res (\S+)(?: max_iter \d+)?: (?:conv (-?\d+) it -?\d+ off (\S+)'
                   r'(?: plain (\S+))?|no answer)')
MARK = re.compile(r'  <- ([A-Z0-9 ]+)$')
HEADS = ['right', 'honest conv 0', 'refused', 'multipliers off', 'wrong success u', 'wrong success residual',
         'error', 'may be singular', 'silent conv 0', 'crash', 'timeout', 'unjudged']


def tally(lines):
    roads, worst, models, family, ref = {}, {}, 0, None, None
    for line in lines:
        m = MODEL.match(line)
        if m:
            models += 1
            family = m.group(2)
            worst.setdefault(family, {'models': 0, 'u': 0.0, 'plain': 0.0})['models'] += 1
            continue
        m = REF.match(line)
        if m:
            ref = m.group(1)
            continue
        m = SOLVE.match(line)
        if not m or family is None:
            continue
        road, tol, conv = m.group(1), float(m.group(2)), m.group(3)
        mark = MARK.search(line)
        if mark:
            kind = mark.group(1).lower()
        elif conv is None:
            kind = 'unjudged'
        else:
            kind = {'1': 'right', '0': 'honest conv 0'}.get(conv, 'refused')
        c = roads.setdefault(road, {h: 0 for h in HEADS})
        c[kind] = c.get(kind, 0) + 1
        if conv == '1':
            w = worst[family]
            if ref == 'good':
                w['u'] = max(w['u'], float(m.group(4)) / tol)
            if m.group(5):
                w['plain'] = max(w['plain'], float(m.group(5)) / tol)
    return models, roads, worst


def main(paths):
    for path in paths:
        with open(path, errors='replace') as f:
            models, roads, worst = tally(f)
        print(f'{path}: {models} models')
        print(f"  {'road':12s} " + ' '.join(f'{h[:10]:>10s}' for h in HEADS))
        for road, c in roads.items():
            print(f'  {road:12s} ' + ' '.join(f'{c[h]:10d}' for h in HEADS))
        for fam, w in sorted(worst.items()):
            print(f"  {fam:12s} {w['models']:4d}: worst conv 1 off u {w['u']:9.3g} max_res, plain {w['plain']:9.3g} max_res")
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
