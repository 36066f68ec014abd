#!/usr/bin/python3
"""Checks of bench_peers.py's own logic, without the peers: python3 bench/peers/test_bench_peers.py"""
import math
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_peers as bp  # noqa: E402


def ok(umax, rc=0):
    return {"rc": rc, "json": {"umax": umax}, "vm": {}}


class VerdictTest(unittest.TestCase):
    def test_a_run_is_counted_only_with_an_agreeing_result(self):
        cases = [
            ([ok(0.073657), ok(0.07366)], 0.073671, None),
            # FreeFem++ at large N: u = 0 with exit status 0.
            ([ok(0.073657), ok(0.0)], 0.073671, "FAILED: u max 0, not 0.073671"),
            ([ok(0.073657, rc=1)], 0.073671, "FAILED: exit status 1"),
            ([{"rc": 0, "json": {}, "vm": {}}], 0.073671, "FAILED: no u max printed"),
            ([ok(0.0740)], 0.073671, "FAILED: u max 0.074, not 0.073671"),
            ([], 0.073671, "FAILED: not run"),
            # No reference (the others all failed): a printed value is enough.
            ([ok(0.05)], None, None),
        ]
        for runs, ref, expected in cases:
            with self.subTest(runs=runs, ref=ref):
                self.assertEqual(bp.verdict(runs, bp.umax_of, ref), expected)

    def test_the_shells_values_are_read_in_both_layouts(self):
        js, vm = bp.parse_output("size of colun256\numax =\n  0.0736  0.0737  0.0735\nn = 4\n")
        self.assertEqual(js, {})
        self.assertAlmostEqual(vm["umax"], 0.0737)
        self.assertEqual(vm["n"], 4)
        js, _ = bp.parse_output('noise\n{"umax": 0.05, "t_matrix": 0.5}\n')
        self.assertEqual(js["umax"], 0.05)


class OrderTest(unittest.TestCase):
    def test_every_member_leads_one_round(self):
        xs = ["a", "b", "c"]
        firsts = [bp.rotated(xs, r)[0] for r in range(3)]
        self.assertEqual(sorted(firsts), xs)
        self.assertEqual(sorted(bp.rotated(xs, 4)), xs)
        self.assertEqual(bp.rotated([], 2), [])


class GeometryTest(unittest.TestCase):
    def test_plane_sections_of_the_unit_cube(self):
        cases = [((0.5, 0.5, 0.5), (0, 0, 1), 1.0),
                 ((0.5, 0.5, 0.5), (1, 1, 0), math.sqrt(2)),
                 ((0.5, 0.5, 0.5), (1, 1, 1), 3 * math.sqrt(3) / 4),    # the regular hexagon
                 ((1 / 3, 0, 0), (1, 1, 1), math.sqrt(3) / 18)]  # the corner triangle, legs 1/3
        for x0, n, area in cases:
            with self.subTest(x0=x0, n=n):
                self.assertAlmostEqual(bp.plane_section_area(x0, n), area, places=12)


class FivePointTest(unittest.TestCase):
    def read(self, n, coupled):
        with tempfile.TemporaryDirectory() as d:
            path = bp.five_point(os.path.join(d, "a.mtx"), n, coupled)
            with open(path) as f:
                lines = [line for line in f if not line.startswith("%")]
        size, _, count = map(int, lines[0].split())
        a = {}
        for line in lines[1:]:
            r, c, v = line.split()
            a[(int(r), int(c))] = float(v)
        self.assertEqual(len(a), count)
        return size, a

    def test_the_coupled_unknown_ties_every_100th_node_and_keeps_the_matrix_spd(self):
        n = 30
        size, a = self.read(n, True)
        self.assertEqual(size, n * n + 1)
        last = size
        tied = sorted(r for (r, c) in a if c == last and r != last)
        self.assertEqual(tied, [1 + 100 * i for i in range(9)])
        for (r, c), v in a.items():
            self.assertEqual(a.get((c, r)), v)
        # Weakly diagonally dominant, strictly on the boundary and irreducible: SPD.
        for r in range(1, size + 1):
            off = sum(abs(v) for (i, j), v in a.items() if i == r and j != r)
            self.assertGreaterEqual(a[(r, r)], off)
        self.assertGreater(a[(last, last)], sum(abs(a[(r, last)]) for r in tied))

    def test_the_plain_matrix_is_the_5_point_laplacian(self):
        size, a = self.read(4, False)
        self.assertEqual(size, 16)
        self.assertEqual(len(a), 16 + 2 * 2 * 4 * 3)
        self.assertEqual(sum(a.values()), 16 * 4 - 48)  # 4 on the diagonal, -1 for each of 48 neighbours


class ModelOrderTest(unittest.TestCase):
    def test_the_coupled_model_fixes_the_sum_of_every_100th_dof(self):
        import re
        for d in ("pen", "mult"):
            plain, coupled = bp.vm_model_order(30, d, False), bp.vm_model_order(30, d, True)
            self.assertNotIn("constraint with multipliers", plain)
            self.assertIn(f"Dirichlet condition with {'multipliers' if d == 'mult' else 'penalization'}", coupled)
            self.assertIn("x = 0:0.034482758620689655:1;", plain)  # 30 nodes a side
            b = re.search(r"^B = sparse\(\[(.*?)\], \[(.*?)\], \[1 900\]\);$", coupled, re.M)
            self.assertIsNotNone(b)
            self.assertEqual([int(x.split()[1]) for x in b.group(1).split(";")], [1 + 100 * i for i in range(9)])
            self.assertIn("'add constraint with multipliers', 'u', 'lambda', B, 0.5);", coupled)
            # The sum printed is over the same dofs in both.
            self.assertEqual(plain.splitlines()[-1], coupled.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
