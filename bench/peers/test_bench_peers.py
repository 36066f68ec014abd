#!/usr/bin/python3
"""Checks of bench_peers.py's own logic, without the peers: python3 bench/peers/test_bench_peers.py"""
import contextlib
import io
import math
import os
import sys
import tempfile
import unittest
from unittest import mock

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


def shell_run(wall, load=1.0, rc=0, **vm):
    return {"rc": rc, "wall": wall, "rss": 10.0, "json": {}, "vm": vm, "load": load}


def phases_run(t, load=1.0, **js):
    return {"rc": 0, "wall": t + 0.1, "rss": 10.0, "json": dict(js, t_solve=t), "vm": {}, "load": load}


def printed(res, groups, sizes=None):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bp.table(res, 3, 0, groups, sizes or bp.QUICK, [], [], None, [])
    return out.getvalue()


def row(text, label):
    lines = [line for line in text.splitlines() if line.strip().startswith(label)]
    assert len(lines) == 1, (label, text)
    return lines[0]


class RoundsTest(unittest.TestCase):
    def test_each_command_runs_once_a_round_in_rotated_order_with_the_load(self):
        calls = []

        def execute(k):
            calls.append(k)
            return {"rc": 0}
        res = bp.alternate([["a", "b"], ["c"]], 3, execute)
        self.assertEqual(calls, ["a", "b", "c", "c", "b", "a", "a", "b", "c"])
        self.assertEqual({k: len(v) for k, v in res.items()}, {"a": 3, "b": 3, "c": 3})
        for k, runs in res.items():
            self.assertEqual([x["round"] for x in runs], [1, 2, 3])
            for x in runs:
                self.assertIsInstance(x["load"], float)
                self.assertGreaterEqual(x["load"], 0.0)

    def test_three_rounds_by_default_one_when_quick_and_at_least_one(self):
        seen = []

        def alternate(blocks, rounds, execute, report=None):
            seen.append((rounds, [k for b in blocks for k in b]))
            return {}
        for argv, rounds in ((["--only", "stripes"], 3), (["--only", "stripes", "--quick"], 1),
                             (["--only", "stripes", "--rounds", "5"], 5)):
            with self.subTest(argv=argv), tempfile.TemporaryDirectory() as d, \
                    mock.patch.object(bp, "OUT", d), mock.patch.object(bp, "alternate", alternate), \
                    mock.patch.object(bp, "table", lambda *a: None), mock.patch.object(sys, "argv", ["x"] + argv):
                bp.main()
                self.assertEqual(seen[-1][0], rounds)
        with tempfile.TemporaryDirectory() as d, mock.patch.object(bp, "OUT", d), \
                mock.patch.object(sys, "argv", ["x", "--only", "stripes", "--rounds", "0"]):
            self.assertRaises(SystemExit, bp.main)


class RowsTest(unittest.TestCase):
    def listed(self, *argv):
        out = io.StringIO()
        with tempfile.TemporaryDirectory() as d, mock.patch.object(bp, "OUT", d), \
                mock.patch.object(sys, "argv", ["x", "--list"] + list(argv)), contextlib.redirect_stdout(out):
            bp.main()
        return [line.split() for line in out.getvalue().splitlines()]

    def test_rows_are_chosen_by_name_and_keep_their_groups(self):
        self.assertEqual(self.listed("--only", "multipliers,stripes", "--rows", r"sums_300_30[01]$,stripes_3d_25_in"),
                         [["sums_300_300", "sums_300_301"], ["stripes_3d_25_inside", "stripes_3d_25_inside_noisy"]])
        every = self.listed()
        names = [k for block in every for k in block]
        for k in ("grid_300", "sums_300_600", "hubs_300_1000", "boundary_300", "mean_p1_3d_40_with",
                  "noisy_p2_3d_12_pen_noisy", "stripes_2d_300_touching", "vm_linsolve_shell_coupled",
                  "vm_mult_p1_2d_512", "freefem_p1_2d_512"):
            self.assertIn(k, names)
        self.assertEqual(len(names), len(set(names)))
        with tempfile.TemporaryDirectory() as d, mock.patch.object(bp, "OUT", d), \
                mock.patch.object(sys, "argv", ["x", "--only", "multipliers,stripes", "--rows", "no such row"]):
            self.assertRaises(SystemExit, bp.main)

    def test_selection_cuts_the_blocks(self):
        cmds = {k: [k] for k in "abcd"}
        self.assertEqual(bp.select_rows(cmds, [["a", "b"], ["c", "d"]], ["^[ad]$"]),
                         ({"a": ["a"], "d": ["d"]}, [["a"], ["d"]]))
        self.assertEqual(bp.select_rows(cmds, [["a", "b"], ["c", "d"]], ["c"])[1], [["c"]])
        self.assertEqual(bp.select_rows(cmds, [["a", "b"], ["c", "d"]], []), (cmds, [["a", "b"], ["c", "d"]]))


