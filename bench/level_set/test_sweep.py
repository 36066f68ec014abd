#!/usr/bin/python3
"""Checks of sweep.py's closed forms and of its reading of the shell, without the shell:
python3 bench/level_set/test_sweep.py"""
import math
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402


def gauss_legendre(n):
    """Nodes and weights on (-1, 1), by Newton's method on P_n."""
    nodes, weights = [], []
    for i in range(n):
        x = math.cos(math.pi * (i + 0.75) / (n + 0.5))
        for _ in range(100):
            p0, p1 = 1.0, x
            for k in range(2, n + 1):
                p0, p1 = p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
            dp = n * (x * p1 - p0) / (x * x - 1)
            dx = p1 / dp
            x -= dx
            if abs(dx) < 1e-16:
                break
        nodes.append(x)
        weights.append(2 / ((1 - x * x) * dp * dp))
    return nodes, weights


def ellipsoid_area_by_quadrature(a, b, c, n=120, m=240):
    """The area of x = (a sin t cos f, b sin t sin f, c cos t): Gauss-Legendre in cos t,
    the trapezoid rule (exact for a periodic integrand to rounding) in f."""
    xs, ws = gauss_legendre(n)
    total = 0.0
    for u, w in zip(xs, ws):  # u = cos t; the element sin t dt df = du df
        s = math.sqrt(1 - u * u)
        for j in range(m):
            f = 2 * math.pi * j / m
            # |r_t x r_f| / sin t
            nx, ny, nz = b * c * s * math.cos(f), a * c * s * math.sin(f), a * b * u
            total += w * math.sqrt(nx * nx + ny * ny + nz * nz) * 2 * math.pi / m
    return total


def ellipse_perimeter_by_trapezoid(a, b, n):
    return sum(math.hypot(a * math.sin(2 * math.pi * k / n), b * math.cos(2 * math.pi * k / n))
               for k in range(n)) * 2 * math.pi / n


class ClosedFormTest(unittest.TestCase):
    def test_the_ellipse_perimeter(self):
        # Aspects 1 to 100: the trapezoid rule on the periodic integrand converges fast
        # enough at these counts to judge 1e-12.
        for a, b, n in [(1.0, 1.0, 64), (0.6, 0.35, 2000), (0.4, 0.005, 40000), (0.3, 0.003, 40000)]:
            with self.subTest(a=a, b=b):
                self.assertAlmostEqual(sweep.ellipse_perimeter(a, b) / ellipse_perimeter_by_trapezoid(a, b, n), 1,
                                       delta=1e-12)
        self.assertAlmostEqual(sweep.ellipse_perimeter(0.4, 0.005), 1.6006585744, delta=1e-10)
        self.assertEqual(sweep.ellipse_perimeter(0.2, 0.7), sweep.ellipse_perimeter(0.7, 0.2))

    def test_the_ellipsoid_area(self):
        def oblate(a, c):
            e = math.sqrt(1 - c * c / (a * a))
            return 2 * math.pi * a * a * (1 + (1 - e * e) / e * math.atanh(e))

        def prolate(a, c):
            e = math.sqrt(1 - a * a / (c * c))
            return 2 * math.pi * a * a * (1 + c / (a * e) * math.asin(e))
        closed = [((0.3, 0.3, 0.3), 4 * math.pi * 0.09), ((1.0, 1.0, 0.05), oblate(1.0, 0.05)),
                  ((0.2, 0.2, 0.9), prolate(0.2, 0.9))]
        for axes, area in closed:
            for order in [axes, axes[::-1], (axes[1], axes[2], axes[0])]:
                with self.subTest(axes=order):
                    self.assertAlmostEqual(sweep.ellipsoid_area(*order) / area, 1, delta=1e-13)
        for axes in [(0.062, 0.885, 0.575), (0.45, 0.1, 0.03), (0.3, 0.2, 0.25)]:
            with self.subTest(axes=axes):
                self.assertAlmostEqual(sweep.ellipsoid_area(*axes) / ellipsoid_area_by_quadrature(*axes), 1,
                                       delta=1e-11)

    def test_the_lens_of_two_balls(self):
        # Against a midpoint rule over slices across the axis: the lens is a solid of
        # revolution (2-D: twice the half-height of each slice).
        for dim in (2, 3):
            for r1, r2, d in [(0.3, 0.3, 0.4), (0.3, 0.1, 0.25), (0.1, 0.3, 0.35), (0.2, 0.19, 0.02)]:
                with self.subTest(dim=dim, r1=r1, r2=r2, d=d):
                    n, lo, hi = 200000, max(-r1, d - r2), min(r1, d + r2)
                    vol = 0.0
                    for k in range(n):
                        x = lo + (k + 0.5) * (hi - lo) / n
                        rr = min(r1 * r1 - x * x, r2 * r2 - (x - d) ** 2)
                        vol += (2 * math.sqrt(rr) if dim == 2 else math.pi * rr) * (hi - lo) / n
                    measure, boundary = sweep.lens(dim, r1, r2, d)
                    self.assertAlmostEqual(measure / vol, 1, delta=1e-8)
                    # The boundary: growing both radii by t moves every piece of the lens's
                    # boundary out at unit speed, so the measure grows at the boundary's rate.
                    t = 1e-6
                    grown = (sweep.lens(dim, r1 + t, r2 + t, d)[0] - sweep.lens(dim, r1 - t, r2 - t, d)[0]) / (2 * t)
                    self.assertAlmostEqual(boundary / grown, 1, delta=1e-7)

    def test_the_figures_follow_the_curvature_against_the_spacing(self):
        cases = [(0.3, 0.1, False, 2e-5), (0.1, 0.1, False, 2e-5), (0.1, 0.1, True, 3e-5), (0.16, 0.1, True, 3e-5), (0.26, 0.1, True, 2e-5),
                 (0.05, 0.1, True, 1e-3), (0.0004, 0.1, False, 1e-3)]
        for rho, h, small, tol in cases:
            with self.subTest(rho=rho, h=h, small=small):
                self.assertEqual(sweep.tolerance(rho, h, small), tol)


