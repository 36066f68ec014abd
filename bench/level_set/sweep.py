#!/usr/bin/python3
"""Seeded random shapes cut from meshes by degree-2 level sets, their measures at degree 2
checked against closed forms.

  bench/level_set/sweep.py [--seed S] [--count N] [--families F,F,...] [--jobs J]
                           [--vmsh PATH | --tree DIR] [--out DIR] [--shapes K,K,...]
                           [--max-faults N] [--timeout T] [--quiet]

Families (one drawn per shape, its traits drawn too):
  disc       a disc of radius a quarter of the spacing to 0.45, some passing 1e-12 to
             1e-2 spacings from a mesh vertex
  ellipse    an ellipse of aspect 1 to 100, turned by any angle
  annulus    a disc less a smaller one, off its centre
  pair2      two crossing discs: each, their union and their intersection
  sphere     a sphere, as the disc
  ellipsoid  an ellipsoid of aspects 1 to 20, turned by any rotation
  cap        a sphere crossing a plane of mesh faces by 1e-4 to 1e-1 spacings ('regular
             simplices' only)
  pair3      two crossing spheres: each, their union and their intersection
2-D shapes lie in (0, 1)^2 on 'regular simplices' or 'triangles grid' of h = 1/4 to 1/32, or
on a gmsh mesh of lc 1/4 to 1/32 (some graded towards a corner); 3-D shapes in (0, 1)^3 on
'regular simplices' of h = 1/4 to 1/12 or gmsh meshes of lc 1/4 to 1/10. Each shape is cut
on the mesh as built and on the same mesh rebuilt by 'ptND' from its points and convexes in
another order, each convex's vertices in another order, and the level sets in the other
order. Shape K of a seed is the same whatever --count and --shapes (with the same
--families).

Each measure's relative error against its closed form (the ellipse's perimeter by the
arithmetic-geometric mean, the ellipsoid's area by Carlson's symmetric integrals) is judged
by the figure the README states for it: 2e-5 where the level set's smallest curvature radius
is at least the spacing (3e-5 for the volume of a sphere of radius below 2.5 spacings),
1e-3 where it is finer. The two orders of one shape must agree within 1e-10 of the measure.
A refusal ("does not converge ... edges of about X") is no fault by itself: the shape is cut
again on a gmsh mesh whose edges are X or below within a spacing of the point it names (up
to four rounds, one more point each), and that cut is judged at the spacing X. Faults:
  off        a measure beyond its figure, not refused
  order      the two orders disagree (a measure, or one refused and not the other)
  advice     a refusal that names a point already refined to its advice, or that names no
             point or no size (its advice cannot be followed)
  error      a command's error other than a refusal (or methods refusing a refused cut)
  crash      vmsh killed by a signal;  timeout: not ended within --timeout
Counted apart, no faults: a refusal whose advice would need more elements than a run here
holds ('too fine'), and one still naming new points after four rounds ('unresolved').
The exit status is 1 when there are more than --max-faults faults, 2 on bad options.
"""
import argparse
import concurrent.futures
import importlib.util
import json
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

_spec = importlib.util.spec_from_file_location('verdict_sweep', os.path.join(ROOT, 'bench', 'verdict', 'sweep.py'))
verdict_sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(verdict_sweep)
errors_of = verdict_sweep.errors_of
run_vmsh = verdict_sweep.run_vmsh
fmt = verdict_sweep.fmt
log_uniform = verdict_sweep.log_uniform

FAMILIES = ['disc', 'ellipse', 'annulus', 'pair2', 'sphere', 'ellipsoid', 'cap', 'pair3']
DIM = {'disc': 2, 'ellipse': 2, 'annulus': 2, 'pair2': 2, 'sphere': 3, 'ellipsoid': 3, 'cap': 3, 'pair3': 3}
FAULTS = ['off', 'order', 'advice', 'error', 'crash', 'timeout']
MARGIN = 0.02          # a shape stays this far inside the unit square (cube)
TOL_RESOLVED = 2e-5    # the README's figures at degree 2
TOL_SMALL_SPHERE = 3e-5
TOL_FINER = 1e-3
TOL_ORDER = 1e-10
# The most elements a rerun at the advised size may have: beyond, the advice is not followed.
BUDGET = {2: 400000, 3: 150000}
ROUNDS = 4

# ---------------------------------------------------------------------------------------
# Closed forms


def ellipse_perimeter(a, b):
    """The perimeter of an ellipse of semi-axes a, b: 2 pi (a^2 - sum 2^(n-1) c_n^2) / M(a, b),
    M the arithmetic-geometric mean, c_0^2 = a^2 - b^2 and c_n half the gap of step n."""
    x, y = max(a, b), min(a, b)
    s, w = 0.5 * (x * x - y * y), 0.5
    while x - y > 1e-15 * x:
        c = (x - y) / 2
        x, y = (x + y) / 2, math.sqrt(x * y)
        w *= 2
        s += w * c * c
    return 2 * math.pi * (max(a, b) ** 2 - s) / x


def _carlson_step(x, y, z):
    lam = math.sqrt(x * y) + math.sqrt(y * z) + math.sqrt(z * x)
    return lam, (x + lam) / 4, (y + lam) / 4, (z + lam) / 4


def carlson_rf(x, y, z):
    while True:
        mu = (x + y + z) / 3
        X, Y = (mu - x) / mu, (mu - y) / mu
        Z = -X - Y
        if max(abs(X), abs(Y), abs(Z)) < 1e-4:
            break
        _, x, y, z = _carlson_step(x, y, z)
    e2, e3 = X * Y - Z * Z, X * Y * Z
    return (1 + (e2 / 24 - 0.1 - 3 / 44 * e3) * e2 + e3 / 14) / math.sqrt(mu)