class TableTest(unittest.TestCase):
    def test_median_min_max_and_load_beside_each_row(self):
        self.assertEqual(bp.spread([3.0, 1.0, float("nan"), 2.0]), (2.0, 1.0, 3.0))
        self.assertTrue(all(x != x for x in bp.spread([])))
        res = {"grid_60": [shell_run(w, load, res=1e-16, err=1e-15) for w, load in ((0.3, 4.0), (0.1, 9.5), (0.2, 6.0))],
               "sums_60_60": [shell_run(w, 5.0, res=1e-15, err=1e-14) for w in (0.5, 0.7, 0.6)]}
        text = printed(res, ["multipliers"])
        grid = row(text, "the grid (4 on the diagonal)").split()
        self.assertIn("0.200", grid)
        self.assertIn("0.100-0.300", grid)
        self.assertIn("4.0-9.5", grid)
        sums = row(text, "Neumann grid + 60 sums")
        self.assertIn("0.600", sums)
        self.assertIn("0.500-0.700", sums)
        self.assertTrue(sums.endswith(" 3.00"), sums)  # 0.6 / 0.2
        self.assertNotIn("hubs", text)  # rows that did not run are not shown

    def test_a_wrong_answer_fails_its_row_and_its_ratio(self):
        good = dict(res=1e-16, err=1e-15)
        cases = [
            ("multipliers", {"grid_60": [shell_run(0.2, **good)], "sums_60_61": [shell_run(0.3, res=1e-16, err=0.5)]},
             "Neumann grid + 61 sums", "FAILED: err 0.5, above 1e-06"),
            ("multipliers", {"grid_60": [shell_run(0.2, **good)], "hubs_60_200": [shell_run(0.3, res=1e-3, err=0)]},
             "grid + 200 hubs", "FAILED: residual 0.001"),
            ("multipliers", {"grid_60": [shell_run(0.2, **good), shell_run(0.2, rc=1, **good)]},
             "the grid (4 on", "FAILED: exit status 1"),
            ("multipliers", {"boundary_60": [shell_run(0.2, err=0)]}, "Neumann grid + 236", "FAILED: no residual"),
            ("mean", {"mean_p1_3d_8_without": [shell_run(0.2, res=1e-16, umax=0.05)],
                      "mean_p1_3d_8_with": [shell_run(0.3, res=1e-16, mu=0.0101)]},
             "toolkit model, with the mean", "FAILED: mean 0.0101, not 0.01"),
            ("noisy", {"noisy_p2_3d_4_mult_quiet": [shell_run(0.2, res=1e-16, umax=0.0563864)],
                       "noisy_p2_3d_4_mult_noisy": [shell_run(0.2, res=1e-16, umax=0.0563865)]},
             "toolkit model, multipliers, noisy", "FAILED: u max 0.0563865, not 0.0563864"),
            ("noisy", {"noisy_p2_3d_4_pen_quiet": [shell_run(0.2, res=1e-16, umax=0.0563864)],
                       "noisy_p2_3d_4_mult_quiet": [shell_run(0.2, res=1e-16, umax=0.0600)]},
             "toolkit model, penalization, quiet", "FAILED: u max 0.0563864, not 0.06"),
            ("stripes", {"stripes_2d_60_none": [phases_run(0.1, umax=0.07, backward_error=1e-16)],
                         "stripes_2d_60_inside": [phases_run(0.1, umax=0.033, backward_error=1e-9)]},
             "stripes inside ", "FAILED: backward error 1e-09"),
            ("stripes", {"stripes_2d_60_inside": [phases_run(0.1, umax=0.033, backward_error=1e-16)],
                         "stripes_2d_60_inside_noisy": [phases_run(0.1, umax=0.034, backward_error=1e-16)]},
             "stripes inside, noisy", "FAILED: u max 0.034, not 0.033"),
        ]
        for group, res, label, failure in cases:
            with self.subTest(label=label, failure=failure):
                line = row(printed(res, [group]), label)
                self.assertIn(failure, line)
                self.assertEqual(line.split()[line.split().index("shell" if group != "stripes" else "phases") + 1:][:2],
                                 ["-", "-"])  # no time
        # The same rows with right answers pass and give their ratios.
        ok = printed({"stripes_2d_60_none": [phases_run(0.1, umax=0.07, backward_error=1e-16)],
                      "stripes_2d_60_inside": [phases_run(0.2, umax=0.033, backward_error=1e-16)],
                      "stripes_2d_60_inside_noisy": [phases_run(0.3, umax=0.033, backward_error=1e-16)]}, ["stripes"])
        self.assertNotIn("FAILED", ok)
        self.assertTrue(row(ok, "stripes inside ").endswith(" 2.00"))
        self.assertTrue(row(ok, "stripes inside, noisy").endswith("noisy / quiet 1.50"))

    def test_bounds_on_printed_figures(self):
        cases = [([{"rc": 0, "v": 1e-12}], None), ([{"rc": 0, "v": -1e-12}], None),
                 ([{"rc": 0, "v": 2e-10}], "FAILED: residual 2e-10, above 1e-10"),
                 ([{"rc": 0, "v": float("nan")}], "FAILED: no residual printed"),
                 ([{"rc": 0}], "FAILED: no residual printed"), ([{"rc": 2, "v": 0}], "FAILED: exit status 2"),
                 ([], "FAILED: not run")]
        for runs, expected in cases:
            with self.subTest(runs=runs):
                self.assertEqual(bp.bounded(runs, lambda r: r.get("v"), 1e-10, "residual"), expected)


