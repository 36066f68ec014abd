#!/usr/bin/env python3
"""The programs that load the toolbox run on OpenBLAS's serial build, and the shell under
an address-space limit ends in bounded time whatever the number of cores.

- Linkage: for each program given, the loader resolves every BLAS, LAPACK and OpenBLAS
  name (SuperLU's libblas.so.3 included) into the serial build's folder, also when
  LD_LIBRARY_PATH points at the threaded build's folder.
- Limits (not under the sanitizers, which reserve terabytes of address space): a shell
  started under a small limit runs a statement and ends; one under a limit too small for
  the BLAS's work buffer ends at once with a message, and one just above that limit runs;
  a model whose factorisation cannot fit ends in the toolbox's out-of-memory error.

Usage: serial_blas_test.py SERIAL_FOLDER VMSH [--sanitized] PROGRAM...
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

SERIAL = os.path.realpath(sys.argv.pop(1))
VMSH = sys.argv.pop(1)
SANITIZED = '--sanitized' in sys.argv
if SANITIZED:
    sys.argv.remove('--sanitized')
PROGRAMS = sys.argv[1:]
del sys.argv[1:]

# The names under which a BLAS reaches a process.
BLAS_NAME = re.compile(r'^(libblas|libcblas|liblapack|libopenblas)[^/]*\.so')
THREADED = os.path.join(os.path.dirname(SERIAL), 'openblas-pthread')


def resolved_blas(program, env=None):
    """{name: resolved file} of the BLAS names the loader finds for PROGRAM."""
    out = subprocess.run(['ldd', program], capture_output=True, text=True, check=True, env=env,
                         timeout=60).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r'\s*(\S+) => (\S+)', line)
        if m and BLAS_NAME.match(m.group(1)):
            found[m.group(1)] = os.path.realpath(m.group(2))
    return found


class Linkage(unittest.TestCase):
    def check(self, env):
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                found = resolved_blas(program, env)
                # Every program stands on the toolbox, whose SuperLU needs libblas.so.3.
                self.assertIn('libblas.so.3', found)
                self.assertIn('libopenblas.so.0', found)
                for name, path in found.items():
                    self.assertEqual(os.path.dirname(path), SERIAL, f'{name} => {path}')

    def test_every_blas_name_resolves_to_the_serial_build(self):
        self.check(None)

    @unittest.skipUnless(os.path.isdir(THREADED), 'no threaded build installed')
    def test_the_library_path_does_not_bring_the_threaded_build_back(self):
        self.check(dict(os.environ, LD_LIBRARY_PATH=THREADED))


def run_limited(args, limit, timeout, cwd=None):
    """Runs the shell with an address-space limit of LIMIT bytes; fails on a hang."""
    def limit_address_space():
        _, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        return subprocess.run([VMSH] + args, capture_output=True, text=True, cwd=cwd,
                              preexec_fn=limit_address_space, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f'vmsh {args} under a limit of {limit} bytes did not end in {timeout} s')


# A 3-D P2 Poisson problem with Dirichlet multipliers, 204,011 unknowns: built in about
# 0.5 GB of address space, while SuperLU's factors take more than 2 GB.
TOO_LARGE_MODEL = """\
m = vm_mesh('regular simplices', 0:28, 0:28, 0:28);
vm_mesh_set(m, 'region', 1, vm_mesh_get(m, 'outer faces'));
mf = vm_mesh_fem(m, 1);
vm_mesh_fem_set(mf, 'classical fem', 2);
mim = vm_mesh_im(m, 4);
md = vm_model('real');
vm_model_set(md, 'add fem variable', 'u', mf);
vm_model_set(md, 'add Laplacian brick', mim, 'u');
vm_model_set(md, 'add initialized data', 'f', 1);
vm_model_set(md, 'add source term brick', mim, 'u', 'f');
vm_model_set(md, 'add Dirichlet condition with multipliers', mim, 'u', 2, 1);
vm_model_get(md, 'solve', 'lsolver', 'superlu');
solved = 1
"""


@unittest.skipIf(SANITIZED, 'the sanitizers reserve terabytes of address space')
@unittest.skipUnless(resource.getrlimit(resource.RLIMIT_AS)[1] == resource.RLIM_INFINITY,
                     'the address space already has a hard limit')
class AddressSpaceLimit(unittest.TestCase):
    def test_a_shell_under_a_small_limit_starts_and_ends(self):
        # The threaded build mapped 128 MB per core at load, and its workers could hang
        # the start; a few starts, since that depended on their timing.
        for start in range(10):
            r = run_limited(['-e', 'a = 1'], 400 * 10**6, 60)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, 'a = 1\n', ''), f'start {start}')

    NO_ROOM = re.compile(r'vmsh: not enough memory to start: the address-space limit \(ulimit -v\) of '
                         r'(\d+) MB leaves less than the \d+ MB the start needs beside the libraries\n')

    def start(self, limit):
        """'ran' or 'refused' for a start under LIMIT bytes; fails on anything else."""
        r = run_limited(['-e', 'a = 1'], limit, 20)
        if (r.returncode, r.stdout, r.stderr) == (0, 'a = 1\n', ''):
            return 'ran'
        m = self.NO_ROOM.fullmatch(r.stderr)
        self.assertTrue(r.returncode == 2 and r.stdout == '' and m, f'limit {limit}: {r}')
        self.assertEqual(int(m.group(1)), limit // 10**6)
        return 'refused'

    def test_a_start_without_room_for_the_blas_buffer_ends_with_a_message(self):
        # OpenBLAS retried the allocation of its work buffer without end under these.
        for limit in (120, 150, 170):
            self.assertEqual(self.start(limit * 10**6), 'refused', limit)
        # Both sides of the least limit that runs, found to 64 kB: every limit just above
        # it runs (the room checked covers what the start takes), every one below refuses.
        low, high = 100 * 10**6, 400 * 10**6
        self.assertEqual(self.start(high), 'ran')
        while high - low > 64000:
            mid = (low + high) // 2
            if self.start(mid) == 'ran':
                high = mid
            else:
                low = mid
        for step in range(1, 17):
            self.assertEqual(self.start(high + step * 64000), 'ran', high + step * 64000)
            self.assertEqual(self.start(low - step * 64000), 'refused', low - step * 64000)

    @staticmethod
    def least_start():
        """The least address-space limit under which the shell starts, to 1 MB."""
        low, high = 100 * 10**6, 400 * 10**6
        while high - low > 10**6:
            mid = (low + high) // 2
            if run_limited(['-e', 'a = 1'], mid, 20).returncode == 0:
                high = mid
            else:
                low = mid
        return high

    def test_a_program_too_large_for_the_limit_ends_in_an_out_of_memory_error(self):
        # A literal of 10^6 numbers in a column: its text and tree did not fit, and the
        # shell aborted on the uncaught exception.
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, 'literal.vm')
            with open(script, 'w') as f:
                f.write('x = [' + '; '.join('%.9f' % (k / 1e6) for k in range(10**6)) + '];\nn = size(x, 1)\n')
            # Some 16 MB above what the start takes on this machine: less than the literal needs.
            high = self.least_start()
            # 150 MB beside the start hold the literal's 8 MB of values several times over
            # (a token, a node and a value per number took 650 MB).
            small = run_limited([script], high + 16 * 10**6, 60, cwd=work)
            ample = run_limited([script], high + 150 * 10**6, 60, cwd=work)
        self.assertEqual((small.returncode, small.stdout), (1, ''), small.stderr)
        self.assertRegex(small.stderr, r'^vmsh: out of memory')
        self.assertEqual((ample.returncode, ample.stdout, ample.stderr), (0, 'n = 1000000\n', ''))

    def test_literals_of_booleans_and_strings_parse_within_a_few_times_their_values(self):
        # 10^6 booleans took 470 MB and 10^6 strings 520 MB: a token, a node and a value
        # each. 150 MB beside the start hold the 4 MB of booleans and the 32 MB of strings
        # (the strings' own records) several times over.
        literals = {
            'booleans': ('x = [' + ' '.join('%f' if k % 3 == 0 else '%t' for k in range(10**6)) + '];\n',
                         'n =\n  1  1000000\ntrue = 666666\n', 'true = sum(x)'),
            'strings': ('x = [' + ' '.join("'ab'" if k % 4 else '"cd"' for k in range(10**6)) + '];\n',
                        'n =\n  1  1000000\ntrue = 750000\n', "true = sum(x == 'ab')"),
        }
        high = self.least_start()
        for name, (literal, expected, query) in literals.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                script = os.path.join(work, 'literal.vm')
                with open(script, 'w') as f:
                    f.write(literal + 'n = size(x)\n' + query + '\n')
                r = run_limited([script], high + 150 * 10**6, 60, cwd=work)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, ''))

    def test_a_factorisation_too_large_for_the_limit_ends_in_an_out_of_memory_error(self):
        with tempfile.TemporaryDirectory() as work:
            script = os.path.join(work, 'too_large.vm')
            with open(script, 'w') as f:
                f.write(TOO_LARGE_MODEL)
            r = run_limited([script], 10**9, 240, cwd=work)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn('solved', r.stdout)
        self.assertRegex(r.stderr, r'(?s)vm_model_get: .*(SuperLU ran out of memory|out of memory: could not allocate)')


if __name__ == '__main__':
    unittest.main(verbosity=2)
