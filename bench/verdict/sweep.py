#!/usr/bin/python3
"""Seeded random models of the families that mislead a solve's verdict, each solved by
SuperLU and by every road on the same system, every answer judged against SuperLU's.

  bench/verdict/sweep.py [--seed S] [--count N] [--vmsh PATH] [--jobs J] [--roads R,R,...]
                         [--families F,F,...] [--models K,K,...] [--keep DIR] [--timeout T]
                         [--quiet]

Families (one drawn per model, its other traits drawn too):
  penalty      Dirichlet by penalization, 1e2 to 1e16
  multipliers  Dirichlet by multipliers
  mass         a mass of density 1/dt, 1 to 1e12, on part or all of the domain
  box          a stiff box of contrast 1e3 to 1e12, floating or touching the boundary
  stripes      stiff stripes of contrast 1e3 to 1e12, across the domain or floating in it
  node         one stiff node of contrast 1e3 to 1e12, inside or on the boundary
  slip         elasticity on a square (cube) turned by any angle, its normal component
               held by a penalty 1e2 to 1e16 or by multipliers
  lowdeg       a penalty integrated below its degree
  singular     no condition and no mass: the model is not determined
Each model is 2-D or 3-D, P1 or P2, on a uniform or graded mesh; each solve draws its
'max_res' (1e-4 to 1e-12, log-uniform) and its 'max_iter' (none, or 1 to 1000). Model K
of a seed, and each road's options on it, are the same whatever --count, --roads and
--models (with the same --families).

The reference is SuperLU's answer (a solve at 'max_res' 1e-12) refined by residuals
formed exactly from the assembled system, each correction solved by SuperLU, until a
correction is below 1e-14 of the answer (six at most). Corrections and distances are both
taken over the model's main variable 'u', relative to its max norm: a multiplier's size
neither hides an error of 'u' nor stops the refinement early. The first correction is
SuperLU's own error, printed beside it. The reference's error is bounded by its last
correction, times the last ratio of two corrections when they shrink; a reference whose
bound is above 1e-8 is 'poor' and judges nothing. Then a road's answer is
  a wrong success  when conv is 1 and it is more than 1000 * max_res off the reference
                   (the relative max-norm distance over 'u'), by more than that bound;
  a wrong refusal  when conv is 0 and it is within max_res of the reference, with that
                   bound to spare;
  an error         when the solve raised an error.
The family 'singular' has no answer (its source is not balanced): conv 1 on any road is a
wrong success there, whatever SuperLU says. Every other family is regular by construction:
SuperLU's refusal there is counted as a refused regular model, its roads' answers left
unjudged; but not a refusal as singular to working precision of a penalty of 5e14 or more
that mixes with the ordinary rows (slip on a turned wall, a penalty integrated below its
degree), whose condition is the penalty's: that system does not determine its answer in
double precision (counted apart, not a fault).
A vmsh run killed by a signal, or not ended within --timeout, is a crash.
The exit status is 1 when there is any wrong success, wrong refusal, error, crash or
refused regular model; 2 on bad options.

Runnable from any folder: the models' scripts go to a fresh temporary folder.
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ROADS = ['superlu', 'cg/ildlt', 'gmres/ilu', 'gmres/ilut', 'gmres/ilutp', 'auto']
FAMILIES = ['penalty', 'multipliers', 'mass', 'box', 'stripes', 'node', 'slip', 'lowdeg', 'singular',
            'graded', 'nearnull', 'heldmass', 'repeated']
# How often each family is drawn: the singular one is a check of refusals, not the bulk.
WEIGHTS = {'penalty': 3, 'multipliers': 2, 'mass': 3, 'box': 3, 'stripes': 2, 'node': 2,
           'slip': 3, 'lowdeg': 2, 'singular': 1, 'graded': 2, 'nearnull': 2, 'heldmass': 2, 'repeated': 3}
# The families whose answer does not exist: any conv 1 there is a wrong success.
NO_ANSWER = ('singular',)


def log_uniform(rng, lo, hi):
    return 10 ** rng.uniform(math.log10(lo), math.log10(hi))


def fmt(x):
    return repr(float(x))


# ---------------------------------------------------------------- drawing a model
def draw_model(seed, index, families, roads):
    """The parameters of model `index` of `seed`, from the families allowed."""
    rng = random.Random(f'{seed}:{index}')
    names = [f for f in FAMILIES if f in families]
    family = rng.choices(names, weights=[WEIGHTS[f] for f in names])[0]
    p = {'family': family, 'dim': rng.choice([2, 3]), 'degree': rng.choice([1, 2])}
    # Sizes that keep a model at a few thousand unknowns.
    sizes = {(2, 1): (10, 40), (2, 2): (5, 22), (3, 1): (4, 12), (3, 2): (3, 7)}
    lo, hi = sizes[(p['dim'], p['degree'])]
    if family == 'slip':  # a vector field: fewer cells for as many unknowns
        hi = max(lo, int(hi / (1.4 if p['dim'] == 2 else 1.3)))
    p['n'] = rng.randint(lo, hi)
    p['grade'] = 1.0 if rng.random() < 0.6 else round(rng.uniform(1.5, 3.0), 2)
    p['bc'] = 'pen' if rng.random() < 0.6 else 'mult'
    p['R'] = log_uniform(rng, 1e2, 1e16)
    p['lowdeg'] = False
    p['mass'] = None
    p['stiff'] = None
    if family == 'penalty':
        p['bc'] = 'pen'
    elif family == 'multipliers':
        p['bc'] = 'mult'
    elif family == 'lowdeg':
        p['bc'] = 'pen'
        p['lowdeg'] = True
    elif family == 'singular':
        p['bc'] = 'none'
    elif family == 'slip':
        p['bc'] = 'pen' if rng.random() < 0.7 else 'mult'
        p['angle'] = rng.uniform(0, 2 * math.pi)
        p['axis'] = [rng.gauss(0, 1) for _ in range(3)]
        p['lambda'] = round(rng.uniform(0, 10), 3)
        p['lowdeg'] = p['degree'] == 2 and rng.random() < 0.3
    if family == 'mass' or (family in ('penalty', 'multipliers', 'box', 'stripes', 'node')
                            and rng.random() < 0.25):
        p['mass'] = {'rho': log_uniform(rng, 1, 1e12),
                     'cut': None if rng.random() < 0.3 else round(rng.uniform(0.05, 0.9), 3)}
    if family in ('box', 'stripes', 'node') or (family in ('penalty', 'multipliers', 'lowdeg')
                                                 and rng.random() < 0.2):
        kind = family if family in ('box', 'stripes', 'node') else rng.choice(['box', 'stripes', 'node'])
        s = {'kind': kind, 'contrast': log_uniform(rng, 1e3, 1e12), 'touch': rng.random() < 0.4}
        if kind == 'box':
            box = []
            for axis in range(p['dim']):
                w = rng.uniform(0.15, 0.4)
                a = rng.uniform(0.1, 0.9 - w)
                box.append([round(a, 3), round(a + w, 3)])
            if s['touch']:  # flush with one wall
                axis = rng.randrange(p['dim'])
                box[axis] = [0.0, box[axis][1]] if rng.random() < 0.5 else [box[axis][0], 1.0]
            s['box'] = box
        elif kind == 'stripes':
            s['axis'] = rng.randrange(p['dim'])
            s['count'] = rng.randint(2, 6)
            s['touch'] = rng.random() < 0.6  # else cut short of every wall
        else:
            pt = [rng.uniform(0.2, 0.8) for _ in range(p['dim'])]
            if s['touch']:
                pt[rng.randrange(p['dim'])] = rng.choice([0.0, 1.0])
            s['point'] = [round(x, 3) for x in pt]
        p['stiff'] = s
    if p['lowdeg'] and p['bc'] == 'pen':
        p['lowdeg_im'] = rng.choice([1, 2]) if p['degree'] == 2 else 1
    if family in ('graded', 'nearnull', 'heldmass', 'repeated'):
        draw_new_family(rng, p)
    p['solves'] = []
    for road in roads:  # each road's options its own, whichever roads are run
        rng = random.Random(f'{seed}:{index}:{road}')
        max_res = log_uniform(rng, 1e-12, 1e-4)
        max_iter = None if rng.random() < 0.5 else int(round(log_uniform(rng, 1, 1000)))
        if family == 'nearnull':  # the limits at which a stalled run still looked converged
            max_iter = None if rng.random() < 0.4 else rng.randint(50, 110)
        p['solves'].append({'road': road, 'max_res': max_res, 'max_iter': max_iter})
    return p


def draw_new_family(rng, p):
    """The traits of the families that once passed a wrong answer for a right one."""
    family = p['family']
    p.update(mass=None, stiff=None, lowdeg=False, grade=1.0)
    p.pop('lowdeg_im', None)
    if family == 'graded':
        # 3-D P2 on a mesh graded by the points squared, the boundary penalty integrated at
        # degree 1, beside a stiff cluster floating in three stripes of x cut by a box in y, z.
        p.update(dim=3, degree=2, n=rng.randint(3, 6), grade=2.0, bc='pen', R=log_uniform(rng, 1e6, 1e10),
                 lowdeg=True, lowdeg_im=1)
        box = []
        for _ in range(2):
            w = rng.uniform(0.3, 0.5)
            a = rng.uniform(0.15, 0.85 - w)
            box.append([round(a, 3), round(a + w, 3)])
        p['stiff'] = {'kind': 'stripes', 'axis': 0, 'count': 6, 'touch': False,
                      'contrast': log_uniform(rng, 1e6, 1e12), 'yz': box}
    elif family == 'nearnull':
        # -Δu + ε u = f with no condition: the constant is held by ε alone, the source
        # alternating node by node with a small mean.
        p.update(degree=1, bc='none', eps=log_uniform(rng, 1e-10, 1e-3))
        p['n'] = rng.randint(20, 100) if p['dim'] == 2 else rng.randint(5, 13)
    elif family == 'heldmass':
        # A mass of 1e12 on x > s over a field that is not constant: u = G exactly.
        lo, hi = {(2, 1): (8, 24), (2, 2): (4, 12), (3, 1): (3, 8), (3, 2): (2, 4)}[(p['dim'], p['degree'])]
        p.update(n=rng.randint(lo, hi), bc='pen', R=1e8,
                 mass={'rho': 1e12, 'cut': round(rng.uniform(0.3, 0.7), 3), 'held': True})
    elif family == 'repeated':
        # P1 Poisson, u = G on the boundary by multipliers, a few box means, and rows
        # repeating the Dirichlet condition at k boundary nodes (or the condition twice).
        p.update(degree=1, bc='mult')
        p['n'] = rng.randint(8, 30) if p['dim'] == 2 else rng.randint(3, 8)
        n = p['n']
        boundary = 4 * n if p['dim'] == 2 else (n + 1) ** 3 - (n - 1) ** 3
        kind = rng.choices(['consistent', 'inconsistent', 'near', 'twice'], weights=[4, 2, 2, 2])[0]
        boxes = []
        for _ in range(rng.randint(1, 4)):
            box = []
            for _axis in range(p['dim']):
                # At least a spacing wide, so that the box holds a node: a mean over no
                # node is an empty row, a model that holds no constraint there.
                w = max(rng.uniform(0.2, 0.4), 1.0 / n + 2e-3)
                a = rng.uniform(0.05, 0.95 - w)
                box.append([round(a, 3), round(a + w, 3)])
            boxes.append(box)
        k = 0 if kind == 'twice' else rng.randint(1, min(100, boundary))
        p['repeat'] = {'kind': kind, 'boxes': boxes, 'k': k, 'boundary': boundary,
                       'step': rng.choice([1, 3, 7, 11, 13]), 'start': rng.randrange(boundary)}


def describe(p):
    d = [p['family'], f"{p['dim']}d", f"P{p['degree']}", f"n={p['n']}"]
    if p['grade'] != 1.0:
        d.append(f"graded^{p['grade']}")
    if p['family'] == 'slip':
        d.append(f"angle={p['angle']:.3f}")
        if p['dim'] == 3:
            d.append('axis=[' + ','.join(f'{a:.2f}' for a in p['axis']) + ']')
        d.append(f"lambda={p['lambda']}")
    if p['bc'] == 'pen':
        d.append(f"pen={p['R']:.2e}")
    elif p['bc'] == 'mult':
        d.append('mult')
    else:
        d.append('no condition')
    if p.get('lowdeg_im'):
        d.append(f"penalty im degree {p['lowdeg_im']}")
    if p['mass']:
        where = 'all' if p['mass']['cut'] is None else f"x>{p['mass']['cut']}"
        d.append(f"mass={p['mass']['rho']:.2e}@{where}" + (' over u=G' if p['mass'].get('held') else ''))
    if p.get('eps') is not None:
        d.append(f"eps={p['eps']:.2e} alternating source")
    if p.get('repeat'):
        q = p['repeat']
        d.append(f"{q['kind']} repeated rows k={q['k']} boxes={len(q['boxes'])}")
    s = p['stiff']
    if s:
        if s['kind'] == 'box':
            where = 'box' + ''.join(f"[{a},{b}]" for a, b in s['box'])
        elif s['kind'] == 'stripes':
            where = f"stripes({s['count']} along x{s['axis'] + 1})"
            if s.get('yz'):
                where += ' in y' + ''.join(f"[{a},{b}]" for a, b in s['yz'])
        else:
            where = 'node' + str(s['point'])
        d.append(f"stiff={s['contrast']:.2e}@{where}{' touching' if s['touch'] else ' floating'}")
    return ' '.join(d)


# ---------------------------------------------------------------- the model's script
def build(p):
    """The lines that make model p and its system at the zero state, K and b."""
    L = ["vm_util('trace level', 0);", "vm_util('warning level', 0);"]
    dim, deg = p['dim'], p['degree']
    L.append(f"t = (0:1/{p['n']}:1).^{fmt(p['grade'])};")
    if dim == 2:
        L.append("m = vm_mesh('triangles grid', t, t);")
    else:
        L.append("m = vm_mesh('regular simplices', t, t, t);")
    L.append("vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));")
    qdim = dim if p['family'] == 'slip' else 1
    L.append(f"mf = vm_mesh_fem(m, {qdim});")
    L.append(f"vm_mesh_fem_set(mf, 'classical fem', {deg});")
    L.append(f"mim = vm_mesh_im(m, {2 * deg});")
    L.append("md = vm_model('real');")
    L.append("vm_model_set(md, 'add fem variable', 'u', mf);")
    L += slip_bricks(p) if p['family'] == 'slip' else scalar_bricks(p)
    L += ["Z = 0 * vm_model_get(md, 'from variables');",
          "vm_model_get(md, 'assembly');",
          "K = vm_model_get(md, 'tangent_matrix');",
          "b = vm_model_get(md, 'rhs');",
          "b = b(:);"]
    return L


def show(name, value):
    """Print a row of values after a marker line of its own."""
    return [f"disp('@{name}')", f"disp({value})"]


MARK = '@mark'


def script(p):
    """The vmsh script of model p: SuperLU's answer to its system (with the system, for
    its residual to be formed exactly), then every road's answer, all its unknowns; and the
    line of each road's solve. A call refused by name before each solve marks where its
    warnings begin in the error stream (warnings print at level 2 from the reference on)."""
    L = build(p)
    L += ["vm_util('warning level', 2);",
          "rconv = -1;",
          "[rit, rconv] = vm_model_get(md, 'solve', 'lsolver', 'superlu', 'max_res', 1e-12);",
          "Xa = vm_model_get(md, 'from variables');",
          "I = vm_model_get(md, 'interval of variable', 'u');",
          "[jc, ir] = vm_spmat_get(K, 'csc_ind');",
          "v = vm_spmat_get(K, 'csc_val');"]
    L += show('ref', 'double(rconv)')
    L += show('interval', 'double(I)')
    L += show('jc', 'double(jc(:))\'')
    L += show('ir', 'double(ir(:))\'')
    L += show('v', 'v(:)\'')
    L += show('b', 'b\'')
    L += show('x', 'Xa(:)\'')
    if exact_known(p):
        L += show('G', 'g')
    lines = {}
    for k, s in enumerate(p['solves']):
        opts = f"'lsolver', '{s['road']}', 'max_res', {fmt(s['max_res'])}"
        if s['max_iter'] is not None:
            opts += f", 'max_iter', {s['max_iter']}"
        L += ["vm_model_set(md, 'to variables', Z);", "it = -1; conv = -1;"]
        L.append(f"vm_util('{MARK} {k}');")
        L.append(f"[it, conv] = vm_model_get(md, 'solve', {opts});")
        lines[len(L)] = k
        L.append(f"vm_util('{MARK} end');")
        L += show(f'road {k}', '[double(it) double(conv)]')
        L.append("Xk = vm_model_get(md, 'from variables');")
        L += show(f'x {k}', "Xk(:)'")
    return '\n'.join(L) + '\n', lines


def correction_script(p, r):
    """The vmsh script that solves K d = r by SuperLU, r the residual of an answer."""
    L = build(p)
    L.append('r = [' + ' '.join(fmt(x) for x in r) + "]';")
    L.append("d = vm_linsolve('superlu', K, r);")
    L += show('d', "d(:)'")
    return '\n'.join(L) + '\n'


def coords(dim):
    names = ['x', 'y', 'z'][:dim]
    return ["P = vm_mesh_fem_get(mf, 'basic dof nodes');"] + \
           [f"{c} = P({i + 1}, :);" for i, c in enumerate(names)]


def scalar_bricks(p):
    dim = p['dim']
    L = coords(dim)
    squares = ' + '.join(f"{c}.^2" for c in 'xyz'[:dim])
    if p['family'] in ('heldmass', 'repeated'):  # the exact answer G: -ΔG = -2 dim
        L.append(f"g = {squares};")
    else:
        L.append("g = 1 + x.^2 + y" + (" + z" if dim == 3 else "") + ";")
    L.append("nd = length(x);")
    s = p['stiff']
    if s:
        if s['kind'] == 'box':
            conds = []
            for axis, (a, b) in enumerate(s['box']):
                c = 'xyz'[axis]
                conds.append(f"{c} >= {fmt(a)} & {c} <= {fmt(b)}")
            L.append("ind = double(" + ' & '.join(conds) + ");")
        elif s['kind'] == 'stripes':
            c = 'xyz'[s['axis']]
            L.append(f"q = floor({c} * {s['count']} * 0.9999999);")
            L.append("ind = q - 2 * floor(q / 2);")
            if not s['touch']:  # every stripe cut short of every wall
                L.append("ind = ind .* double(" + ' & '.join(
                    f"{d} >= 0.1 & {d} <= 0.9" for d in 'xyz'[:dim]) + ");")
            if s.get('yz'):  # and cut by a box across them
                L.append("ind = ind .* double(" + ' & '.join(
                    f"{d} >= {fmt(a)} & {d} <= {fmt(b)}" for d, (a, b) in zip('yz', s['yz'])) + ");")
        else:
            dist = ' + '.join(f"({c} - {fmt(v)}).^2" for c, v in zip('xyz', s['point']))
            L.append(f"[dm, kn] = min({dist});")
            L.append("ind = zeros(1, nd); ind(kn) = 1;")
        L.append(f"vm_model_set(md, 'add initialized fem data', 'a', mf, 1 + {fmt(s['contrast'])} * ind);")
        L.append("vm_model_set(md, 'add generic elliptic brick', mim, 'u', 'a');")
    else:
        L.append("vm_model_set(md, 'add Laplacian brick', mim, 'u');")
    if p['family'] == 'nearnull':
        n = p['n']
        parity = ' + '.join(f"round({c} * {n})" for c in 'xyz'[:dim])
        L.append(f"sgn = {parity};")
        L.append(f"vm_model_set(md, 'add initialized fem data', 'rho', mf, {fmt(p['eps'])} * ones(1, nd));")
        L.append("vm_model_set(md, 'add mass brick', mim, 'u', 'rho');")
        L.append("vm_model_set(md, 'add initialized fem data', 'f', mf, 1 - 2 * (sgn - 2 * floor(sgn / 2)) + 3e-8);")
    elif p['mass'] and p['mass'].get('held'):
        L.append(f"rho = 1 + {fmt(p['mass']['rho'])} * double(x > {fmt(p['mass']['cut'])});")
        L.append("vm_model_set(md, 'add initialized fem data', 'rho', mf, rho);")
        L.append("vm_model_set(md, 'add mass brick', mim, 'u', 'rho');")
        L.append(f"vm_model_set(md, 'add initialized fem data', 'f', mf, rho .* g - {2 * dim});")
    elif p['mass']:
        rho = fmt(p['mass']['rho'])
        if p['mass']['cut'] is None:
            L.append(f"rho = {rho} * ones(1, nd);")
        else:
            L.append(f"rho = {rho} * double(x > {fmt(p['mass']['cut'])});")
        L.append("vm_model_set(md, 'add initialized fem data', 'rho', mf, rho);")
        L.append("vm_model_set(md, 'add mass brick', mim, 'u', 'rho');")
        L.append("vm_model_set(md, 'add initialized fem data', 'f', mf, 1 + rho .* g);")
    elif p['family'] == 'repeated':
        L.append(f"vm_model_set(md, 'add initialized fem data', 'f', mf, {-2 * dim} + 0 * g);")
    else:
        L.append("vm_model_set(md, 'add initialized fem data', 'f', mf, 1 + 0 * g);")
    L.append("vm_model_set(md, 'add source term brick', mim, 'u', 'f');")
    L.append("vm_model_set(md, 'add initialized fem data', 'g', mf, g);")
    if p['bc'] == 'pen':
        im = 'mim'
        if p.get('lowdeg_im'):
            L.append(f"mimb = vm_mesh_im(m, {p['lowdeg_im']});")
            im = 'mimb'
        L.append(f"vm_model_set(md, 'add Dirichlet condition with penalization', {im}, 'u', {fmt(p['R'])}, 1, 'g');")
    elif p['bc'] == 'mult':
        L.append(f"vm_model_set(md, 'add Dirichlet condition with multipliers', mim, 'u', {p['degree']}, 1, 'g');")
    if p.get('repeat'):
        L += repeated_rows(p)
    return L


def repeated_rows(p):
    """Box means held to G's, and rows repeating the Dirichlet condition: k boundary nodes
    held to G there (one of them off by 1e-3 or 1e-8 when so drawn), or the whole
    condition given again by multipliers."""
    q, dim = p['repeat'], p['dim']
    L = []
    for j, box in enumerate(q['boxes']):
        cond = ' & '.join(f"{c} >= {fmt(a)} & {c} <= {fmt(b)}" for c, (a, b) in zip('xyz', box))
        L.append(f"in{j} = find({cond});")
    rows = ' '.join(f"{j + 1} * ones(1, length(in{j}))" for j in range(len(q['boxes'])))
    cols = ' '.join(f"in{j}" for j in range(len(q['boxes'])))
    vals = ' '.join(f"ones(1, length(in{j})) / length(in{j})" for j in range(len(q['boxes'])))
    nb = len(q['boxes'])
    L += [f"Bb = sparse([[{rows}]' [{cols}]'], [{vals}]', [{nb} nd]);",
          f"vm_model_set(md, 'add variable', 'mult_box', {nb});",
          "vm_model_set(md, 'add constraint with multipliers', 'u', 'mult_box', Bb, full(Bb) * g');"]
    if q['kind'] == 'twice':
        L.append("vm_model_set(md, 'add Dirichlet condition with multipliers', mim, 'u', 1, 1, 'g');")
        return L
    walls = ' | '.join(f"{c} < 1e-9 | {c} > 1 - 1e-9" for c in 'xyz'[:dim])
    k = q['k']
    L += [f"bd = find({walls});",
          f"pick = bd(1 + (({q['start']} + {q['step']} * (0:{k - 1})) - length(bd) * "
          f"floor(({q['start']} + {q['step']} * (0:{k - 1})) / length(bd))));",
          "gp = g(pick);"]
    shift = {'inconsistent': 1e-3, 'near': 1e-8}.get(q['kind'])
    if shift:
        L.append(f"gp(1) = gp(1) + {fmt(shift)};")
    L += [f"Bp = sparse([(1:{k})' pick'], ones({k}, 1), [{k} nd]);",
          f"vm_model_set(md, 'add variable', 'mult_pt', {k});",
          "vm_model_set(md, 'add constraint with multipliers', 'u', 'mult_pt', Bp, gp');"]
    return L


def rotation(p):
    c, s = math.cos(p['angle']), math.sin(p['angle'])
    if p['dim'] == 2:
        return [[c, -s], [s, c]]
    ax = p['axis']
    norm = math.sqrt(sum(a * a for a in ax)) or 1.0
    x, y, z = (a / norm for a in ax)
    C = 1 - c  # Rodrigues' formula
    return [[c + x * x * C, x * y * C - z * s, x * z * C + y * s],
            [y * x * C + z * s, c + y * y * C, y * z * C - x * s],
            [z * x * C - y * s, z * y * C + x * s, c + z * z * C]]


def slip_bricks(p):
    rot = '; '.join(' '.join(fmt(v) for v in row) for row in rotation(p))
    f = '[1; -1]' if p['dim'] == 2 else '[1; -1; 0.5]'
    im = 'mim'
    L = [f"vm_mesh_set(m, 'transform', [{rot}]);"]
    if p.get('lowdeg_im'):
        L.append(f"mimb = vm_mesh_im(m, {p['lowdeg_im']});")
        im = 'mimb'
    L += [f"vm_model_set(md, 'add initialized data', 'lambda', {fmt(p['lambda'])});",
          "vm_model_set(md, 'add initialized data', 'mu', 1);",
          "vm_model_set(md, 'add isotropic linearized elasticity brick', mim, 'u', 'lambda', 'mu');",
          f"vm_model_set(md, 'add initialized data', 'f', {f});",
          "vm_model_set(md, 'add source term brick', mim, 'u', 'f');",
          ]
    if p['bc'] == 'mult':
        L.append(f"vm_model_set(md, 'add normal Dirichlet condition with multipliers', mim, 'u', {p['degree']}, 1);")
    else:
        L.append(f"vm_model_set(md, 'add normal Dirichlet condition with penalization', {im}, 'u', {fmt(p['R'])}, 1);")
    return L


# ---------------------------------------------------------------- running and judging
def number(text):
    try:
        return float(text)
    except ValueError:
        return math.nan


def parse(out):
    """The values printed after each marker line."""
    values, lines = {}, out.splitlines()
    for i, line in enumerate(lines):
        t = line.strip()
        if t.startswith('"@') and t.endswith('"') and i + 1 < len(lines):
            values[t[2:-1]] = [number(x) for x in lines[i + 1].split()]
    return values


def split(a):
    c = 134217729.0 * a  # Veltkamp's split: a = hi + lo, each of 26 bits
    hi = c - (c - a)
    return hi, a - hi


def residual(jc, ir, v, b, x):
    """b - K x, each entry rounded once from its exact value (K in compressed columns,
    1-based): the products' rounding errors are kept by Dekker's product."""
    terms = [[bi] for bi in b]
    for col in range(len(jc) - 1):
        xc = x[col]
        xh, xl = split(xc)
        for e in range(int(jc[col]) - 1, int(jc[col + 1]) - 1):
            a = v[e]
            prod = a * xc
            ah, al = split(a)
            err = ((ah * xh - prod) + ah * xl + al * xh) + al * xl
            row = terms[int(ir[e]) - 1]
            row.append(-prod)
            row.append(-err)
    return [math.fsum(t) for t in terms]


def run_vmsh(vmsh, path, workdir, timeout):
    try:
        res = subprocess.run([vmsh, '--keep-going', path], cwd=workdir, capture_output=True,
                             text=True, timeout=timeout, errors='replace')
        return res.stdout, res.stderr, res.returncode
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors='replace') if isinstance(e.stdout, bytes) else (e.stdout or '')
        err = e.stderr.decode(errors='replace') if isinstance(e.stderr, bytes) else (e.stderr or '')
        return out, err, 'timeout'


def run_model(vmsh, workdir, keep, timeout, index, p):
    text, lines = script(p)
    path = os.path.join(workdir, f'model_{index}.vm')
    with open(path, 'w') as f:
        f.write(text)
    if keep:
        shutil.copy(path, os.path.join(keep, f'model_{index}.vm'))
    start = time.monotonic()
    out, err, status = run_vmsh(vmsh, path, workdir, timeout)
    seconds = time.monotonic() - start
    os.remove(path)
    values = parse(out)
    # SuperLU's answer refined by residuals formed exactly: the reference, and the size
    # of its corrections the measure of SuperLU's own error.
    ref_x, corrections, mult_corrections = None, [], []
    x = values.get('x')
    u = main_part(values, x)
    if values.get('ref', [-1])[0] >= 0 and u and all(k in values for k in ('jc', 'ir', 'v', 'b')) \
            and not no_answer(p):
        ref_x = x
        unorm = max(max(abs(t) for t in u), 1e-300)
        mnorm = max(max((abs(t) for t in other_part(values, x)), default=0.0), 1e-300)
        while len(corrections) < 6:
            r = residual(values['jc'], values['ir'], values['v'], values['b'], ref_x)
            cpath = os.path.join(workdir, f'model_{index}_correction.vm')
            with open(cpath, 'w') as f:
                f.write(correction_script(p, r))
            cout, _, _ = run_vmsh(vmsh, cpath, workdir, timeout)
            os.remove(cpath)
            d = parse(cout).get('d')
            if not d or len(d) != len(ref_x) or not all(math.isfinite(t) for t in d):
                corrections.append(math.inf)
                break
            ref_x = [a + c for a, c in zip(ref_x, d)]
            corrections.append(max(abs(t) for t in main_part(values, d)) / unorm)
            mult_corrections.append(max((abs(t) for t in other_part(values, d)), default=0.0) / mnorm)
            if corrections[-1] <= 1e-14:
                break
    values['ref_bound'] = error_bound(corrections)
    values['ref_trust'] = values['ref_bound'] <= 1e-8
    values['mult_bound'] = error_bound(mult_corrections) if mult_corrections else math.inf
    G = values.get('G')
    if exact_known(p) and G and values.get('b') and len(values['interval']) == 2 \
            and int(values['interval'][1]) == len(G):
        # The answer is G at the nodes, whatever SuperLU says: its rows repeat others.
        first = int(values['interval'][0]) - 1
        base = x if x and len(x) == len(values['b']) else [0.0] * len(values['b'])
        ref_x = base[:first] + list(G) + base[first + len(G):]
        corrections, values['ref_trust'] = [], True
        values['ref_bound'] = 2e-8 if p['repeat']['kind'] == 'near' else 1e-14
    ref_err = corrections[0] if corrections else None
    r = judge(p, values, ref_x, ref_err, err, status, lines)
    r['corrections'] = corrections
    r['seconds'] = seconds
    return r


def main_part(values, x):
    """The entries of the model's main variable 'u' in a vector of all its unknowns."""
    interval = values.get('interval', [])
    if not x or len(interval) != 2:
        return None
    first, count = int(interval[0]) - 1, int(interval[1])  # its first entry (from 1), its count
    return x[first:first + count] if 0 <= first and first + count <= len(x) else None