class MultiplierMatrixTest(unittest.TestCase):
    def read(self, kind, n, k=0):
        with tempfile.TemporaryDirectory() as d:
            path, size = bp.multiplier_matrix(os.path.join(d, "a.mtx"), kind, n, k)
            with open(path) as f:
                lines = [line for line in f if not line.startswith("%")]
        self.assertEqual(int(lines[0].split()[0]), size)
        a = {}
        for line in lines[1:]:
            r, c, v = line.split()
            a[(int(r) - 1, int(c) - 1)] = a.get((int(r) - 1, int(c) - 1), 0.0) + float(v)
        return size, a

    def test_each_system_is_symmetric_and_solved_by_ones_as_built(self):
        n = 7
        for kind, k, size in (("grid", 0, 49), ("sums", 5, 54), ("hubs", 5, 54), ("boundary", 0, 49 + 24)):
            with self.subTest(kind=kind):
                got, a = self.read(kind, n, k)
                self.assertEqual(got, size)
                for (r, c), v in a.items():
                    self.assertEqual(a.get((c, r)), v)
                if kind in ("sums", "boundary"):
                    # The Neumann form: its rows sum to 0 but for the multipliers' +1 entries.
                    for r in range(n * n):
                        self.assertEqual(sum(v for (i, j), v in a.items() if i == r and j < n * n), 0.0)
        _, a = self.read("sums", n, 5)
        for m in range(5):
            self.assertEqual(sorted(j for (i, j) in a if i == 49 + m), [j for j in range(49) if j % 5 == m])
        _, a = self.read("hubs", n, 5)
        for m in range(5):  # a hub's diagonal its count of nodes, which keeps it dominant
            self.assertEqual(a[(49 + m, 49 + m)], sum(1 for j in range(49) if j % 5 == m))
            self.assertTrue(all(a[(j, 49 + m)] == -1.0 for j in range(49) if j % 5 == m))
        _, a = self.read("boundary", n)
        boundary = sorted(j for (i, j) in a if i >= 49)
        self.assertEqual(len(boundary), 24)
        self.assertTrue(all(j % n in (0, n - 1) or j // n in (0, n - 1) for j in boundary))

    def test_the_scripts_print_what_their_rows_check(self):
        text = bp.vm_linsolve_script("/m.mtx", 12, True)
        self.assertIn("b = vm_spmat_get(S, 'mult', ones(12, 1));", text)
        self.assertEqual([line.split(" =")[0] for line in text.splitlines() if not line.endswith(";")],
                         ["res", "xmax", "err"])
        self.assertIn("b = ones(12, 1);", bp.vm_linsolve_script("/m.mtx", 12, False))
        c = bp.Case(3, 4, 2)
        quiet, noisy = bp.vm_checked_model(c, "mult"), bp.vm_checked_model(c, "mult", noisy=True)
        self.assertIn("'superlu');", quiet)
        self.assertIn("'superlu', 'noisy');", noisy)
        self.assertIn("IM_TETRAHEDRON(5)", quiet)  # the boundary's products of P2 functions, exactly
        self.assertNotIn("constraint", quiet)
        mean = bp.vm_checked_model(bp.Case(3, 4, 1), "mult", 0.01)
        self.assertIn("'add constraint with multipliers', 'u', 'lambda', B, 0.01);", mean)
        for text in (quiet, mean):
            self.assertEqual([line.split(" =")[0] for line in text.splitlines() if not line.endswith(";")],
                             ["res", "umax", "mu"])


if __name__ == "__main__":
    unittest.main()
