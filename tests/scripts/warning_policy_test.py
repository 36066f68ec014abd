#!/usr/bin/env python3
"""Which builds turn the compiler's warnings into errors: the checked roads
(scripts/test.sh, .ci/run) do, the user's roads (scripts/build.sh, scripts/demo.sh)
do not. Each row runs the project's own scripts, copied into a scratch tree with
stand-ins for cmake, ctest, the installer and the shell, and reads the VM_WERROR
value each configure step was given; nothing is compiled.

Usage: warning_policy_test.py PROJECT_ROOT
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), '..', '..'))

COPIED = ['scripts/build.sh', 'scripts/test.sh', 'scripts/demo.sh', '.ci/run']

# Stand-ins: cmake records its configure lines, the rest only succeed.
STUBS = {
    'bin/cmake': '#!/bin/sh\n'
                 'case "$1" in --build) exit 0 ;; esac\n'
                 'echo "$@" >> "$VM_POLICY_LOG"\n',
    'bin/ctest': '#!/bin/sh\nexit 0\n',
    'scripts/install_deps.sh': '#!/bin/sh\nexit 0\n',
    'scripts/vmsh': '#!/bin/sh\nexit 0\n',
}

# (road, VM_WERROR in the environment or None, the values its configure steps get).
ROWS = [
    ('scripts/build.sh', None, ['OFF']),
    ('scripts/build.sh', 'ON', ['ON']),
    ('scripts/demo.sh', None, ['OFF']),
    ('scripts/demo.sh', 'ON', ['OFF']),
    ('scripts/test.sh', None, ['ON', 'ON']),
    ('scripts/test.sh', 'OFF', ['OFF', 'OFF']),
    ('.ci/run', None, ['ON', 'ON']),
    ('.ci/run', 'OFF', ['ON', 'ON']),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class WarningPolicy(unittest.TestCase):
    def test_roads(self):
        for road, env_value, expected in ROWS:
            with self.subTest(road=road, VM_WERROR=env_value), tempfile.TemporaryDirectory() as tree:
                for rel in COPIED:
                    os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
                    shutil.copy(os.path.join(ROOT, rel), os.path.join(tree, rel))
                for rel, text in STUBS.items():
                    write(os.path.join(tree, rel), text)
                log = os.path.join(tree, 'configure.log')
                env = {k: v for k, v in os.environ.items() if k != 'VM_WERROR'}
                env['PATH'] = os.path.join(tree, 'bin') + os.pathsep + env.get('PATH', '')
                env['VM_POLICY_LOG'] = log
                if env_value is not None:
                    env['VM_WERROR'] = env_value
                run = subprocess.run(['bash', os.path.join(tree, road)], cwd=tree, env=env,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(log) as f:
                    lines = f.read().splitlines()
                values = [w.split('=', 1)[1] for line in lines for w in line.split()
                          if w.startswith('-DVM_WERROR=')]
                self.assertEqual(len(values), len(lines), lines)
                self.assertEqual(values, expected, lines)


if __name__ == '__main__':
    unittest.main()