def other_part(values, x):
    """The entries of every variable but 'u' (the multipliers, in the families that have
    them) in a vector of all its unknowns."""
    interval = values.get('interval', [])
    if not x or len(interval) != 2:
        return []
    first, count = int(interval[0]) - 1, int(interval[1])
    return x[:first] + x[first + count:]


def no_answer(p):
    """Whether model p has no answer: no condition and no mass, or contradicting rows."""
    return p['family'] in NO_ANSWER or (p.get('repeat') or {}).get('kind') == 'inconsistent'


def exact_known(p):
    """Whether model p's answer is known exactly at the nodes: P1 Poisson on a uniform
    grid (the five- or seven-point stencil) with the answer G = x^2 + y^2 (+ z^2) held by
    consistent rows, or by rows 1e-8 apart."""
    return (p.get('repeat') or {}).get('kind') in ('consistent', 'twice', 'near')


def unique_multipliers(p):
    """Whether model p's multipliers are determined: not when its rows repeat others."""
    return not p.get('repeat')


def error_bound(corrections):
    """A bound of the refined answer's error from the sizes of its corrections: the last
    one bounds the error of the answer it corrected, and shrinks by their last ratio."""
    if not corrections or not all(math.isfinite(c) for c in corrections):
        return math.inf
    last = corrections[-1]
    if len(corrections) > 1 and corrections[-2] > 0:
        return last * min(1.0, last / corrections[-2])
    return last