def carlson_rd(x, y, z):
    s, f = 0.0, 1.0
    while True:
        mu = (x + y + 3 * z) / 5
        X, Y, Z = (mu - x) / mu, (mu - y) / mu, (mu - z) / mu
        if max(abs(X), abs(Y), abs(Z)) < 1e-4:
            break
        lam, x2, y2, z2 = _carlson_step(x, y, z)
        s += f / (math.sqrt(z) * (z + lam))
        f /= 4
        x, y, z = x2, y2, z2
    ea, eb = X * Y, Z * Z
    ec, ed = ea - eb, ea - 6 * eb
    ee = ed + 2 * ec
    return 3 * s + f * (1 + ed * (-3 / 14 + 9 / 88 * ed - 9 / 52 * Z * ee) +
                        Z * (ee / 6 + Z * (-9 / 22 * ec + 3 / 26 * Z * ea))) / (mu * math.sqrt(mu))


def ellipsoid_area(a, b, c):
    """4 pi abc R_G(1/a^2, 1/b^2, 1/c^2); R_G by R_F and R_D with z the middle argument, where
    every term is positive."""
    x, z, y = sorted([1 / (a * a), 1 / (b * b), 1 / (c * c)])
    rg = 0.5 * (z * carlson_rf(x, y, z) - (x - z) * (y - z) / 3 * carlson_rd(x, y, z) + math.sqrt(x * y / z))
    return 4 * math.pi * a * b * c * rg


def lens(dim, r1, r2, d):
    """The intersection of two balls of radii r1, r2 at distance d (crossing): its measure and
    the measure of its boundary."""
    x1 = (d * d + r1 * r1 - r2 * r2) / (2 * d)   # from centre 1 to the plane of the crossing
    x2 = d - x1
    if dim == 2:
        a1, a2 = math.acos(max(-1.0, min(1.0, x1 / r1))), math.acos(max(-1.0, min(1.0, x2 / r2)))
        area = r1 * r1 * (a1 - math.sin(2 * a1) / 2) + r2 * r2 * (a2 - math.sin(2 * a2) / 2)
        return area, 2 * r1 * a1 + 2 * r2 * a2
    h1, h2 = r1 - x1, r2 - x2
    vol = math.pi * h1 * h1 * (3 * r1 - h1) / 3 + math.pi * h2 * h2 * (3 * r2 - h2) / 3
    return vol, 2 * math.pi * (r1 * h1 + r2 * h2)


def ball(dim, r):
    if dim == 2:
        return math.pi * r * r, 2 * math.pi * r
    return 4 / 3 * math.pi * r ** 3, 4 * math.pi * r * r


# ---------------------------------------------------------------------------------------
# Drawing the shapes


def rotation3(rng):
    """A uniformly drawn rotation, from a unit quaternion."""
    q = [rng.gauss(0, 1) for _ in range(4)]
    n = math.sqrt(sum(t * t for t in q))
    w, x, y, z = (t / n for t in q)
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def centre_for(rng, extents):
    """A centre keeping a box of these half-extents inside the unit square (cube)."""
    return [rng.uniform(MARGIN + e, 1 - MARGIN - e) for e in extents]


def draw_mesh(rng, dim, family):
    if family == 'cap':
        kind = 'regular simplices'
    elif dim == 2:
        kind = rng.choice(['regular simplices', 'triangles grid', 'gmsh'])
    else:
        kind = rng.choice(['regular simplices', 'gmsh'])
    if kind == 'gmsh':
        n = rng.uniform(4, 32) if dim == 2 else rng.uniform(4, 10)
        return {'kind': kind, 'h': 1 / n, 'graded': rng.random() < 0.3}
    n = rng.choice([4, 6, 8, 12, 16, 24, 32] if dim == 2 else [4, 6, 8, 10, 12])
    return {'kind': kind, 'n': n, 'h': 1 / n}


def draw_radius(rng, h, rmax):
    return log_uniform(rng, min(0.25 * h, rmax / 2), rmax)