class DrawTest(unittest.TestCase):
    def test_a_shape_depends_on_its_seed_and_index_only(self):
        a = sweep.draw_shape(3, 17, sweep.FAMILIES)
        self.assertEqual(a, sweep.draw_shape(3, 17, sweep.FAMILIES))
        self.assertNotEqual(a, sweep.draw_shape(4, 17, sweep.FAMILIES))

    def test_the_shapes_lie_in_the_box_and_their_ranges(self):
        for k in range(400):
            p = sweep.draw_shape(1, k, sweep.FAMILIES)
            with self.subTest(k=k, family=p['family']):
                self.assertTrue(sweep.fits(p))
                if 'ellipsoid' in p:
                    e = p['ellipsoid']
                    for c, x in zip(e['c'], sweep.extents(e['R'], e['axes'])):
                        self.assertTrue(sweep.MARGIN <= c - x and c + x <= 1 - sweep.MARGIN)
                    self.assertLessEqual(max(e['axes']) / min(e['axes']), 100 if p['dim'] == 2 else 20 + 1e-9)
                if p['family'] in ('pair2', 'pair3'):
                    (b1, b2), d = p['balls'], p['d']
                    self.assertAlmostEqual(math.dist(b1['c'], b2['c']), d, delta=1e-12)
                    self.assertTrue(abs(b1['r'] - b2['r']) < d < b1['r'] + b2['r'])
                if p['family'] == 'annulus':
                    outer, inner = p['balls']
                    self.assertLess(math.dist(outer['c'], inner['c']) + inner['r'], outer['r'])
                if p['family'] == 'cap':
                    b, c = p['balls'][0], p['cap']
                    k = c['axis']
                    past = b['c'][k] + b['r'] - c['plane'] if c['sign'] > 0 else c['plane'] - (b['c'][k] - b['r'])
                    self.assertAlmostEqual(past, c['thickness'], delta=1e-12)
                    self.assertAlmostEqual(c['plane'] * p['mesh']['n'], round(c['plane'] * p['mesh']['n']),
                                           delta=1e-9)

    def test_the_level_sets_are_negative_inside(self):
        rng = random.Random(5)
        for k in range(60):
            p = sweep.draw_shape(2, k, ['ellipse', 'ellipsoid'])
            e = p['ellipsoid']
            formula = sweep.level_sets(p)[0].replace('^', '**')
            for _ in range(20):
                # A point at a random fraction of the way along a semi-axis direction.
                j, s = rng.randrange(p['dim']), rng.uniform(-1.5, 1.5)
                x = [e['c'][i] + s * e['axes'][j] * e['R'][j][i] for i in range(p['dim'])]
                env = dict(zip('xyz', x))
                self.assertAlmostEqual(eval(formula, {}, env), s * s - 1, delta=1e-9 * (1 + s * s))