def errors_of(err):
    """(line, message) of each error the shell reports: a toolbox message goes on over
    the lines that follow, up to the next report. The marks between solves are not errors."""
    found = []
    for text in err.splitlines():
        m = re.match(r'vmsh: line (\d+): (.*)$', text)
        if m:
            found.append([int(m.group(1)), m.group(2).strip()])
        elif found and text.strip() and not re.match(r'(Level \d+ Warning|logic_error|\w+ exception caught)', text):
            found[-1][1] += ' ' + text.strip()
    return [f for f in found if MARK not in f[1]]


def warnings_of(err):
    """The warnings printed during each road's solve, by the road's index: those after its
    mark and before the next one."""
    found, current = {}, None
    for text in err.splitlines():
        m = re.match(r'vmsh: line \d+: .*' + MARK + r' (\w+)', text)
        if m:
            current = int(m.group(1)) if m.group(1).isdigit() else None
        elif current is not None:
            w = re.match(r'Level \d+ Warning in [^:]*: (.*)$', text)
            if w:
                found.setdefault(current, []).append(w.group(1).strip())
    return {k: ' | '.join(v) for k, v in found.items()}


# A conv 0 is honest when its warning says what its measures read.
HONEST = re.compile(r'did not converge|residual|max_res|not a finite number')


