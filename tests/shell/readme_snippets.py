#!/usr/bin/env python3
"""Keeps the README's shell snippets run by the shell tests.

Every block of code in README.md without a language mark (the ```sh blocks are
commands of the system's shell) is a program of scripts/vmsh. Each must stand, as
written, at the head of one of the tests/shell/readme_*.vm scripts, after nothing but
comment lines, so that its shell test runs it as a reader would and compares what it
prints with the script's .out; lines after it may check more. Each readme_*.vm script
must hold one of the README's blocks, so that none outlives its text.

Usage: readme_snippets.py PROJECT_ROOT
"""
import pathlib
import sys


def shell_blocks(text):
    """The README's blocks without a language mark: (line number, text)."""
    blocks, current, start, fence = [], None, 0, None
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        stripped = line.rstrip('\n')
        if current is None:
            if stripped.startswith('```'):
                fence = stripped[3:].strip()
                current, start = [], number
        elif stripped == '```':
            if not fence:
                blocks.append((start, ''.join(current)))
            current = None
        else:
            current.append(line)
    if current is not None:
        raise SystemExit(f'README.md: the block opened at line {start} is not closed')
    return blocks


def head_holds(script, block):
    """Whether the script holds the block after comment and blank lines only."""
    at = script.find(block)
    while at >= 0:
        before = script[:at]
        if (before == '' or before.endswith('\n')) and all(
                not l.strip() or l.lstrip().startswith('//') for l in before.splitlines()):
            return True
        at = script.find(block, at + 1)
    return False


def problems(root):
    readme = (root / 'README.md').read_text()
    scripts = {p.name: p.read_text() for p in sorted((root / 'tests' / 'shell').glob('readme_*.vm'))}
    found = []
    used = set()
    for line, block in shell_blocks(readme):
        holders = [name for name, text in scripts.items() if head_holds(text, block)]
        if not holders:
            first = block.splitlines()[0] if block.strip() else '(empty)'
            found.append(f'README.md:{line}: the block starting "{first}" is at the head of no '
                         'tests/shell/readme_*.vm script')
        used.update(holders)
    for name in scripts:
        if name not in used:
            found.append(f'tests/shell/{name}: holds none of the README\'s blocks')
    return found


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    found = problems(pathlib.Path(argv[1]))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