def draw_shape(seed, index, families):
    """Shape `index` of `seed`: a dict of plain values (JSON-able)."""
    rng = random.Random(f'level-set sweep {seed} {index}')
    family = families[rng.randrange(len(families))]
    dim = DIM[family]
    mesh = draw_mesh(rng, dim, family)
    h = mesh['h']
    p = {'index': index, 'family': family, 'dim': dim, 'mesh': mesh}
    # The other order: affine maps of the point and convex numbers, a vertex order per convex.
    p['perm'] = {'points': [rng.choice(PRIMES), rng.randrange(1000)],
                 'convexes': [rng.choice(PRIMES), rng.randrange(1000)],
                 'vertices': [rng.randrange(1, 10007), rng.randrange(1000)]}
    if family in ('disc', 'sphere'):
        r = draw_radius(rng, h, 0.45)
        p['balls'] = [{'c': centre_for(rng, [r] * dim), 'r': r}]
        if rng.random() < 0.3:  # passing near a mesh vertex, found once the mesh is made
            p['near'] = {'dir': [rng.gauss(0, 1) for _ in range(dim)],
                         'delta': h * log_uniform(rng, 1e-12, 1e-2) * rng.choice([-1, 1])}
    elif family == 'cap':
        n = mesh['n']
        r = log_uniform(rng, h, 0.4)
        k, t = rng.randrange(3), h * log_uniform(rng, 1e-4, 1e-1)
        sign = rng.choice([-1, 1])  # the cap past the plane upwards or downwards

        def planes(r):
            if sign > 0:
                return math.ceil((MARGIN + 2 * r - t) * n), math.floor((1 - MARGIN - t) * n)
            return math.ceil((MARGIN + t) * n), math.floor((1 - MARGIN - 2 * r + t) * n)
        while planes(r)[1] < planes(r)[0]:
            r /= 2
        plane = rng.randint(*planes(r)) / n
        c = centre_for(rng, [r] * 3)
        c[k] = plane - r + t if sign > 0 else plane + r - t
        p['balls'] = [{'c': c, 'r': r}]
        p['cap'] = {'axis': k, 'plane': plane, 'thickness': t, 'sign': sign}
    elif family == 'ellipse':
        aspect = log_uniform(rng, 1, 100)
        a = rng.uniform(0.05, 0.45)
        b, th = a / aspect, rng.uniform(0, math.pi)
        R = [[math.cos(th), math.sin(th)], [-math.sin(th), math.cos(th)]]
        p['ellipsoid'] = {'axes': [a, b], 'R': R, 'c': centre_for(rng, extents(R, [a, b]))}
    elif family == 'ellipsoid':
        a = rng.uniform(0.1, 0.45)
        axes = [a, a / log_uniform(rng, 1, 20), a / log_uniform(rng, 1, 20)]
        R = rotation3(rng)
        p['ellipsoid'] = {'axes': axes, 'R': R, 'c': centre_for(rng, extents(R, axes))}
    elif family == 'annulus':
        R = rng.uniform(max(0.1, 2 * h), 0.45) if 2 * h < 0.45 else 0.45
        r = log_uniform(rng, min(0.25 * h, R / 4), 0.8 * R)
        c = centre_for(rng, [R, R])
        off = rng.uniform(0, 0.9 * (R - r))
        phi = rng.uniform(0, 2 * math.pi)
        p['balls'] = [{'c': c, 'r': R}, {'c': [c[0] + off * math.cos(phi), c[1] + off * math.sin(phi)], 'r': r}]
    else:  # the pairs
        r1 = log_uniform(rng, min(0.5 * h, 0.1), 0.3)
        r2 = log_uniform(rng, min(0.5 * h, 0.1), 0.3)
        lo, hi = abs(r1 - r2), r1 + r2
        d = rng.uniform(lo + 0.1 * (hi - lo), hi - 0.1 * (hi - lo))
        u = [rng.gauss(0, 1) for _ in range(dim)]
        un = math.sqrt(sum(t * t for t in u))
        u = [t / un for t in u]
        # Both balls in the box: the pair's centre kept away from the walls by its reach.
        reach = [max(abs(u[i]) * d / 2 + r1, abs(u[i]) * d / 2 + r2) for i in range(dim)]
        reach = [min(t, 0.5 - MARGIN) for t in reach]
        m = centre_for(rng, reach)
        c1 = [m[i] - u[i] * d / 2 for i in range(dim)]
        c2 = [m[i] + u[i] * d / 2 for i in range(dim)]
        p['balls'] = [{'c': c1, 'r': r1}, {'c': c2, 'r': r2}]
        p['d'] = d
    return p


def extents(R, axes):
    """Half-extents of an ellipsoid u = R (x - c), sum (u_j / a_j)^2 <= 1, along each x_i."""
    return [math.sqrt(sum(R[j][i] ** 2 * axes[j] ** 2 for j in range(len(axes)))) for i in range(len(axes))]


def _primes(lo, count):
    out, k = [], lo
    while len(out) < count:
        if all(k % q for q in range(2, int(k ** 0.5) + 1)):
            out.append(k)
        k += 1
    return out


# Above any mesh's number of points or convexes: k -> a k + b (mod N) is a permutation.
PRIMES = _primes(10 ** 7, 8)


def fits(p):
    """Every ball of the shape inside the box (the pairs' and near-vertex draws may leave it)."""
    for b in p.get('balls', []):
        if any(not (MARGIN / 2 <= x - b['r'] and x + b['r'] <= 1 - MARGIN / 2) for x in b['c']):
            return False
    return True


def settle_near(p, nodes):
    """A shape passing near a vertex: its radius made the distance from its centre to the mesh
    vertex nearest to where its direction leaves it, plus delta. False when no vertex fits."""
    b = p['balls'][0]
    u = p['near']['dir']
    un = math.sqrt(sum(t * t for t in u))
    target = [b['c'][i] + b['r'] * u[i] / un for i in range(p['dim'])]
    v = min(nodes, key=lambda q: sum((q[i] - target[i]) ** 2 for i in range(p['dim'])))
    r = math.sqrt(sum((v[i] - b['c'][i]) ** 2 for i in range(p['dim']))) + p['near']['delta']
    old = b['r']
    b['r'] = r
    if r < 0.2 * p['mesh']['h'] or not fits(p):
        b['r'] = old
        return False
    p['near']['vertex'] = list(v)
    return True


# ---------------------------------------------------------------------------------------
# What is measured, and against what