def plain_residual(values, x):
    """|b - K x| / |b| (Euclidean norms), the residual formed exactly; None without the
    system or with an answer of the wrong size."""
    b = values.get('b')
    if not x or not b or len(x) != len(b) or not all(k in values for k in ('jc', 'ir', 'v')):
        return None
    if not all(math.isfinite(t) for t in x):
        return math.inf
    r = residual(values['jc'], values['ir'], values['v'], b, x)
    rn = math.sqrt(math.fsum(t * t for t in r))
    bn = math.sqrt(math.fsum(t * t for t in b))
    return rn / bn if bn > 0 else (0.0 if rn == 0 else math.inf)


def backward_error(values, x):
    """The componentwise backward error max_i |r_i| / (|K| |x| + |b|)_i of x, in units of
    eps: an answer at a few eps is as exact as double holds it, whatever its plain residual
    (the rounding of products of very different sizes); None without the system."""
    b = values.get('b')
    if not x or not b or len(x) != len(b) or not all(k in values for k in ('jc', 'ir', 'v')):
        return None
    if not all(math.isfinite(t) for t in x):
        return math.inf
    jc, ir, v = values['jc'], values['ir'], values['v']
    r = residual(jc, ir, v, b, x)
    scale = [abs(t) for t in b]
    for col in range(len(jc) - 1):
        for e in range(int(jc[col]) - 1, int(jc[col + 1]) - 1):
            scale[int(ir[e]) - 1] += abs(v[e] * x[col])
    worst = 0.0
    for ri, si in zip(r, scale):
        if ri != 0:
            worst = max(worst, abs(ri) / si if si > 0 else math.inf)
    return worst / 2.220446049250313e-16