class ReadingTest(unittest.TestCase):
    SHAPE = {'family': 'disc', 'dim': 2, 'balls': [{'c': [0.5, 0.5], 'r': 0.3}], 'mesh': {'kind': 'regular simplices',
                                                                                           'n': 8, 'h': 0.125},
             'perm': {'points': [10000019, 3], 'convexes': [10000079, 5], 'vertices': [17, 2]}}

    def test_a_refusal_and_its_advice_are_read(self):
        text, lines = sweep.script(self.SHAPE, None, ['b', 'p'])
        adapt = [k for k, w in lines.items() if w == ('b', 'adapt')][0]
        method = [k for k, w in lines.items() if w == ('b', ('method', 'inside'))][0]
        show = [k for k, w in lines.items() if w == ('b', ('show', 'inside'))][0]
        self.assertIn("'adapt'", text.splitlines()[adapt - 1])
        err = (f"vmsh: line {adapt}: vm_mesh_levelset_set: Error in a.cc, line 708 : \n"
               "the cut of convex 222 does not converge: a level set on it is curved at a radius of 0.006 near "
               "(0.409983, 0.373315, 0.524999), finer than the cut of a convex of that size resolves (its longest "
               "edge is 0.433013): refine the mesh there (to edges of about 0.12 or below) or check the level sets\n"
               f"vmsh: line {method}: vm_mesh_im: Error in b.cc, line 173 : \n"
               "the level-set mesh is not adapted (its 'adapt' was refused at convex 222): adapt it first\n"
               f"vmsh: line {show}: unknown variable: val_b0\n")
        out = '"@p 0"\n  0.2827433\n"@p 1"\n  1.88495\n'
        runs, _ = sweep.read_run(self.SHAPE, out, err, 0, lines, ['b', 'p'])
        self.assertEqual(runs['b']['refused']['point'], [0.409983, 0.373315, 0.524999])
        self.assertEqual(runs['b']['refused']['size'], 0.12)
        self.assertEqual(runs['b']['errors'], [])
        self.assertEqual(runs['p']['values'], {'inside': 0.2827433, 'boundary': 1.88495})
        faults = sweep.judge(self.SHAPE, runs, 0)
        self.assertEqual([k for k, _ in faults], ['order'])  # refused in one order only

    def test_a_measure_is_judged_by_its_figure(self):
        exact_area, exact_length = math.pi * 0.09, 2 * math.pi * 0.3
        for area, length, kinds in [(exact_area * (1 + 1e-5), exact_length, []),
                                    (exact_area * (1 + 3e-5), exact_length, ['off']),
                                    (exact_area, exact_length * (1 - 3e-5), ['off']),
                                    (exact_area, None, [])]:  # a missing value is judged elsewhere
            with self.subTest(area=area, length=length):
                got = {'inside': area}
                if length is not None:
                    got['boundary'] = length
                rows, faults = sweep.judge_values(self.SHAPE, got, 0.125)
                self.assertEqual([k for k, _ in faults], kinds)
                self.assertAlmostEqual(rows[0]['error'], area / exact_area - 1, delta=1e-15)

    def test_the_orders_must_agree(self):
        runs = {v: {'refused': None, 'errors': [], 'values': {'inside': 0.28, 'boundary': 1.88 * (1 + e)}}
                for v, e in [('b', 0.0), ('p', 1e-9)]}
        self.assertEqual([k for k, _ in sweep.judge(self.SHAPE, runs, 0)], ['order'])
        runs['p']['values']['boundary'] = 1.88 * (1 + 1e-11)
        self.assertEqual(sweep.judge(self.SHAPE, runs, 0), [])
        self.assertEqual(sweep.judge(self.SHAPE, runs, -11)[0][0], 'crash')
        self.assertEqual(sweep.judge(self.SHAPE, runs, 'timeout')[0][0], 'timeout')

    def test_the_renumbering_is_a_permutation(self):
        # The script's affine maps, k -> a k + b mod N with a prime above N.
        for n in [1, 2, 32, 999, 24576]:
            for a, b in [(sweep.PRIMES[0], 7), (sweep.PRIMES[-1], 999)]:
                perm = {(k * a + b) - n * math.floor((k * a + b) / n) for k in range(n)}
                self.assertEqual(perm, set(range(n)))


if __name__ == '__main__':
    unittest.main()
