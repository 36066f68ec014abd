#!/usr/bin/python3
"""Checks of sweep.py's own logic, without the shell: python3 bench/verdict/test_sweep.py"""
import fractions
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402


def csc(rows):
    """A dense matrix (list of rows) in 1-based compressed columns: jc, ir, v."""
    jc, ir, v = [1], [], []
    for j in range(len(rows[0])):
        for i, row in enumerate(rows):
            if row[j] != 0:
                ir.append(i + 1)
                v.append(row[j])
        jc.append(len(v) + 1)
    return jc, ir, v


class ResidualTest(unittest.TestCase):
    def test_the_residual_is_the_exact_one_rounded(self):
        # Penalty-like rows, where b and K x agree to the last digits: a residual summed in
        # doubles is rounding alone, and the refinement would chase it.
        x1 = 1 / 3
        cases = [
            ([[1e16, 1.0], [1.0, 3.0]], [x1, 0.1]),
            ([[1e12, -1e12 + 1, 0.0], [-1e12 + 1, 2e12, -1e12], [0.0, -1e12, 1e12 + 3]], [0.7, 0.7000001, 0.1]),
            ([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0]),
        ]
        for rows, x in cases:
            with self.subTest(rows=rows):
                b = [math.fsum(a * c for a, c in zip(row, x)) * (1 + 2 ** -50) for row in rows]
                jc, ir, v = csc(rows)
                got = sweep.residual(jc, ir, v, b, x)
                F = fractions.Fraction
                exact = [float(F(bi) - sum(F(a) * F(c) for a, c in zip(row, x))) for row, bi in zip(rows, b)]
                scale = max(abs(e) for e in exact)
                for g, e in zip(got, exact):
                    self.assertLessEqual(abs(g - e), 1e-15 * abs(e) + 1e-300 * scale)

    def test_a_sum_in_doubles_would_miss_it(self):
        # The first case above, summed plainly: shows the check has something to catch.
        rows, x = [[1e16, 1.0], [1.0, 3.0]], [1 / 3, 0.1]
        b = [1e16 / 3 * (1 + 2 ** -50), 0.0]
        plain = b[0] - (rows[0][0] * x[0] + rows[0][1] * x[1])
        exact = float(fractions.Fraction(b[0]) - fractions.Fraction(rows[0][0]) * fractions.Fraction(x[0])
                      - fractions.Fraction(x[1]))
        self.assertGreater(abs(plain - exact), 1e-3 * abs(exact))
        jc, ir, v = csc(rows)
        self.assertLessEqual(abs(sweep.residual(jc, ir, v, b, x)[0] - exact), 1e-15 * abs(exact))


class VerdictTest(unittest.TestCase):
    def test_each_answer_is_judged_by_its_distance_and_tolerance(self):
        cases = [
            # reference, conv, distance, max_res, verdict
            ('good', 1, 5e-6, 1e-8, 'ok'),            # within 1000 max_res
            ('good', 1, 2e-5, 1e-8, 'wrong success'),
            ('good', 1, math.inf, 1e-8, 'wrong success'),  # a NaN in the answer
            ('good', 0, 1e-9, 1e-8, 'wrong refusal'),
            ('good', 0, 2e-8, 1e-8, 'ok'),            # not within max_res: a fair refusal
            ('good', -1, 1.0, 1e-8, 'error'),         # the solve raised an error
            ('refused', 1, math.inf, 1e-8, 'wrong success'),
            ('refused', 0, math.inf, 1e-8, 'ok'),
            ('refused', -1, math.inf, 1e-8, 'ok'),    # refused too
            ('answered singular', 1, 0.0, 1e-8, 'wrong success'),  # SuperLU's answer is no answer
            ('answered singular', 0, 0.0, 1e-8, 'ok'),
            ('refused regular', 1, math.inf, 1e-8, 'unjudged'),  # no reference to judge by
            ('poor', 1, 1.0, 1e-8, 'unjudged'),
        ]
        for ref, conv, dist, tol, expected in cases:
            with self.subTest(ref=ref, conv=conv, dist=dist):
                item = {'conv': conv, 'dist': dist, 'max_res': tol, 'it': 3}
                self.assertEqual(sweep.verdict(ref, item, 0), expected)

    def test_a_fault_is_counted_only_beyond_the_references_own_error(self):
        cases = [
            # conv, distance, reference's bound, verdict (max_res 1e-10)
            (1, 1.2e-7, 3e-8, 'ok'),              # might be 0.9e-7 off: within 1000 max_res
            (1, 1.2e-7, 1e-16, 'wrong success'),
            (0, 9e-11, 2e-11, 'ok'),              # might be 1.1e-10 off: a fair refusal
            (0, 9e-11, 1e-16, 'wrong refusal'),
        ]
        for conv, dist, bound, expected in cases:
            with self.subTest(conv=conv, dist=dist, bound=bound):
                item = {'conv': conv, 'dist': dist, 'max_res': 1e-10, 'it': 3, 'ref_bound': bound}
                self.assertEqual(sweep.verdict('good', item, 0), expected)

    def test_the_references_error_bound_follows_its_corrections(self):
        self.assertEqual(sweep.error_bound([3e-15]), 3e-15)
        self.assertAlmostEqual(sweep.error_bound([1e-6, 1e-9, 1e-12]), 1e-15, delta=1e-20)
        self.assertEqual(sweep.error_bound([1e-9, 1e-6]), 1e-6)  # growing: no better than the last
        self.assertEqual(sweep.error_bound([1e-6, math.inf]), math.inf)
        self.assertEqual(sweep.error_bound([]), math.inf)

    def test_no_answer_is_a_crash_or_a_timeout(self):
        item = {'max_res': 1e-8}
        self.assertEqual(sweep.verdict('good', item, -11), 'crash')
        self.assertEqual(sweep.verdict('good', item, 'timeout'), 'timeout')