def max_distance(a, ref):
    """max |a - ref| / max |ref|, infinite for a NaN or a size that differs."""
    if not ref or len(a) != len(ref):
        return math.inf
    norm = max(max(abs(t) for t in ref), 1e-300)
    d = max(abs(s - t) for s, t in zip(a, ref)) / norm
    return d if not math.isnan(d) else math.inf


def judge(p, values, ref_x, ref_err, err, status, lines):
    errors = {}
    for line, msg in errors_of(err):
        errors.setdefault(lines.get(line, -line), msg)
    warnings = warnings_of(err)
    crashed = status not in (0, 1)
    r = {'params': p, 'status': status, 'results': [], 'setup_error': None, 'ref_err': ref_err}
    setup = [msg for k, msg in errors.items() if k < 0]
    ref = values.get('ref')
    near = (p.get('repeat') or {}).get('kind') == 'near'
    if ref is None:
        r['ref'] = 'crash' if crashed else 'error'
        r['setup_error'] = setup[0] if setup else (err.strip().splitlines() or ['no output'])[-1]
        if (p.get('repeat') or {}).get('kind') == 'twice' and 'two conditions on the same dofs' in r['setup_error']:
            r['ref'] = 'refused twice'  # the second condition refused when it is added, as documented
    elif exact_known(p) and values.get('ref_trust') and ref_x is not None:
        r['ref'] = 'good'  # the exact answer judges every road, SuperLU's included
        r['ref_conv'] = ref[0]
        r['ref_msg'] = next(iter(setup), '')
    elif no_answer(p):  # no answer to compare with, whatever SuperLU does
        r['ref'] = 'refused' if ref[0] < 0 else 'answered singular'
        r['ref_msg'] = next(iter(setup), '')
    elif ref[0] < 0:
        r['ref_msg'] = next(iter(setup), '')
        if near:  # rows 1e-8 apart: copies or a contradiction, as the factorisation sees them
            r['ref'] = 'refused near copies'
        else:
            r['ref'] = 'refused beyond precision' if beyond_precision(p, r['ref_msg']) else 'refused regular'
    elif ref_x is None or not values.get('ref_trust'):
        r['ref'] = 'poor'
    else:
        r['ref'] = 'good'
        r['ref_conv'] = ref[0]
    uref = main_part(values, ref_x)
    mref = other_part(values, ref_x) if ref_x else []
    judge_mult = bool(mref) and unique_multipliers(p) and values.get('mult_bound', math.inf) <= 1e-8
    for k, s in enumerate(p['solves']):
        item = {'road': s['road'], 'max_res': s['max_res'], 'max_iter': s['max_iter'],
                'ref_bound': values.get('ref_bound', 0.0), 'mult_bound': values.get('mult_bound', 0.0)}
        got, x = values.get(f'road {k}'), values.get(f'x {k}')
        if got and len(got) == 2:
            item.update(it=got[0], conv=got[1], dist=math.inf)
            u = main_part(values, x)
            if uref and u:
                item['dist'] = max_distance(u, uref)
            if judge_mult and x:
                item['mdist'] = max_distance(other_part(values, x), mref)
            if got[1] == 1:  # the plain residual of every answer called converged
                item['plain'] = plain_residual(values, x)
                if item['plain'] is not None and not item['plain'] <= item['max_res']:
                    item['backward'] = backward_error(values, x)
        if k in errors:
            item['error'] = errors[k]
            # The condition given twice is refused as the documentation says; a value 1e-8
            # off a repeated row is at the share below which rows are copies, and either
            # verdict, answered or refused as inconsistent, is the documented one.
            kind = (p.get('repeat') or {}).get('kind')
            item['documented'] = (kind == 'twice' and 'two conditions on the same dofs' in errors[k]) or \
                (kind == 'near' and 'dependent and inconsistent' in errors[k])
        if k in warnings:
            item['warning'] = warnings[k]
        item['verdict'] = verdict(r['ref'], item, status)
        r['results'].append(item)
    return r


