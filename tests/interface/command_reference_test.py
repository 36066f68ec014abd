#!/usr/bin/env python3
"""The check of the functions' reference fails for each way the names and the tables can
part: a sub-command missing from the names, one named there but absent from the tables, a
function missing, names that do not fit a sub-command's or an sp_ gateway's counts, names
other than those the sub-command's table entry declares, and a reference file that is not
what the names give. Each row edits a copy of the project's
data file in a scratch folder and runs the checker on it.

Usage: command_reference_test.py CHECKER PROJECT_ROOT
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1)
ROOT = sys.argv.pop(1)
DATA = os.path.join(ROOT, 'doc', 'command_arguments.txt')
DOC = os.path.join(ROOT, 'doc', 'commands.md')


def drop_line(pattern):
    return lambda text: re.sub(pattern, '', text, count=1, flags=re.M)


def replace(old, new):
    return lambda text: text.replace(old, new, 1)


# (what, the edit of the data file, a text the failure names).
ROWS = [
    ('a sub-command missing', drop_line(r"^  outer faces.*\n"), "vm_mesh_get lacks 'outer faces'"),
    ('a sub-command of no table', replace("  outer faces", "  outer facets"),
     "vm_mesh_get has no sub-command 'outer facets'"),
    ('a slicer missing', drop_line(r"^  explode.*\n"), "vm_slice:slicer lacks 'explode'"),
    ('a function missing', drop_line(r"^vm_exit .*\n  \*.*\n"), "vm_exit is missing"),
    ('a function unknown', replace("vm_exit ", "vm_quit "), "vm_quit is not a function"),
    ('an argument too many', replace("  outer faces: [CVIDS]", "  outer faces: [CVIDS] [MORE]"),
     "'outer faces' takes 0 to 1 arguments"),
    ('a required argument made optional', replace("  faces from pid: PIDS", "  faces from pid: [PIDS]"),
     "'faces from pid' takes 1 arguments"),
    ('an sp_ count', replace("  *: A [alpha] -> L [U] [P]", "  *: A -> L [U] [P]"), "sp_lu does not take"),
    ('an sp_ output too many', replace("  *: L b -> x", "  *: L b -> x [y]"), "sp_chsolve does not take"),
    ('a bound of more one too many', replace("  keep: OBJ ...256", "  keep: OBJ ...257"), "'keep' takes 1 to 256"),
    ('a bound of more one too few', replace("  keep: OBJ ...256", "  keep: OBJ ...255"), "'keep' takes 1 to 256"),
    ('a bound of more below its names', replace("  keep: OBJ ...256", "  keep: OBJ [A] ...1"), "below the names"),
    ('a group counting one word short', replace("[OPTION [NAME]] -> -", "[OPTION] -> -"),
     "'export to dx' takes 1 to 3 arguments"),
    ('a group left open', replace("[OPTION [NAME]] -> -", "[OPTION [NAME] -> -"), "unbalanced brackets"),
    ('an argument named other than its table declares',
     replace("  basic dof nodes: [DOFS] -> PTS", "  basic dof nodes: [CVIDS] -> PTS"),
     "'basic dof nodes' is named '[CVIDS] -> PTS' where its table declares '[DOFS] -> PTS'"),
    ('an output named other than its table declares',
     replace("  volumic source: MIM MF MFDATA F -> V", "  volumic source: MIM MF MFDATA F -> U"),
     "'volumic source' is named 'MIM MF MFDATA F -> U' where its table declares 'MIM MF MFDATA F -> V'"),
    ('names left to be given where the table declares them',
     replace("  save matrix: FORMAT FILENAME SPMAT -> -", "  save matrix"),
     "'save matrix' is named '? -> ?' where its table declares 'FORMAT FILENAME SPMAT -> -'"),
    ('a note below no entry', replace("vm_delete -- Deletes the objects given, in order.\n",
                                      "vm_delete -- Deletes the objects given, in order.\n    a note\n"),
     "a note below no entry"),
]


class CommandReference(unittest.TestCase):
    def run_checker(self, data, doc):
        return subprocess.run([CHECKER, data, '--check', doc], capture_output=True, text=True, timeout=120)

    def test_project_agrees(self):
        run = self.run_checker(DATA, DOC)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_each_disagreement_fails(self):
        with open(DATA) as f:
            text = f.read()
        for what, edit, message in ROWS:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                edited = edit(text)
                self.assertNotEqual(edited, text, 'the edit found nothing to change')
                data = os.path.join(tmp, 'data.txt')
                with open(data, 'w') as f:
                    f.write(edited)
                run = self.run_checker(data, DOC)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)

    def test_stale_reference_fails(self):
        with open(DOC) as f:
            doc_text = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            doc = os.path.join(tmp, 'commands.md')
            with open(doc, 'w') as f:
                f.write(doc_text.replace("| `'outer faces'` ", "| `'outer facets'` ", 1))
            run = self.run_checker(DATA, doc)
            self.assertEqual(run.returncode, 1)
            self.assertIn('rewrite it with --write', run.stderr)
            # --write makes it what the names give.
            write = subprocess.run([CHECKER, DATA, '--write', doc], capture_output=True, text=True, timeout=120)
            self.assertEqual(write.returncode, 0, write.stderr)
            self.assertEqual(self.run_checker(DATA, doc).returncode, 0)


if __name__ == '__main__':
    unittest.main()