def level_sets(p):
    """The level sets' formulas, negative inside, in the shape's own order."""
    names = ['x', 'y', 'z'][:p['dim']]
    if 'ellipsoid' in p:
        e = p['ellipsoid']
        terms = []
        for j, a in enumerate(e['axes']):
            u = '+'.join(f"({fmt(e['R'][j][i])})*({v}-({fmt(e['c'][i])}))" for i, v in enumerate(names))
            terms.append(f"(({u})/{fmt(a)})^2")
        return ['+'.join(terms) + '-1']
    return ['+'.join(f"({v}-({fmt(b['c'][i])}))^2" for i, v in enumerate(names)) + f"-({fmt(b['r'])})^2"
            for b in p['balls']]


def measures(p):
    """(name, region with {0}, {1} for the level sets, exact value, smallest curvature radius
    of what is measured, whether it is a volume of one small-sphere-like ball)."""
    dim, fam = p['dim'], p['family']
    if 'ellipsoid' in p:
        ax = p['ellipsoid']['axes']
        rho = min(ax) ** 2 / max(ax)
        if dim == 2:
            exact = (math.pi * ax[0] * ax[1], ellipse_perimeter(*ax))
        else:
            exact = (4 / 3 * math.pi * ax[0] * ax[1] * ax[2], ellipsoid_area(*ax))
        return [('inside', 'inside({0})', exact[0], rho, False), ('boundary', 'boundary({0})', exact[1], rho, False)]
    balls = p['balls']
    if fam == 'annulus':
        (V1, S1), (V2, S2) = ball(2, balls[0]['r']), ball(2, balls[1]['r'])
        r = balls[1]['r']
        return [('inside', 'inside({0}-{1})', V1 - V2, r, False), ('boundary', 'boundary({0}-{1})', S1 + S2, r, False)]
    if len(balls) == 1:
        r = balls[0]['r']
        V, S = ball(dim, r)
        return [('inside', 'inside({0})', V, r, dim == 3), ('boundary', 'boundary({0})', S, r, False)]
    r1, r2, d = balls[0]['r'], balls[1]['r'], p['d']
    (V1, S1), (V2, S2) = ball(dim, r1), ball(dim, r2)
    LV, LS = lens(dim, r1, r2, d)
    w = min(r1, r2, r1 + r2 - d, d + min(r1, r2) - max(r1, r2))  # the thinnest part of a sliver
    return [('inside a', 'inside({0})', V1, r1, dim == 3), ('boundary a', 'boundary({0})', S1, r1, False),
            ('inside b', 'inside({1})', V2, r2, dim == 3), ('boundary b', 'boundary({1})', S2, r2, False),
            ('union', 'inside({0}+{1})', V1 + V2 - LV, w, False),
            ('union boundary', 'boundary({0}+{1})', S1 + S2 - LS, w, False),
            ('intersection', 'inside({0}*{1})', LV, w, False),
            ('intersection boundary', 'boundary({0}*{1})', LS, w, False)]


def tolerance(rho, spacing, small_ball_volume):
    """The README's figure for a measure at degree 2, from the curvature radius against the
    spacing."""
    if rho >= spacing:
        return TOL_SMALL_SPHERE if small_ball_volume and rho < 2.5 * spacing else TOL_RESOLVED
    return TOL_FINER


# ---------------------------------------------------------------------------------------
# Meshes and scripts


def gmsh_geo(dim, h, graded=False, refine=()):
    """A .geo of the unit square (cube) at lc h; `refine` lists (point, size): edges of that
    size or below within h of the point, growing back to h away from it."""
    L = ['SetFactory("OpenCASCADE");',
         'Rectangle(1) = {0, 0, 0, 1, 1};' if dim == 2 else 'Box(1) = {0, 0, 0, 1, 1, 1};',
         f"MeshSize{{ PointsOf{{ {'Surface' if dim == 2 else 'Volume'}{{1}}; }} }} = {fmt(h)};"]
    if graded:
        L.append(f'MeshSize{{1}} = {fmt(h / 3)};')
    if refine:
        fields = []
        for k, (pt, size) in enumerate(refine):
            dist = '+'.join(f'({v}-({fmt(pt[i])}))^2' for i, v in enumerate('xyz'[:dim]))
            L.append(f'Field[{k + 1}] = MathEval; Field[{k + 1}].F = '
                     f'"{fmt(size)} + 0.5*Max(0, Sqrt({dist}) - {fmt(h)})";')
            fields.append(k + 1)
        n = len(fields) + 1
        L.append(f'Field[{n}] = MathEval; Field[{n}].F = "{fmt(h)}";')
        L.append(f'Field[{n + 1}] = Min; Field[{n + 1}].FieldsList = {{{", ".join(map(str, fields + [n]))}}};')
        L.append(f'Background Field = {n + 1};')
        L.append('Mesh.MeshSizeExtendFromBoundary = 0; Mesh.MeshSizeFromPoints = 0; Mesh.MeshSizeFromCurvature = 0;')
    return '\n'.join(L) + '\n'


def rerun_elements(dim, h, refine):
    """About how many elements a refined gmsh mesh has."""
    per = 2.3 if dim == 2 else 6.0
    ball_measure = math.pi * h * h if dim == 2 else 4 / 3 * math.pi * h ** 3
    return per / h ** dim + sum(per * ball_measure / s ** dim for _, s in refine)