def beyond_precision(p, message):
    """Whether SuperLU's refusal of a regular model is sound. A penalty whose rows mix with
    the ordinary ones (a slip condition on a turned wall, or a penalty integrated below its
    degree, whose block is singular) makes the system's condition a few times the penalty
    itself. From 5e14 that nears 1/eps, and a few ulps of the penalty move u by 1e-4 to
    1e-3: the stored system does not determine its answer in double precision. 'Singular
    to working precision' is then SuperLU's own criterion (its condition estimate past
    1/eps), and the roads have no reference to be judged against."""
    mixed = (p['family'] == 'slip' and p.get('bc') == 'pen') or p.get('lowdeg')
    return bool(mixed) and p.get('R', 0) >= 5e14 and 'singular to working precision' in message


# The verdicts of a solve: the right ones, the honest ones, and the faults.
RIGHT = ('right', 'refused', 'honest conv 0', 'unjudged')
BAD = ('wrong success u', 'wrong success residual', 'error', 'may be singular', 'silent conv 0',
       'crash', 'timeout')
KINDS = ('right', 'honest conv 0', 'refused', 'multipliers off', 'u off, residuals met') + BAD + ('unjudged',)
# The references that judge nothing of u.
NO_REFERENCE = ('poor', 'refused regular', 'refused beyond precision', 'refused near copies')


