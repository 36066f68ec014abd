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
    CONVERGED = 'cg did not converge! Its residual is 0.3 of |b| against max_res 1e-08 at its iteration limit (5 iterations)'
    SINGULAR = 'gmres did not converge! Its residual stopped falling: the model may be singular, or too hard'

    def test_each_answer_is_judged_by_its_measures(self):
        w, s = self.CONVERGED, self.SINGULAR
        cases = [
            # reference, conv, distance, plain residual, warning, verdict (max_res 1e-8)
            ('good', 1, 5e-6, 1e-9, '', 'right'),                  # within 1000 max_res
            ('good', 1, 2e-5, 1e-9, '', 'u off, residuals met'),  # a mode no residual reads, apart
            ('good', 1, math.inf, 1e-9, '', 'wrong success u'),    # a NaN in the answer
            ('good', 1, 1e-9, 3e-8, '', 'wrong success residual'),  # u near, |b - Ax| not met
            ('good', 1, 1e-9, (3e-8, 5.0), '', 'right'),          # ... at the rounding of its products
            ('good', 1, 1e-9, (3e-8, 20.0), '', 'wrong success residual'),  # ... above it
            ('good', 1, 1e-9, math.inf, '', 'wrong success residual'),
            ('poor', 1, 1.0, 3e-8, '', 'wrong success residual'),  # the residual needs no reference
            ('poor', 1, 1.0, 1e-9, '', 'unjudged'),
            ('good', 0, 1e-9, None, w, 'honest conv 0'),          # within max_res, but it says why
            ('good', 0, 1e-9, None, '', 'silent conv 0'),
            ('good', 0, 1e-9, None, 'pivot 3 too small', 'silent conv 0'),  # no measure read
            ('poor', 0, 1.0, None, '', 'silent conv 0'),
            ('good', 0, 1.0, None, s, 'may be singular'),         # said of a regular model
            ('poor', 0, 1.0, None, s, 'honest conv 0'),
            ('good', -1, 1.0, None, '', 'error'),                 # the solve raised an error
            ('refused', 1, math.inf, 1e-20, '', 'wrong success u'),
            ('refused', 0, math.inf, None, s, 'honest conv 0'),
            ('refused', 0, math.inf, None, '', 'silent conv 0'),
            ('refused', -1, math.inf, None, '', 'refused'),
            ('answered singular', 1, 0.0, 1e-20, '', 'wrong success u'),  # SuperLU's answer is no answer
            ('refused regular', 1, math.inf, 1e-9, '', 'unjudged'),  # no reference to judge u by
        ]
        for ref, conv, dist, plain, warning, expected in cases:
            with self.subTest(ref=ref, conv=conv, dist=dist, plain=plain, warning=warning):
                item = {'conv': conv, 'dist': dist, 'max_res': 1e-8, 'it': 3, 'warning': warning}
                if isinstance(plain, tuple):  # the plain residual and the backward error, in eps
                    item['plain'], item['backward'] = plain
                elif plain is not None:
                    item['plain'] = plain
                self.assertEqual(sweep.verdict(ref, item, 0), expected)

    def test_multipliers_are_judged_apart_when_u_is_right(self):
        for mdist, dist, expected in [(5e-6, 1e-9, 'right'), (2e-5, 1e-9, 'multipliers off'),
                                      (2e-5, 2e-5, 'u off, residuals met'), (None, 1e-9, 'right')]:
            with self.subTest(mdist=mdist, dist=dist):
                item = {'conv': 1, 'dist': dist, 'max_res': 1e-8, 'it': 3, 'plain': 1e-9}
                if mdist is not None:
                    item['mdist'] = mdist
                self.assertEqual(sweep.verdict('good', item, 0), expected)

    def test_a_documented_refusal_is_no_error(self):
        item = {'conv': -1, 'dist': 1.0, 'max_res': 1e-8, 'it': -1, 'error': 'two conditions on the same dofs',
                'documented': True}
        self.assertEqual(sweep.verdict('good', item, 0), 'refused')

    def test_a_fault_is_counted_only_beyond_the_references_own_error(self):
        cases = [
            # distance, reference's bound, verdict (max_res 1e-10)
            (1.2e-7, 3e-8, 'right'),              # might be 0.9e-7 off: within 1000 max_res
            (1.2e-7, 1e-16, 'wrong success u'),
        ]
        for dist, bound, expected in cases:
            with self.subTest(dist=dist, bound=bound):
                item = {'conv': 1, 'dist': dist, 'max_res': 1e-10, 'it': 3, 'ref_bound': bound}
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

    def test_warnings_are_read_between_the_marks(self):
        err = ("Level 2 Warning in a.cc, line 1: before any solve\n"
               "vmsh: line 40: vm_util: Bad command name: @mark 0\n"
               "Level 2 Warning in b.h, line 391: cg did not converge! Its residual is 3\n"
               "vmsh: line 42: vm_util: Bad command name: @mark end\n"
               "vmsh: line 50: vm_util: Bad command name: @mark 1\n"
               "vmsh: line 52: vm_util: Bad command name: @mark end\n"
               "vmsh: line 60: vm_util: Bad command name: @mark 2\n"
               "Level 2 Warning in c.h, line 5: pivot 3 too small\n"
               "Level 2 Warning in c.h, line 9: gmres did not converge!\n"
               "vmsh: line 61: vm_model_get: failed\n")
        self.assertEqual(sweep.warnings_of(err), {0: 'cg did not converge! Its residual is 3',
                                                  2: 'pivot 3 too small | gmres did not converge!'})
        self.assertEqual(sweep.errors_of(err), [[61, 'vm_model_get: failed']])  # the marks are no errors

    def test_a_run_is_judged_road_by_road(self):
        p = {'family': 'multipliers', 'solves': [{'road': 'superlu', 'max_res': 1e-8, 'max_iter': None},
                                                 {'road': 'gmres/ilu', 'max_res': 1e-8, 'max_iter': 5},
                                                 {'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None},
                                                 {'road': 'gmres/ilut', 'max_res': 1e-8, 'max_iter': None},
                                                 {'road': 'auto', 'max_res': 1e-8, 'max_iter': None}]}
        # K = diag(1, 1e9, 1e9), b = (1, 1e9, 2e9): the multiplier first, then u; its rows
        # weigh little in |b|, so a multiplier off leaves the plain residual small.
        system = '"@jc"\n  1  2  3  4\n"@ir"\n  1  2  3\n"@v"\n  1  1e9  1e9\n"@b"\n  1  1e9  2e9\n'
        out = ('"@ref"\n  1\n"@interval"\n  2  2\n' + system +
               '"@road 0"\n  0  1\n"@x 0"\n  1  1  2\n'
               '"@road 1"\n  5  1\n"@x 1"\n  1  1  2.1\n'       # u off, its residual too: a wrong success
               '"@road 2"\n  -1  -1\n"@x 2"\n  0  0  0\n'
               '"@road 3"\n  9  0\n"@x 3"\n  1  1  2\n'
               '"@road 4"\n  3  1\n"@x 4"\n  1.5  1  2\n')       # the multiplier off alone
        values = sweep.parse(out)
        values.update(ref_trust=True, mult_bound=0.0)
        err = ('vmsh: line 30: vm_model_get: failed\n'
               'vmsh: line 33: vm_util: Bad command name: @mark 3\n'
               'Level 2 Warning in b.h, line 391: gmres did not converge! Its residual is 3\n')
        r = sweep.judge(p, values, [1.0, 1.0, 2.0], 1e-16, err, 1, {30: 2})
        self.assertEqual(r['ref'], 'good')
        self.assertEqual([x['verdict'] for x in r['results']],
                         ['right', 'wrong success residual', 'error', 'honest conv 0', 'multipliers off'])
        self.assertAlmostEqual(r['results'][1]['dist'], 0.05, delta=1e-12)
        self.assertAlmostEqual(r['results'][1]['plain'], 0.1 / math.sqrt(5), delta=1e-12)
        self.assertLess(r['results'][4]['plain'], 1e-8)
        self.assertEqual(r['results'][2]['error'], 'vm_model_get: failed')

    def test_a_refusal_by_superlu_is_a_fault_only_on_a_regular_family(self):
        for ref_conv in (-1, 1):
            for conv in (0, 1):
                out = f'"@ref"\n  {ref_conv}\n"@road 0"\n  5  {conv}\n"@x 0"\n  0\n'
                for family, ref, verdict in [
                        ('singular', ['refused', 'answered singular'][ref_conv > 0],
                         ['silent conv 0', 'wrong success u'][conv]),
                        ('slip', ['refused regular', 'poor'][ref_conv > 0], ['silent conv 0', 'unjudged'][conv])]:
                    with self.subTest(family=family, ref_conv=ref_conv, conv=conv):
                        p = {'family': family, 'solves': [{'road': 'cg/ildlt', 'max_res': 1e-8, 'max_iter': None}]}
                        r = sweep.judge(p, sweep.parse(out), None, None, '', 1, {})
                        self.assertEqual(r['ref'], ref)
                        self.assertEqual(r['results'][0]['verdict'], verdict)

    def test_a_slip_penalty_past_working_precision_may_be_refused(self):
        out = '"@ref"\n  -1\n"@road 0"\n  5  1\n"@x 0"\n  0\n'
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
        out = '"@ref"\n  -1\n"@road 0"\n  5  1\n"@x 0"\n  0\n'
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


class SummaryTest(unittest.TestCase):
    """The sweep's pass or fail from its verdicts: it fails a road that refuses every model,
    and one that calls every wrong answer converged."""

    def run_summary(self, verdicts_by_road, max_faults=0, max_conv0=1.0):
        import argparse
        import contextlib
        import io
        roads = list(verdicts_by_road)
        results = {}
        for k in range(max(len(v) for v in verdicts_by_road.values())):
            items = [{'road': road, 'verdict': v[k], 'max_res': 1e-8, 'max_iter': None, 'conv': 1, 'it': 3,
                      'dist': 1e-9, 'ref_bound': 0.0} for road, v in verdicts_by_road.items()]
            results[k] = {'params': {'family': 'penalty', 'dim': 2, 'degree': 1, 'n': 4, 'grade': 1.0,
                                     'bc': 'pen', 'R': 1e8, 'mass': None, 'stiff': None},
                          'ref': 'good', 'results': items, 'seconds': 0.0}
        a = argparse.Namespace(seed=1, max_faults=max_faults, max_conv0=max_conv0)
        with contextlib.redirect_stdout(io.StringIO()) as out:
            status = sweep.summary(a, 'vmsh', roads, results)
        return status, out.getvalue().splitlines()[-1]

    def test_both_sides_fail(self):
        good = ['right'] * 8 + ['honest conv 0'] * 2
        cases = [
            ({'superlu': good, 'cg/ildlt': good}, 0, 1.0, 0),
            ({'superlu': good, 'cg/ildlt': ['error'] * 10}, 0, 1.0, 1),            # refuses everything
            ({'superlu': good, 'cg/ildlt': ['wrong success u'] * 10}, 0, 1.0, 1),  # says yes to everything
            ({'superlu': good, 'cg/ildlt': ['wrong success residual'] * 3 + good[3:]}, 0, 1.0, 1),
            ({'superlu': good, 'cg/ildlt': ['silent conv 0'] + good[1:]}, 0, 1.0, 1),
            ({'superlu': good, 'cg/ildlt': ['may be singular'] + good[1:]}, 0, 1.0, 1),
            # A baseline of known faults passes, and still fails both kinds of bad road.
            ({'superlu': good, 'cg/ildlt': ['error'] * 2 + good[2:]}, 2, 1.0, 0),
            ({'superlu': good, 'cg/ildlt': ['error'] * 10}, 2, 1.0, 1),
            ({'superlu': good, 'cg/ildlt': ['wrong success u'] * 10}, 2, 1.0, 1),
            # Honest conv 0 everywhere is no fault, but more than the share allowed fails.
            ({'superlu': good, 'cg/ildlt': ['honest conv 0'] * 10}, 0, 1.0, 0),
            ({'superlu': good, 'cg/ildlt': ['honest conv 0'] * 10}, 0, 0.5, 1),
            ({'superlu': good, 'cg/ildlt': good}, 0, 0.5, 0),
            ({'superlu': good, 'cg/ildlt': ['multipliers off'] + good[1:]}, 0, 1.0, 0),  # reported apart
        ]
        for roads, max_faults, max_conv0, expected in cases:
            with self.subTest(roads=roads['cg/ildlt'], max_faults=max_faults, max_conv0=max_conv0):
                status, last = self.run_summary(roads, max_faults, max_conv0)
                self.assertEqual(status, expected)
                self.assertTrue(last.startswith('sweep verdict: ' + ['PASS', 'FAIL'][expected]), last)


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

    def test_the_new_families_stay_in_their_ranges(self):
        for k in range(300):
            p = sweep.draw_model(1, k, ['graded', 'nearnull', 'heldmass', 'repeated'], sweep.ROADS)
            with self.subTest(k=k, family=p['family']):
                if p['family'] == 'graded':
                    self.assertEqual((p['dim'], p['degree'], p['grade'], p['lowdeg_im']), (3, 2, 2.0, 1))
                    self.assertTrue(1e6 <= p['R'] <= 1e10 and 1e6 <= p['stiff']['contrast'] <= 1e12)
                elif p['family'] == 'nearnull':
                    self.assertEqual((p['bc'], p['mass'], p['stiff']), ('none', None, None))
                    self.assertTrue(1e-10 <= p['eps'] <= 1e-3)
                    self.assertTrue(p['n'] <= 100)
                    for s in p['solves']:
                        self.assertTrue(s['max_iter'] is None or 50 <= s['max_iter'] <= 110)
                elif p['family'] == 'heldmass':
                    self.assertEqual((p['bc'], p['R'], p['mass']['rho']), ('pen', 1e8, 1e12))
                    self.assertTrue(0.3 <= p['mass']['cut'] <= 0.7)
                else:
                    q = p['repeat']
                    self.assertEqual((p['degree'], p['bc']), (1, 'mult'))
                    self.assertTrue(q['k'] == 0 if q['kind'] == 'twice' else 1 <= q['k'] <= min(100, q['boundary']))
                    self.assertEqual(sweep.no_answer(p), q['kind'] == 'inconsistent')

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