def gmsh_mesh(workdir, dim, h, graded=False, refine=(), timeout=300):
    """Runs gmsh in workdir; the mesh file's name and its nodes, or an error text."""
    geo, msh = os.path.join(workdir, 'mesh.geo'), os.path.join(workdir, 'mesh.msh')
    with open(geo, 'w') as f:
        f.write(gmsh_geo(dim, h, graded, refine))
    try:
        res = subprocess.run(['gmsh', geo, f'-{dim}', '-format', 'msh2', '-o', msh], cwd=workdir,
                             capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, 'gmsh timed out'
    if res.returncode != 0 or not os.path.exists(msh):
        return None, None, 'gmsh failed: ' + (res.stderr or res.stdout)[-300:]
    return msh, read_msh_nodes(msh), None


def read_msh_nodes(path):
    with open(path) as f:
        lines = f.read().split('\n')
    i = lines.index('$Nodes')
    n = int(lines[i + 1])
    return [tuple(float(t) for t in lines[i + 2 + k].split()[1:]) for k in range(n)]


def grid_nodes(dim, n):
    r = [k / n for k in range(n + 1)]
    if dim == 2:
        return [(x, y) for x in r for y in r]
    return [(x, y, z) for x in r for y in r for z in r]


def mesh_lines(p, msh):
    m = p['mesh']
    if m['kind'] == 'gmsh':
        return [f"m0 = vm_mesh('import', 'gmsh', '{msh}');"]
    axes = ', '.join([f"(0:{m['n']})/{m['n']}"] * p['dim'])
    return [f"m0 = vm_mesh('{m['kind']}', {axes});"]


def permuted_lines(p):
    """m_p: m0 rebuilt by 'ptND', its points and convexes renumbered by affine maps and each
    convex's vertices in one of the (d+1)! orders."""
    import itertools
    d1 = p['dim'] + 1
    orders = list(itertools.permutations(range(d1)))
    F = len(orders)
    (a1, b1), (a2, b2), (a3, b3) = p['perm']['points'], p['perm']['convexes'], p['perm']['vertices']
    L = ["P = vm_mesh_get(m0, 'pts');", "T = vm_mesh_get(m0, 'pid from cvid');",
         "N = size(P, 2);", "C = vm_mesh_get(m0, 'nbcvs');",
         f"k = 0:N-1;  pp = k*{a1} + {b1} - N*floor((k*{a1} + {b1})/N) + 1;",
         "inv = zeros(1, N);  inv(pp) = 1:N;",
         f"c = 0:C-1;  pc = c*{a2} + {b2} - C*floor((c*{a2} + {b2})/C);",
         f"q = c*{a3} + {b3} - {F}*floor((c*{a3} + {b3})/{F}) + 1;",
         f"idx = zeros(1, {d1}*C);"]
    for j in range(d1):
        L.append(f"S = [{' '.join(str(o[j]) for o in orders)}];  idx(c*{d1} + {j + 1}) = pc*{d1} + S(q) + 1;")
    L += [f"T2 = zeros({d1}, C);  T2(1:{d1}*C) = inv(T(idx));", "m_p = vm_mesh('ptND', P(:, pp), T2);"]
    return L


def variant_lines(p, v, mesh, order, lines):
    """The cut of the shape on `mesh` with its level sets added in `order`; records in `lines`
    the script line of each command that may fail (1-based)."""
    L = []

    def add(text, what):
        L.append(text)
        lines[len(L)] = (v, what)
    formulas = level_sets(p)
    for k, i in enumerate(order):
        add(f"ls_{v}{k} = vm_levelset({mesh}, 2, '{formulas[i]}');", 'levelset')
    add(f"c_{v} = vm_mesh_levelset({mesh});", 'levelset')
    for k in range(len(order)):
        add(f"vm_mesh_levelset_set(c_{v}, 'add', ls_{v}{k});", 'levelset')
    add(f"vm_mesh_levelset_set(c_{v}, 'adapt');", 'adapt')
    letter = {i: 'abcdefgh'[k] for k, i in enumerate(order)}
    for j, (name, where, *_rest) in enumerate(measures(p)):
        region = where.format(*[letter[i] for i in range(len(order))])
        add(f"mim_{v}{j} = vm_mesh_im('levelset', c_{v}, '{region}', im);", ('method', name))
        add(f"val_{v}{j} = vm_asm('volumic', 'V()+=comp()', mim_{v}{j});", ('measure', name))
        add(f"disp('@{v} {j}');  disp(val_{v}{j});", ('show', name))
    return L


def script(p, msh, variants):
    """The whole script and, by line, what each line does. variants: 'b' (as built), 'p'
    (the other order)."""
    im = 'IM_TRIANGLE(6)' if p['dim'] == 2 else 'IM_TETRAHEDRON(6)'
    L = mesh_lines(p, msh) + [f"im = vm_integ('{im}');", "disp('@cvs');  disp(vm_mesh_get(m0, 'nbcvs'));"]
    lines = {k + 1: ('mesh', 'mesh') for k in range(len(L))}
    n = len(p.get('balls', [None]))
    for v in variants:
        if v == 'p':
            P = permuted_lines(p)
            lines.update({len(L) + k + 1: ('p', 'permute') for k in range(len(P))})
            L += P
        sub = {}
        V = variant_lines(p, v, 'm0' if v == 'b' else 'm_p', list(range(n)) if v == 'b' else list(range(n))[::-1],
                          sub)
        lines.update({len(L) + k: w for k, w in sub.items()})
        L += V
    return '\n'.join(L) + '\n', lines


# ---------------------------------------------------------------------------------------
# Running and judging

REFUSAL = re.compile(r'does not converge')
ADVICE = re.compile(r'near \(([^)]*)\).*?edges of about ([0-9.eE+-]+) or below')


def parse(out):
    """The values printed after each marker line."""
    values, lines = {}, out.splitlines()
    for i, line in enumerate(lines):
        t = line.strip()
        if t.startswith('"@') and t.endswith('"') and i + 1 < len(lines) and not lines[i + 1].strip().startswith('"'):
            try:
                values[t[2:-1]] = float(lines[i + 1].split()[0])
            except (ValueError, IndexError):
                pass
    return values


def read_run(p, out, err, status, lines, variants):
    """Per variant: {'refused': advice or None, 'values': {measure: value}, 'errors': [...]}."""
    values = parse(out)
    runs = {v: {'refused': None, 'values': {}, 'errors': []} for v in variants}
    other = []
    for line, msg in errors_of(err):
        where = lines.get(line)
        if where is None or where[0] not in runs:
            other.append(f'line {line}: {msg}')
            continue
        r = runs[where[0]]
        if where[1] == 'adapt' and REFUSAL.search(msg):
            m = ADVICE.search(msg)
            r['refused'] = {'message': msg[-400:]}
            if m:
                r['refused'].update(point=[float(t) for t in m.group(1).split(',')], size=float(m.group(2)))
        elif r['refused'] and isinstance(where[1], tuple):
            # After a refusal the methods refuse the cut by name, and nothing is measured.
            if where[1][0] == 'method' and 'not adapted' not in msg:
                r['errors'].append(f'line {line}: {msg}')
        else:
            r['errors'].append(f'line {line}: {msg}')
    for v in variants:
        for j, (name, *_rest) in enumerate(measures(p)):
            if f'{v} {j}' in values:
                runs[v]['values'][name] = values[f'{v} {j}']
    runs[variants[0]]['errors'] += other
    return runs, values.get('cvs')


def judge_values(p, got, spacing):
    """Each measure's relative error and its figure; the faults among them."""
    rows, faults = [], []
    for name, _where, exact, rho, small in measures(p):
        tol = tolerance(rho, spacing, small)
        v = got.get(name)
        err = math.inf if v is None or not math.isfinite(v) else (v - exact) / exact
        rows.append({'measure': name, 'value': v, 'exact': exact, 'error': err, 'tol': tol, 'rho': rho})
        if v is not None and not abs(err) <= tol:
            faults.append(('off', f'{name} {v!r} against {exact!r}: {err:.3g} (figure {tol:g}, curvature radius '
                                  f'{rho:.3g}, spacing {spacing:.3g})'))
    return rows, faults


def judge(p, runs, status):
    """The shape's verdict from its runs: faults, and notes."""
    if status == 'timeout':
        return [('timeout', 'no answer within the time given')]
    if isinstance(status, int) and status < 0:
        return [('crash', f'vmsh killed by signal {-status}')]
    faults = []
    for v, r in runs.items():
        faults += [('error', f'{v}: {e}') for e in r['errors']]
        missing = [name for name, *_ in measures(p) if name not in r['values']]
        if not r['refused'] and missing and not r['errors']:
            faults.append(('error', f'{v}: no value for {", ".join(missing)}'))
    b, q = runs.get('b'), runs.get('p')
    if b and q:
        if bool(b['refused']) != bool(q['refused']):
            faults.append(('order', f"refused {'as built' if b['refused'] else 'in the other order'} only"))
        for name, *_ in measures(p):
            x, y = b['values'].get(name), q['values'].get(name)
            if x is not None and y is not None and not abs(x - y) <= TOL_ORDER * abs(x):
                faults.append(('order', f'{name}: {x!r} as built, {y!r} in the other order ({(y - x) / x:.3g})'))
    return faults


def work_shape(a, vmsh, root, index, p):
    """Cuts shape p, both orders, then follows any refusal's advice; its record."""
    work = os.path.join(root, f'shape_{index}')
    os.makedirs(work, exist_ok=True)
    start = time.monotonic()
    rec = {'index': index, 'params': p, 'faults': [], 'notes': [], 'rows': [], 'reruns': []}
    dim, m = p['dim'], p['mesh']
    msh = None
    if m['kind'] == 'gmsh':
        msh, nodes, e = gmsh_mesh(work, dim, m['h'], m.get('graded', False), timeout=a.timeout)
        if e:
            rec['faults'].append(('error', e))
    else:
        nodes = grid_nodes(dim, m['n'])
    if not rec['faults'] and 'near' in p and not settle_near(p, nodes):
        rec['notes'].append('no vertex to pass near: drawn as it was')
        p.pop('near')
    if not rec['faults']:
        text, lines = script(p, msh and os.path.basename(msh), ['b', 'p'])
        path = os.path.join(work, 'shape.vm')
        with open(path, 'w') as f:
            f.write(text)
        out, err, status = run_vmsh(vmsh, path, work, a.timeout)
        runs, cvs = read_run(p, out, err, status, lines, ['b', 'p'])
        rec['cvs'] = cvs
        rec['faults'] += judge(p, runs, status)
        if status not in ('timeout',) and not (isinstance(status, int) and status < 0):
            for v in ('b', 'p'):
                if not runs[v]['refused']:
                    rows, off = judge_values(p, runs[v]['values'], m['h'])
                    rec['rows'] += [dict(r, variant=v) for r in rows]
                    rec['faults'] += [(k, f'{v}: {t}') for k, t in off]
            refusal = runs['b']['refused'] or runs['p']['refused']
            if refusal:
                rec['refused'] = refusal
                follow_advice(a, vmsh, work, p, refusal, rec)
    rec['seconds'] = time.monotonic() - start
    if not rec['faults'] and not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    return rec


def follow_advice(a, vmsh, work, p, refusal, rec):
    """Cuts the shape again on gmsh meshes refined where each refusal says, at the size it
    names; a refusal at a point already refined is a fault."""
    dim, h = p['dim'], p['mesh']['h']
    refine = []
    for _ in range(ROUNDS):
        if 'size' not in refusal:  # no point named: 'there' cannot be found, the advice not followed
            rec['faults'].append(('advice', 'a refusal naming no point, or no edge size: ' + refusal['message']))
            return
        pt, size = refusal['point'], refusal['size']
        for q, s in refine:
            if math.dist(q, pt) < h / 2 and size >= s / 2:
                rec['faults'].append(('advice', f'refused again near {pt} after edges of {s:g} there: '
                                                + refusal['message']))
                return
        refine.append((pt, size))
        if rerun_elements(dim, h, refine) > BUDGET[dim]:
            rec['notes'].append(f'too fine: edges of {size:g} near {pt} need about '
                                f'{rerun_elements(dim, h, refine):.3g} elements')
            rec['too fine'] = True
            return
        msh, _nodes, e = gmsh_mesh(work, dim, h, False, refine, a.timeout)
        if e:
            rec['faults'].append(('error', 'rerun: ' + e))
            return
        q = dict(p, mesh={'kind': 'gmsh', 'h': h})
        text, lines = script(q, os.path.basename(msh), ['b'])
        path = os.path.join(work, f'rerun_{len(refine)}.vm')
        with open(path, 'w') as f:
            f.write(text)
        out, err, status = run_vmsh(vmsh, path, work, a.timeout)
        runs, cvs = read_run(q, out, err, status, lines, ['b'])
        faults = judge(q, runs, status)
        rerun = {'refine': [[list(x), s] for x, s in refine], 'cvs': cvs, 'refused': bool(runs['b']['refused'])}
        rec['reruns'].append(rerun)
        rec['faults'] += [(k, 'rerun: ' + t) for k, t in faults]
        if faults:
            return
        if not runs['b']['refused']:
            rows, off = judge_values(q, runs['b']['values'], min(s for _, s in refine))
            rerun['rows'] = rows
            rec['faults'] += [(k, f'rerun at edges {size:g}: {t}') for k, t in off]
            return
        refusal = runs['b']['refused']
    rec['notes'].append(f'unresolved: still refused after {ROUNDS} rounds of advice')
    rec['unresolved'] = True


# ---------------------------------------------------------------------------------------
# Reporting


def describe(p):
    m = p['mesh']
    mesh = f"{m['kind']} h 1/{m['n']}" if 'n' in m else f"gmsh lc {m['h']:.4g}{' graded' if m.get('graded') else ''}"
    g = lambda x: f'{x:.6g}'  # noqa: E731
    if 'ellipsoid' in p:
        e = p['ellipsoid']
        shape = f"axes ({', '.join(map(g, e['axes']))}) centre ({', '.join(map(g, e['c']))})"
        shape += f" R {[[round(t, 6) for t in row] for row in e['R']]}"
    else:
        shape = '; '.join(f"r {g(b['r'])} centre ({', '.join(map(g, b['c']))})" for b in p['balls'])
    if 'near' in p:
        shape += f" passing {p['near']['delta']:.3g} from vertex ({', '.join(map(g, p['near']['vertex']))})"
    if 'cap' in p:
        c = p['cap']
        shape += f" cap {c['thickness']:.3g} past {'xyz'[c['axis']]} = {g(c['plane'])}"
    return f'{mesh}: {shape}'


def worst_row(rec):
    rows = [r for r in rec['rows'] if math.isfinite(r['error'])]
    for rr in rec['reruns']:
        rows += [r for r in rr.get('rows', []) if math.isfinite(r['error'])]
    return max(rows, key=lambda r: abs(r['error']) / r['tol'], default=None)


def report_line(rec):
    p = rec['params']
    w = worst_row(rec)
    kinds = sorted({k for k, _ in rec['faults']})
    state = ('FAULT ' + ','.join(kinds)) if kinds else ('refused, advice followed' if rec.get('refused') else 'ok')
    if rec.get('too fine'):
        state += ' (too fine)'
    if rec.get('unresolved'):
        state += ' (unresolved)'
    errs = ' '.join(f"{r['measure'].replace(' ', '_')}={r['error']:+.2e}" for r in rec['rows'] if r['variant'] == 'b')
    worst = f" worst {w['error']:+.2e}/{w['tol']:g}" if w else ''
    return (f"shape {rec['index']:4d} [{p['family']}] {state}: {describe(p)}; cvs {rec.get('cvs')}; {errs}{worst};"
            f" {rec['seconds']:.1f} s")


def summary(a, vmsh, records):
    fams = {}
    fault_lines = []
    for rec in sorted(records, key=lambda r: r['index']):
        f = fams.setdefault(rec['params']['family'], dict({k: 0 for k in FAULTS}, shapes=0, ok=0, refused=0,
                                                         too_fine=0, unresolved=0, worst=None, seconds=0.0))
        f['shapes'] += 1
        f['seconds'] = max(f['seconds'], rec['seconds'])
        kinds = {k for k, _ in rec['faults']}
        for k in kinds:
            f[k] += 1
        f['ok'] += not kinds
        f['refused'] += bool(rec.get('refused'))
        f['too_fine'] += bool(rec.get('too fine'))
        f['unresolved'] += bool(rec.get('unresolved'))
        w = worst_row(rec)
        if w and (f['worst'] is None or abs(w['error']) > abs(f['worst'][0])):
            f['worst'] = (w['error'], w['measure'], rec['index'])
        for k, t in rec['faults']:
            fault_lines.append(f"  shape {rec['index']} [{rec['params']['family']}] {k}: {t}; "
                               f"{describe(rec['params'])}")
    out = [f'level-set sweep: seed {a.seed}, {len(records)} shapes, vmsh {vmsh}']
    heads = ['shapes', 'ok', 'refused', 'too_fine', 'unresolved'] + FAULTS
    out.append(f"  {'family':10s} " + ' '.join(f'{h:>10s}' for h in heads) + '  worst error (measure, shape); slowest')
    for name in FAMILIES:
        if name in fams:
            f = fams[name]
            w = f['worst']
            ws = f'{w[0]:+.3e} ({w[1]}, {w[2]})' if w else '-'
            out.append(f'  {name:10s} ' + ' '.join(f'{f[h]:10d}' for h in heads) + f"  {ws}; {f['seconds']:.1f} s")
    total = sum(1 for r in records if r['faults'])
    if fault_lines:
        out.append('faults:')
        out += fault_lines
    # A known fault is named, not counted: the run fails when another shape faults, and when
    # a known one no longer does (the list is then stale and must be shortened).
    known = a.known_indices
    faulty = {r['index'] for r in records if r['faults']}
    ran = {r['index'] for r in records}
    mended = sorted((known & ran) - faulty)
    total = len(faulty - known)
    failed = total > a.max_faults or bool(mended)
    out.append(f"level-set sweep verdict: {'FAIL' if failed else 'PASS'}: {total} shapes with faults"
               f"{f' (up to {a.max_faults} allowed)' if a.max_faults else ''}, of {len(records)}"
               f"{f'; known faults {sorted(known & faulty)}' if known & faulty else ''}"
               f"{f'; known faults no longer faulty {mended}: remove them from --known' if mended else ''}")
    return failed, '\n'.join(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split('\n\n', 1)[1])
    ap.add_argument('--seed', type=int, default=1, help='the seed (default 1)')
    ap.add_argument('--count', type=int, default=40, help='the number of shapes (default 40)')
    ap.add_argument('--families', default=','.join(FAMILIES), help='the families drawn (default %(default)s)')
    ap.add_argument('--shapes', metavar='K,K,...', help='run these shapes of the seed only (indices from 0)')
    ap.add_argument('--jobs', type=int, default=3, help='shapes at once (default 3)')
    ap.add_argument('--vmsh', help='the shell to run (default: the build of --tree)')
    ap.add_argument('--tree', default=ROOT, help="a source tree whose build/vmsh (or scripts/vmsh) runs the"
                                                  " shapes (default this one)")
    ap.add_argument('--out', help='a folder for the results (shapes.jsonl, summary.txt, the failing shapes'
                                  ' in shape_K/); default a fresh one in the temporary folder')
    ap.add_argument('--keep', action='store_true', help="keep every shape's folder, not only the failing ones")
    ap.add_argument('--timeout', type=float, default=300, help='seconds one vmsh run may take (default 300)')
    ap.add_argument('--max-faults', type=int, default=0, metavar='N', help='pass with up to N shapes with faults')
    ap.add_argument('--known', metavar='K,K,...', help='shapes whose fault is known: named, not counted, '
                    'and the run fails when one of them passes')
    ap.add_argument('--quiet', action='store_true', help='print the summary only')
    a = ap.parse_args(argv)
    families = [x.strip() for x in a.families.split(',') if x.strip()]
    unknown = [f for f in families if f not in FAMILIES]
    if unknown or not families:
        ap.error(f"unknown families {unknown}: choose among {', '.join(FAMILIES)}")
    if a.count < 0 or not 1 <= a.jobs <= 3 or a.timeout <= 0 or a.max_faults < 0:
        ap.error('--count must be at least 0, --jobs from 1 to 3, --timeout positive, --max-faults at least 0')
    vmsh = a.vmsh
    if vmsh is None:
        vmsh = os.path.join(a.tree, 'build', 'vmsh')
        if not os.access(vmsh, os.X_OK):
            vmsh = os.path.join(a.tree, 'scripts', 'vmsh')
    vmsh = os.path.abspath(vmsh)
    if not os.access(vmsh, os.X_OK):
        ap.error(f'no vmsh to run at {vmsh}')
    if shutil.which('gmsh') is None:
        ap.error('gmsh is not on the PATH')
    indices = verdict_sweep.indices_option(ap, a.shapes, '--shapes') if a.shapes else list(range(a.count))
    a.known_indices = set(verdict_sweep.indices_option(ap, a.known, '--known')) if a.known else set()
    out = a.out or tempfile.mkdtemp(prefix='vm_lssweep_')
    os.makedirs(out, exist_ok=True)
    shapes = {k: draw_shape(a.seed, k, families) for k in indices}
    records = []
    start = time.monotonic()
    with open(os.path.join(out, 'shapes.jsonl'), 'w') as jl, \
            concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = [pool.submit(work_shape, a, vmsh, out, k, p) for k, p in shapes.items()]
        for fut in concurrent.futures.as_completed(futures):
            rec = fut.result()
            records.append(rec)
            jl.write(json.dumps(rec, default=str) + '\n')
            jl.flush()
            if not a.quiet or rec['faults']:
                print(report_line(rec), flush=True)
    failed, text = summary(a, vmsh, records)
    text += f'\nwall time {time.monotonic() - start:.1f} s; results in {out}'
    with open(os.path.join(out, 'summary.txt'), 'w') as f:
        f.write(text + '\n')
    print(text)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