def verdict(ref, item, status):
    """A solve's verdict. A conv 1 must meet max_res by the plain residual, and be within
    1000 max_res of the reference over u (its multipliers too, apart); a conv 0 must say
    why in a warning, and not call a regular model singular; a model without an answer
    must not be answered."""
    if 'conv' not in item:
        if status == 'timeout':
            return 'timeout'
        return 'crash' if status not in (0, 1) else 'unjudged'
    conv, dist, tol = item['conv'], item['dist'], item['max_res']
    warning = item.get('warning', '')
    if conv < 0 or 'error' in item:
        if ref in ('refused', 'answered singular') or item.get('documented'):
            return 'refused'
        return 'error' if ref == 'good' else 'unjudged'
    if conv == 0:
        if not HONEST.search(warning):
            return 'silent conv 0'
        if ref == 'good' and 'may be singular' in warning:
            return 'may be singular'
        return 'honest conv 0'
    if ref in ('refused', 'answered singular'):
        return 'wrong success u'
    plain = item.get('plain')
    # The plain residual counts above the rounding of the answer's products: a backward
    # error of a few eps meets it (the contract's exact statement).
    # The slack is the printing's and the summation's rounding only: no margin passes a miss.
    if plain is not None and not plain <= (1 + 1e-9) * tol and not item.get('backward', math.inf) <= 8 * (1 + 1e-9):
        return 'wrong success residual'
    bound = item.get('ref_bound', 0.0)  # a fault counted only beyond the reference's error
    if ref == 'good' and not dist - bound <= 1000 * tol:
        # Every residual met, u still off: a mode the right side barely excites, which no
        # residual reads (the field's limit, said in the README), counted apart.
        return 'u off, residuals met' if plain is not None and math.isfinite(dist) else 'wrong success u'
    if ref != 'good':
        return 'unjudged'
    mdist = item.get('mdist')
    if mdist is not None and not mdist - item.get('mult_bound', 0.0) <= 1000 * tol:
        return 'multipliers off'
    return 'right'


def report_model(index, r, quiet):
    p = r['params']
    if quiet:
        return
    ref = r['ref']
    extra = ''
    if r.get('ref_err') is not None:
        steps = ', '.join(f'{c:.1e}' for c in r.get('corrections', []))
        extra = f" (its error {r['ref_err']:.1e}: the corrections by exact residuals {steps})"
    if r.get('setup_error'):
        extra += f" ({r['setup_error']})"
    if r.get('ref_msg'):
        extra += f" ({r['ref_msg'][:160]})"
    print(f"model {index}: {describe(p)} ({r['seconds']:.1f} s)")
    print(f"  reference superlu: {ref}{extra}")
    for x in r['results']:
        print('  ' + solve_line(x))
    sys.stdout.flush()


def solve_line(x):
    iters = '' if x['max_iter'] is None else f" max_iter {x['max_iter']}"
    if 'conv' in x:
        line = (f"{x['road']:12s} max_res {x['max_res']:.1e}{iters}: conv {int(x['conv'])}"
                f" it {int(x['it'])} off {x['dist']:.2e}")
        if x.get('plain') is not None:
            line += f" plain {x['plain']:.2e}"
        if x.get('mdist') is not None:
            line += f" mult off {x['mdist']:.2e}"
    else:
        line = f"{x['road']:12s} max_res {x['max_res']:.1e}{iters}: no answer"
    if x.get('error'):
        line += f" ({x['error'][:160]})"
    elif x.get('warning') and x['verdict'] != 'right':
        line += f" [{x['warning'][:200]}]"
    if x['verdict'] not in ('right', 'honest conv 0', 'refused'):
        line += f"  <- {x['verdict'].upper()}"
    return line


def indices_option(ap, text, option):
    """The sorted indices of a 'K,K,...' option; ap.error on anything else."""
    try:
        indices = sorted({int(k) for k in text.split(',') if k.strip()})
    except ValueError:
        ap.error(f'{option} takes indices, not {text!r}')
    if not indices or indices[0] < 0:
        ap.error(f'{option} takes indices from 0')
    return indices


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split('\n\n', 1)[1])
    ap.add_argument('--seed', type=int, default=1, help='the seed (default 1)')
    ap.add_argument('--count', type=int, default=40, help='the number of models (default 40)')
    default_vmsh = os.path.join(ROOT, 'build', 'vmsh')
    if not os.access(default_vmsh, os.X_OK):
        default_vmsh = os.path.join(ROOT, 'scripts', 'vmsh')
    ap.add_argument('--vmsh', default=default_vmsh, help=f'the shell to run (default {default_vmsh})')
    ap.add_argument('--jobs', type=int, default=4, help='vmsh processes at once (default 4)')
    ap.add_argument('--roads', default=','.join(ROADS), help='the roads judged (default %(default)s)')
    ap.add_argument('--families', default=','.join(FAMILIES), help='the families drawn (default %(default)s)')
    ap.add_argument('--models', metavar='K,K,...',
                    help='run these models of the seed only (their indices, from 0), to see them again')
    ap.add_argument('--keep', metavar='DIR', help="write each model's script into DIR")
    ap.add_argument('--timeout', type=float, default=300, help="seconds one model's run may take (default 300)")
    ap.add_argument('--quiet', action='store_true', help='print the summary only')
    ap.add_argument('--max-faults', type=int, default=0, metavar='N',
                    help='pass with up to N faults on each road (default 0): a baseline for a tree known to'
                         ' have some, which a road refusing or wrongly answering every model still exceeds')
    ap.add_argument('--max-conv0', type=float, default=1.0, metavar='SHARE',
                    help='fail when a road leaves more than this share of its solves without an iteration'
                         ' limit, on models with a good reference, unanswered (conv 0 or an error; default 1)')
    a = ap.parse_args(argv)
    roads = [x.strip().lower() for x in a.roads.split(',') if x.strip()]
    families = [x.strip() for x in a.families.split(',') if x.strip()]
    unknown = [f for f in families if f not in FAMILIES]
    if unknown or not families:
        ap.error(f"unknown families {unknown}: choose among {', '.join(FAMILIES)}")
    if not roads:
        ap.error('no road given')
    if a.count < 0 or not 1 <= a.jobs <= 4 or a.timeout <= 0 or not 0 <= a.max_conv0 <= 1 or a.max_faults < 0:
        ap.error('--count must be at least 0, --jobs from 1 to 4, --timeout positive, --max-conv0 from 0 to 1')
    vmsh = os.path.abspath(a.vmsh)
    if not os.access(vmsh, os.X_OK):
        ap.error(f'no vmsh to run at {vmsh}')
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    indices = indices_option(ap, a.models, '--models') if a.models else range(a.count)
    models = {k: draw_model(a.seed, k, families, roads) for k in indices}
    work = tempfile.mkdtemp(prefix='vm_sweep_')
    results = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
            futures = {pool.submit(run_model, vmsh, work, a.keep, a.timeout, k, p): k
                       for k, p in models.items()}
            order, nxt = sorted(models), 0
            for fut in concurrent.futures.as_completed(futures):
                results[futures[fut]] = fut.result()
                while nxt < len(order) and order[nxt] in results:  # in the models' order
                    report_model(order[nxt], results[order[nxt]], a.quiet)
                    nxt += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return summary(a, vmsh, roads, results)


