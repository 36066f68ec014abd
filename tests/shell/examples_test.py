#!/usr/bin/env python3
"""Runs the two computing examples through the shell and checks what they found.

examples/heat_theta.vm steps the heat equation from the first mode of the Laplacian on
the unit square: its decay over the run must follow the closed form exp(-2 pi^2 t) of
that mode, computed here, and every step's solve must have converged.
examples/hyperelastic_continuation.vm raises the load on a hyperelastic cantilever:
it must reach its last load through converged steps of growing load and deflection.

Usage: examples_test.py VMSH PROJECT_ROOT WORK_DIR
"""
import math
import pathlib
import re
import shutil
import subprocess
import sys


def run(vmsh, script, work):
    """The values a script shows, by name: floats, lists of rows of floats, or text."""
    work.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([vmsh, str(script)], cwd=work, capture_output=True, text=True, timeout=600)
    if done.returncode != 0 or done.stderr:
        sys.exit(f'{script.name}: status {done.returncode}\n{done.stderr}')
    values, name = {}, None
    for line in done.stdout.splitlines():
        whole = re.match(r'^(\w+) = (.*)$', line)
        opened = re.match(r'^(\w+) =$', line)
        if whole:
            values[whole.group(1)], name = parse(whole.group(2)), None
        elif opened:
            name = opened.group(1)
            values[name] = []
        elif name and line.startswith('  '):
            values[name].append([parse(x) for x in line.split()])
    return values


def parse(text):
    try:
        return float(text)
    except ValueError:
        return text


def flat(rows):
    return [x for row in rows for x in row]


def check(failures, condition, what):
    if not condition:
        failures.append(what)


def main():
    vmsh, root, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    failures = []

    heat = run(vmsh, root / 'examples' / 'heat_theta.vm', work / 'heat')
    t = heat['final_time']
    exact = math.exp(-2 * math.pi ** 2 * t)
    check(failures, abs(t - 0.05) < 1e-12, f'heat: final time {t}, not 0.05')
    check(failures, heat['converged_steps'] == 20, f"heat: {heat['converged_steps']} converged steps of 20")
    # Crank-Nicolson at dt = T/20 and P2 at h = 1/8 follow the mode to a few 1e-4.
    decay = heat['decay_at_final_time']
    check(failures, abs(decay - exact) < 1e-3 * exact, f'heat: decay {decay}, the closed form {exact}')
    check(failures, 0 < heat['worst_relative_error'] < 1e-3,
          f"heat: worst relative error over the steps {heat['worst_relative_error']}")
    check(failures, flat(heat['peak_position']) == [0.5, 0.5], f"heat: peak at {heat['peak_position']}")

    beam = run(vmsh, root / 'examples' / 'hyperelastic_continuation.vm', work / 'continuation')
    loads, iterations, deflection = flat(beam['loads']), flat(beam['iterations']), flat(beam['deflection'])
    check(failures, beam['last_load'] == 1 and loads and loads[-1] == 1, f"continuation: last load {beam['last_load']}")
    check(failures, len(loads) == beam['load_steps'] == len(iterations) == len(deflection) >= 4,
          f'continuation: {len(loads)} loads, {len(iterations)} iteration counts, {len(deflection)} deflections')
    check(failures, all(a < b for a, b in zip(loads, loads[1:])), f'continuation: loads not increasing: {loads}')
    check(failures, all(a < b for a, b in zip(deflection, deflection[1:])) and deflection[0] > 0,
          f'continuation: deflections not increasing: {deflection}')
    # Each recorded step converged within the example's limit of Newton iterations.
    check(failures, all(1 <= it <= 12 for it in iterations), f'continuation: iterations {iterations}')
    check(failures, beam['stiffening'] == 'T', 'continuation: no stiffening')
    if failures:
        sys.exit('\n'.join(failures))


if __name__ == '__main__':
    main()