class OutputTest(unittest.TestCase):
    def test_errors_are_read_with_their_continuation_lines(self):
        err = ("logic_error exception caught\n"
               "vmsh: line 60: vm_model_get: Error in x.h, line 40 : \n"
               "Gmres failed to converge\n"
               "Level 2 Warning in y.cc, line 5: something\n"
               "vmsh: line 7: vm_model_get: bad\n")
        self.assertEqual(sweep.errors_of(err), [[60, 'vm_model_get: Error in x.h, line 40 : Gmres failed to converge'],
                                                [7, 'vm_model_get: bad']])

    def test_a_run_is_judged_road_by_road_over_the_main_variable(self):
        p = {'family': 'penalty', 'solves': [{'road': 'superlu', 'max_res': 1e-8, 'max_iter': None},
                                             {'road': 'gmres/ilu', 'max_res': 1e-8, 'max_iter': 5},
                                             {'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None}]}
        out = ('"@ref"\n  1\n"@interval"\n  2  2\n"@road 0"\n  0  1\n"@u 0"\n  1  2\n'
               '"@road 1"\n  5  1\n"@u 1"\n  1  2.1\n"@road 2"\n  -1  -1\n"@u 2"\n  0  0\n')
        values = sweep.parse(out)
        values['ref_trust'] = True
        # The reference's first entry is a multiplier: it is not compared.
        r = sweep.judge(p, values, [99.0, 1.0, 2.0], 1e-16, 'vmsh: line 30: vm_model_get: failed\n', 1, {30: 2})
        self.assertEqual(r['ref'], 'good')
        self.assertEqual([x['verdict'] for x in r['results']], ['ok', 'wrong success', 'error'])
        self.assertAlmostEqual(r['results'][1]['dist'], 0.05, delta=1e-12)
        self.assertEqual(r['results'][2]['error'], 'vm_model_get: failed')

    def test_a_refusal_by_superlu_is_a_fault_only_on_a_regular_family(self):
        for ref_conv in (-1, 1):
            for conv in (0, 1):
                out = f'"@ref"\n  {ref_conv}\n"@road 0"\n  5  {conv}\n"@u 0"\n  0\n'
                for family, ref, verdict in [
                        ('singular', ['refused', 'answered singular'][ref_conv > 0], ['ok', 'wrong success'][conv]),
                        ('slip', ['refused regular', 'poor'][ref_conv > 0], 'unjudged')]:
                    with self.subTest(family=family, ref_conv=ref_conv, conv=conv):
                        p = {'family': family, 'solves': [{'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None}]}
                        r = sweep.judge(p, sweep.parse(out), None, None, '', 1, {})
                        self.assertEqual(r['ref'], ref)
                        self.assertEqual(r['results'][0]['verdict'], verdict)

    def test_a_slip_penalty_past_working_precision_may_be_refused(self):
        out = '"@ref"\n  -1\n"@road 0"\n  5  1\n"@u 0"\n  0\n'
        singular = 'vmsh: line 9: vm_model_get: SuperLU solve failed: the matrix is singular to working precision\n'
        for bc, R, err, ref in [('pen', 3e15, singular, 'refused beyond precision'),
                                ('pen', 2e14, singular, 'refused regular'),
                                ('mult', 3e15, singular, 'refused regular'),
                                ('pen', 3e15, 'vmsh: line 9: vm_model_get: out of memory\n', 'refused regular')]:
            with self.subTest(bc=bc, R=R, err=err):
                p = {'family': 'slip', 'bc': bc, 'R': R,
                     'solves': [{'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None}]}
                r = sweep.judge(p, sweep.parse(out), None, None, err, 1, {})
                self.assertEqual(r['ref'], ref)
                self.assertEqual(r['results'][0]['verdict'], 'unjudged')

    def test_a_penalty_integrated_below_its_degree_past_working_precision_may_be_refused(self):
        out = '"@ref"\n  -1\n"@road 0"\n  5  1\n"@u 0"\n  0\n'
        singular = 'vmsh: line 9: vm_model_get: SuperLU solve failed: the matrix is singular to working precision\n'
        for family, lowdeg, R, ref in [('lowdeg', True, 7e15, 'refused beyond precision'),
                                       ('lowdeg', True, 1e13, 'refused regular'),
                                       ('penalty', False, 7e15, 'refused regular')]:
            with self.subTest(family=family, R=R):
                p = {'family': family, 'bc': 'pen', 'R': R, 'lowdeg': lowdeg,
                     'solves': [{'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None}]}
                self.assertEqual(sweep.judge(p, sweep.parse(out), None, None, singular, 1, {})['ref'], ref)

    def test_the_main_variable_is_cut_from_all_unknowns(self):
        values = {'interval': [3.0, 2.0]}
        self.assertEqual(sweep.main_part(values, [9.0, 8.0, 1.0, 2.0, 7.0]), [1.0, 2.0])
        self.assertIsNone(sweep.main_part(values, [9.0, 8.0, 1.0]))  # a vector too short
        self.assertIsNone(sweep.main_part({}, [1.0]))


class DrawTest(unittest.TestCase):
    def test_a_model_depends_on_its_seed_and_index_only(self):
        a = sweep.draw_model(3, 17, sweep.FAMILIES, sweep.ROADS)
        self.assertEqual(a, sweep.draw_model(3, 17, sweep.FAMILIES, sweep.ROADS))
        self.assertNotEqual(a, sweep.draw_model(4, 17, sweep.FAMILIES, sweep.ROADS))
        # A road run alone, to see a reported fault again, gets the options it had.
        for road in sweep.ROADS:
            alone = sweep.draw_model(3, 17, sweep.FAMILIES, [road])
            self.assertEqual(alone['solves'], [s for s in a['solves'] if s['road'] == road])
            self.assertEqual({k: v for k, v in alone.items() if k != 'solves'},
                             {k: v for k, v in a.items() if k != 'solves'})

    def test_the_draws_stay_in_their_ranges(self):
        for k in range(300):
            p = sweep.draw_model(1, k, ['slip', 'penalty', 'mass'], sweep.ROADS)
            self.assertIn(p['family'], ['slip', 'penalty', 'mass'])
            if p['family'] == 'penalty':
                self.assertEqual(p['bc'], 'pen')
            self.assertIn(p['bc'], ['pen', 'mult'])
            if p['bc'] == 'pen':
                self.assertTrue(1e2 <= p['R'] <= 1e16)
            if p['mass']:
                self.assertTrue(1 <= p['mass']['rho'] <= 1e12)
            for s in p['solves']:
                self.assertTrue(1e-12 <= s['max_res'] <= 1e-4)
                self.assertTrue(s['max_iter'] is None or 1 <= s['max_iter'] <= 1000)
            self.assertEqual([s['road'] for s in p['solves']], sweep.ROADS)

    def test_a_rotation_is_orthogonal(self):
        for k in range(20):
            p = sweep.draw_model(2, k, ['slip'], sweep.ROADS)
            Q = sweep.rotation(p)
            for i in range(p['dim']):
                for j in range(p['dim']):
                    dot = sum(Q[i][m] * Q[j][m] for m in range(p['dim']))
                    self.assertAlmostEqual(dot, 1.0 if i == j else 0.0, delta=1e-14)


if __name__ == '__main__':
    unittest.main()