def summary(a, vmsh, roads, results):
    counts = {road: {v: 0 for v in KINDS} for road in roads}
    needless = {road: 0 for road in roads}  # honest conv 0 whose answer met max_res all the same
    unlimited = {road: [0, 0] for road in roads}  # conv 0 or errors, of solves without a limit
    refs = {}
    bad_lines = []
    worst = {}
    for k in sorted(results):
        r = results[k]
        family = r['params']['family']
        refs[r['ref']] = refs.get(r['ref'], 0) + 1
        if r['ref'] in ('crash', 'error', 'refused regular'):
            bad_lines.append(f"  model {k} [{family}] setup {r['ref']}: "
                             f"{describe(r['params'])} ({r.get('setup_error') or r.get('ref_msg', '')[:300]})")
        w = worst.setdefault(family, {'models': 0, 'dist': 0.0, 'plain': 0.0, 'mdist': 0.0})
        w['models'] += 1
        for x in r['results']:
            c = counts.setdefault(x['road'], {v: 0 for v in KINDS})
            c[x['verdict']] = c.get(x['verdict'], 0) + 1
            if x['verdict'] == 'honest conv 0' and r['ref'] == 'good' and x['dist'] + x['ref_bound'] <= x['max_res']:
                needless[x['road']] = needless.get(x['road'], 0) + 1
            if r['ref'] == 'good' and x['max_iter'] is None:
                u = unlimited.setdefault(x['road'], [0, 0])
                u[0] += 1
                u[1] += x['verdict'] not in ('right', 'multipliers off', 'u off, residuals met', 'wrong success u',
                                             'wrong success residual')
            if x.get('conv') == 1:  # the worst of the answers called converged, in max_res
                if r['ref'] == 'good' and math.isfinite(x['dist']):
                    w['dist'] = max(w['dist'], x['dist'] / x['max_res'])
                elif r['ref'] == 'good':
                    w['dist'] = math.inf
                if x.get('plain') is not None:
                    w['plain'] = max(w['plain'], x['plain'] / x['max_res'])
                if x.get('mdist') is not None:
                    w['mdist'] = max(w['mdist'], x['mdist'] / x['max_res'])
            if x['verdict'] in BAD or x['verdict'] in ('multipliers off', 'u off, residuals met'):
                bad_lines.append(f"  model {k} [{family}] {x['verdict']}: {solve_line(x)}; reference {r['ref']};"
                                 f" {describe(r['params'])}")
    print(f"sweep: seed {a.seed}, {len(results)} models, roads {','.join(roads)}, vmsh {vmsh}")
    slow = sorted(results, key=lambda k: -results[k]['seconds'])[:5]
    print('slowest runs: ' + ', '.join(f"model {k} {results[k]['seconds']:.1f} s" for k in slow))
    print('references: ' + ', '.join(f'{v} {n}' for v, n in sorted(refs.items())))
    heads = ['right', 'honest0', '(needless)', 'refused', 'mult off', 'u blind', 'ws u', 'ws resid', 'error',
             'may sing', 'silent0', 'crash', 'timeout', 'unjudged']
    print('by road:')
    print(f"  {'road':12s} " + ' '.join(f'{h:>10s}' for h in heads))
    for road in roads:
        c = counts[road]
        row = [c['right'], c['honest conv 0'], needless[road], c['refused'], c['multipliers off'],
               c['u off, residuals met'], c['wrong success u'], c['wrong success residual'], c['error'], c['may be singular'],
               c['silent conv 0'], c['crash'], c['timeout'], c['unjudged']]
        print(f"  {road:12s} " + ' '.join(f'{v:10d}' for v in row))
    print('by family (models; the worst of the answers called converged, in max_res: off over u,'
          ' plain residual, multipliers off):')
    for f, w in sorted(worst.items()):
        print(f"  {f:12s} {w['models']:4d}: u {w['dist']:9.3g}  plain {w['plain']:9.3g}  mult {w['mdist']:9.3g}")
    if bad_lines:
        print('faults (and multipliers off, u off with every residual met):')
        print('\n'.join(bad_lines))
    total = {v: sum(c.get(v, 0) for c in counts.values()) for v in KINDS}
    faults = sum(total[v] for v in BAD) + sum(refs.get(v, 0) for v in ('crash', 'error', 'refused regular'))
    shy = [road for road, (n, bad) in unlimited.items() if n and bad > a.max_conv0 * n]
    if shy:
        print('roads that did not answer, without an iteration limit, more than '
              f'{a.max_conv0:g} of the models with a good reference: '
              + ', '.join(f'{road} {unlimited[road][1]} of {unlimited[road][0]}' for road in shy))
    setup_faults = sum(refs.get(v, 0) for v in ('crash', 'error', 'refused regular'))
    over = [road for road in roads if sum(counts[road][v] for v in BAD) > a.max_faults]
    if a.max_faults and over:
        print(f'roads with more than {a.max_faults} faults: '
              + ', '.join(f'{road} {sum(counts[road][v] for v in BAD)}' for road in over))
    failed = bool(over or setup_faults > a.max_faults or shy)
    print(f"sweep verdict: {'FAIL' if failed else 'PASS'}"
          f"{f' (up to {a.max_faults} faults a road allowed)' if a.max_faults else ''}: faults {faults} (wrong successes "
          f"{total['wrong success u'] + total['wrong success residual']}, errors {total['error'] + refs.get('error', 0)}, "
          f"may be singular {total['may be singular']}, silent conv 0 {total['silent conv 0']}, crashes or timeouts "
          f"{total['crash'] + total['timeout'] + refs.get('crash', 0)}, refused regular models "
          f"{refs.get('refused regular', 0)}); honest conv 0 {total['honest conv 0']}, "
          f"multipliers off {total['multipliers off']}, u off with every residual met {total['u off, residuals met']}, "
          f"right {total['right']}")
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
