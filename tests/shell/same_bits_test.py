#!/usr/bin/env python3
"""Runs a script that builds the same enriched crack model twice and checks that every
value it shows has the same bits in both models and in every process.

The heap lays its blocks out differently from process to process (address randomisation)
and with the allocator's settings: each run is given other settings, so that an order
taken from addresses rather than from the data shows as differing last digits. The shell
writes reals with 17 significant digits, which tell every double apart.

Usage: same_bits_test.py VMSH SCRIPT WORK_DIR
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

ALLOCATOR_SETTINGS = ['', 'glibc.malloc.tcache_count=0', 'glibc.malloc.arena_max=1:glibc.malloc.top_pad=1',
                      'glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0:glibc.malloc.mmap_threshold=2048']


def run(vmsh, script, work, tunables):
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ)
    env.pop('GLIBC_TUNABLES', None)
    if tunables:
        env['GLIBC_TUNABLES'] = tunables
    done = subprocess.run([vmsh, str(script)], cwd=work, capture_output=True, text=True, timeout=300, env=env)
    if done.returncode != 0 or done.stderr:
        sys.exit(f'{script.name} [{tunables}]: status {done.returncode}\n{done.stderr}')
    return dict(re.findall(r'^(\w+) = (\S+)$', done.stdout, re.M))


def main():
    vmsh = str(pathlib.Path(sys.argv[1]).resolve())
    script, work = pathlib.Path(sys.argv[2]).resolve(), pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    runs = [run(vmsh, script, work / str(i), t) for i, t in enumerate(ALLOCATOR_SETTINGS)]
    failures = []
    first = runs[0]
    if sorted(first) != ['a', 'b', 'sa', 'sb']:
        failures.append(f'unexpected values shown: {first}')
    elif not 0 < float(first['a']) < float('inf'):
        failures.append(f'norm of the solution not a positive number: {first["a"]}')
    for i, r in enumerate(runs):
        if r != first:
            failures.append(f'run {i} [{ALLOCATOR_SETTINGS[i]}] shows {r}, run 0 shows {first}')
        if (r.get('a'), r.get('sa')) != (r.get('b'), r.get('sb')):
            failures.append(f'run {i} [{ALLOCATOR_SETTINGS[i]}]: the second model differs from the first: {r}')
    for f in failures:
        print(f)
    print(f'{len(runs) * 2 - len(failures)} passed, {len(failures)} failed')
    sys.exit(1 if failures else 0)


main()
