#!/usr/bin/env python3
"""Keeps a document's shell snippets run by the shell tests.

Every block of code in the document (README.md unless named) without a language mark
(the ```sh blocks are commands of the system's shell, ```ebnf a grammar) is a program
of scripts/vmsh. Each must stand, as written, at the head of one of the
tests/shell/PREFIX*.vm scripts (PREFIX readme_ unless named), after nothing but comment
lines, so that its shell test runs it as a reader would and compares what it prints
with the script's .out; lines after it may check more. Each of those scripts must hold
one of the document's blocks, so that none outlives its text.

Usage: readme_snippets.py PROJECT_ROOT [DOCUMENT PREFIX]
"""
import pathlib
import sys


def shell_blocks(text):
    """The blocks without a language mark: (line number, text)."""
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
        raise SystemExit(f'the block opened at line {start} is not closed')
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


def problems(root, document='README.md', prefix='readme_'):
    text = (root / document).read_text()
    scripts = {p.name: p.read_text() for p in sorted((root / 'tests' / 'shell').glob(prefix + '*.vm'))}
    found = []
    used = set()
    for line, block in shell_blocks(text):
        holders = [name for name, text in scripts.items() if head_holds(text, block)]
        if not holders:
            first = block.splitlines()[0] if block.strip() else '(empty)'
            found.append(f'{document}:{line}: the block starting "{first}" is at the head of no '
                         f'tests/shell/{prefix}*.vm script')
        used.update(holders)
    for name in scripts:
        if name not in used:
            found.append(f'tests/shell/{name}: holds none of the blocks of {document}')
    return found


def main(argv):
    if len(argv) not in (2, 4):
        raise SystemExit(__doc__)
    found = problems(pathlib.Path(argv[1]), *argv[2:])
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
