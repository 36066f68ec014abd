#!/usr/bin/env python3
"""Tests of scripts/check_layering.py: each row builds a small tree of its own in a
scratch folder and names the faults the check must report (file:line and the layers
in the text) or none.

Usage: check_layering_test.py PROJECT_ROOT
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), '..', '..'))
SCRIPT = os.path.join(ROOT, 'scripts', 'check_layering.py')
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_layering  # noqa: E402

# Files every scratch tree holds, so that includes of them resolve as in the project.
BASE = {
    'src/core/core_error.h': '',
    'src/mesh/velmor_mesh.h': '#include "core/core_error.h"\n',
    'src/mesh/velmor_mesh.cc': '#include "mesh/velmor_mesh.h"\n',
    'src/model/velmor_models.h': '#include "mesh/velmor_mesh.h"\n',
    'interface/core/velmorint.h': '#include "mesh/velmor_mesh.h"\n',
    'interface/commands/vm_mesh.cc': '#include "interface/core/velmorint.h"\n',
    'gateway/vmx_common.h': '#include "interface/core/velmorint.h"\n'
                            '#include "vudavo_api.h"\n',
    'host/vudavo_api.h': '#include <vector>\n',
    'tests/support/velmor_mesh_test_util.h': '#include "mesh/velmor_mesh.h"\n',
}

# (what, files added to BASE, expected faults: each a list of texts one line holds).
ROWS = [
    ('an upward include',
     {'src/mesh/velmor_mesh.cc': '#include <vector>\n#include "model/velmor_models.h"\n'},
     [['src/mesh/velmor_mesh.cc:2:', 'src/model', 'src/mesh']]),
    ('an upward include in angle brackets',
     {'src/mesh/x.cc': '#include <model/velmor_models.h>\n'},
     [['src/mesh/x.cc:1:', 'src/model', 'src/mesh']]),
    ('an upward include spelt tightly',
     {'src/mesh/velmor_mesh.cc': '  #  include"model/velmor_models.h"\n'},
     [['src/mesh/velmor_mesh.cc:1:', 'src/model', 'src/mesh']]),
    ('the host\'s header by its bare name in the library',
     {'src/mesh/velmor_mesh.cc': '\n#include "vudavo_api.h"\n'},
     [['src/mesh/velmor_mesh.cc:2:', '"vudavo_api.h" of host', 'src/mesh']]),
    ('the host\'s header in angle brackets in the library',
     {'src/core/core_error.cc': '#include <vudavo_api.h>\n'},
     [['src/core/core_error.cc:1:', 'host', 'src/core']]),
    ('the gateway\'s header by its bare name in the library',
     {'src/mesh/velmor_mesh.cc': '#include "vmx_common.h"\n'},
     [['src/mesh/velmor_mesh.cc:1:', 'of gateway', 'src/mesh']]),
    ('the gateway\'s header by its path from the root in the interface',
     {'interface/core/velmorint.cc': '#include "gateway/vmx_common.h"\n'},
     [['interface/core/velmorint.cc:1:', 'of gateway', 'interface/core']]),
    ('the host\'s header in the interface',
     {'interface/commands/vm_mesh.cc': '#include "host/vudavo_api.h"\n'},
     [['interface/commands/vm_mesh.cc:1:', 'host', 'interface/commands']]),
    ('a source in a folder that is no layer',
     {'src/extra/velmor_extra.cc': '#include <map>\n#include "mesh/velmor_mesh.h"\n'},
     [['src/extra/velmor_extra.cc:1:', 'src/extra/ is no layer'],
      ['src/extra/velmor_extra.cc:2:', 'src/extra', 'src/mesh']]),
    ('a header directly under src/',
     {'src/velmor_all.h': '#include "model/velmor_models.h"\n'},
     [['src/velmor_all.h:1:', 'src/ is no layer'],
      ['src/velmor_all.h:1:', 'src, which is no layer', 'src/model']]),
    ('a source in a folder of the interface that is no layer',
     {'interface/velmorint_extra.cc': ''},
     [['interface/velmorint_extra.cc:1:', 'interface/ is no layer']]),
    ('a source in a folder that is no layer, naming only system headers',
     {'src/extra/x.cc': '\n#include <vector>\n'},
     [['src/extra/x.cc:2:', 'src/extra/ is no layer']]),
    ('a header of a folder that is no layer, included by the library',
     {'src/extra/velmor_extra.h': '', 'src/mesh/velmor_mesh.cc': '#include "extra/velmor_extra.h"\n'},
     [['src/extra/velmor_extra.h:1:', 'src/extra/ is no layer'],
      ['src/mesh/velmor_mesh.cc:1:', 'src/mesh', 'src/extra/velmor_extra.h', 'no layer']]),
    ('a test helper included by the library',
     {'src/mesh/velmor_mesh.cc': '#include "tests/support/velmor_mesh_test_util.h"\n'},
     [['src/mesh/velmor_mesh.cc:1:', 'src/mesh', 'tests/support/velmor_mesh_test_util.h', 'no layer']]),
    ('a bare name of the includer\'s own folder',
     {'src/model/velmor_models.cc': '#include "velmor_models.h"\n'},
     [['src/model/velmor_models.cc:1:', 'src/model', 'write "model/velmor_models.h"']]),
    ('a full path into a higher layer',
     {'src/mesh/velmor_mesh.cc': '#include "{top}/src/model/velmor_models.h"\n'},
     [['src/mesh/velmor_mesh.cc:1:', 'src/model', 'src/mesh']]),
    ('a relative path into a higher layer',
     {'src/mesh/velmor_mesh.cc': '#include "../model/velmor_models.h"\n'},
     [['src/mesh/velmor_mesh.cc:1:', 'src/model', 'src/mesh']]),
    ('the host stand-in including the toolbox',
     {'host/vd_state.cc': '#include "vudavo_api.h"\n#include "mesh/velmor_mesh.h"\n'},
     [['host/vd_state.cc:2:', 'host', 'src/mesh']]),
    ('the library\'s precompiled header, forced into the core, holding higher headers',
     {'src/lavo/lavo.h': '',
      'cmake/pch/library.h': '#include <vector>\n#include "core/core_error.h"\n'
                             '#include "lavo/lavo.h"\n#include "mesh/velmor_mesh.h"\n'},
     [['cmake/pch/library.h:3:', 'src/lavo', 'src/core'],
      ['cmake/pch/library.h:4:', 'src/mesh', 'src/core']]),
    ('a lower header under every extension of C and C++',
     {'src/core/a.hpp': '#include "mesh/velmor_mesh.h"\n',
      'src/core/b.tpp': '#include "mesh/velmor_mesh.h"\n',
      'src/core/c.hxx': '#include "mesh/velmor_mesh.h"\n',
      'src/core/d.ipp': '#include "mesh/velmor_mesh.h"\n',
      'src/core/e.cpp': '#include "mesh/velmor_mesh.h"\n',
      'src/core/f.cxx': '#include "mesh/velmor_mesh.h"\n',
      'src/core/g.hh': '#include "mesh/velmor_mesh.h"\n',
      'src/core/h.inl': '#include "mesh/velmor_mesh.h"\n',
      'src/core/i.tcc': '#include "mesh/velmor_mesh.h"\n',
      'src/core/j.c': '#include "mesh/velmor_mesh.h"\n',
      'src/core/k.inc': '#include "mesh/velmor_mesh.h"\n'},
     [['src/core/%s:1:' % f, 'src/mesh', 'src/core']
      for f in ('a.hpp', 'b.tpp', 'c.hxx', 'd.ipp', 'e.cpp', 'f.cxx', 'g.hh', 'h.inl',
                'i.tcc', 'j.c', 'k.inc')]),
    ('system and third-party headers, downward includes and the gateway on the host',
     {'src/mesh/velmor_mesh.cc': '#include <vector>\n#include <string.h>\n'
                                 '#include <superlu/slu_ddefs.h>\n#include <core/core_error.h>\n'
                                 '#include "mesh/velmor_mesh.h"\n#include "velmor_undeclared.h"\n',
      'src/model/velmor_models.cc': '#include "model/velmor_models.h"\n'
                                    '// #include "interface/core/velmorint.h" once\n',
      'gateway/vmx_common.cc': '#include "vmx_common.h"\n#include "vudavo_api.h"\n'
                               '#include <vudavo_api.h>\n#include "sparse2.h"\n',
      'tests/mesh/velmor_mesh_test.cc': '#include "vmx_common.h"\n#include "vudavo_api.h"\n',
      'cmake/pch/interface.h': '#include "interface/core/velmorint.h"\n',
      'src/mesh/README.txt': '#include "interface/core/velmorint.h"\n'},
     []),
]


def make_tree(top, files):
    for path, text in files.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def unmatched(faults, expected):
    """The expected lines no fault holds, and the faults no expected line names."""
    missing = [e for e in expected if not any(all(t in f for t in e) for f in faults)]
    extra = [f for f in faults if not any(all(t in f for t in e) for e in expected)]
    return missing, extra


class SourceRows(unittest.TestCase):
    def test_rows(self):
        for what, files, expected in ROWS:
            with self.subTest(what), tempfile.TemporaryDirectory() as top:
                # A full path names the scratch tree's own file.
                make_tree(top, {p: text.replace('{top}', top)
                                for p, text in dict(BASE, **files).items()})
                faults = check_layering.check(top)
                missing, extra = unmatched(faults, expected)
                self.assertEqual((missing, extra), ([], []), faults)

    def test_command_exit_status(self):
        for files, status in (({}, 0),
                              ({'src/mesh/velmor_mesh.cc': '#include <model/velmor_models.h>\n'}, 1)):
            with tempfile.TemporaryDirectory() as top:
                make_tree(top, dict(BASE, **files))
                run = subprocess.run([sys.executable, SCRIPT, top], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn('layering: %d fault' % status, run.stdout)


def entry(build, source, *flags):
    return {'directory': build, 'file': source,
            'command': ' '.join(['/usr/bin/c++'] + list(flags) + ['-c', source])}


class BuildRows(unittest.TestCase):
    """The compile commands a build folder holds: which project folders a source sees
    and which precompiled header is forced into it."""

    def check(self, top, make_entries, extra_files=None):
        make_tree(top, dict(BASE, **(extra_files or {})))
        build = os.path.join(top, 'build')
        os.makedirs(build, exist_ok=True)
        database = os.path.join(build, 'compile_commands.json')
        with open(database, 'w', encoding='utf-8') as f:
            json.dump(make_entries(top, build), f)
        return check_layering.check_build(top, database)

    def test_rows(self):
        mesh = 'src/mesh/velmor_mesh.cc'
        pch_dir = 'CMakeFiles/vm_pch_library.dir'
        rows = [
            ('the library given the host\'s folder',
             lambda t, b: [entry(b, os.path.join(t, mesh), '-I%s/src' % t, '-I', t + '/host')],
             {}, [[mesh, '-I host/', 'src/mesh']]),
            ('the library given the gateway\'s folder as a system one, relatively',
             lambda t, b: [entry(b, '../' + mesh, '-I../src', '-isystem', '../gateway')],
             {}, [[mesh, '-isystem gateway/', 'src/mesh']]),
            ('the library given the project root',
             lambda t, b: [entry(b, os.path.join(t, mesh), '-I' + t + '/src', '-I' + t)],
             {}, [[mesh, '-I ./', 'src/mesh']]),
            ('the interface given the host\'s folder',
             lambda t, b: [entry(b, os.path.join(t, mesh), '-I' + t + '/src'),
                           entry(b, os.path.join(t, 'interface/commands/vm_mesh.cc'),
                                 '-I' + t, '-I' + t + '/host')],
             {}, [['interface/commands/vm_mesh.cc', '-I host/', 'interface/commands']]),
            ('a batch of library sources given the gateway\'s folder',
             lambda t, b: [entry(b, b + '/CMakeFiles/vm_mesh.dir/Unity/unity_0_cxx.cxx',
                                 '-I' + t + '/src', '-I' + t + '/gateway')],
             {'build/CMakeFiles/vm_mesh.dir/Unity/unity_0_cxx.cxx':
              '/* generated */\n#include "{top}/src/mesh/velmor_mesh.cc"\n'},
             [['unity_0_cxx.cxx (src/mesh/velmor_mesh.cc)', '-I gateway/', 'src/mesh']]),
            ('the library compiled with the interface\'s precompiled header',
             lambda t, b: [entry(b, os.path.join(t, mesh), '-I' + t + '/src',
                                 '-include', '%s/%s/cmake_pch.hxx' % (b, pch_dir))],
             {'cmake/pch/interface.h': '#include "interface/core/velmorint.h"\n',
              'build/%s/cmake_pch.hxx' % pch_dir:
              '#pragma GCC system_header\n#include "{top}/cmake/pch/interface.h"\n'},
             [[mesh, 'cmake/pch/interface.h', 'interface/core', 'src/mesh']]),
            ('a build as it should be',
             lambda t, b: [entry(b, os.path.join(t, mesh), '-I' + t + '/src', '-I' + b + '/gen',
                                 '-isystem', '/usr/include/superlu',
                                 '-include', '%s/%s/cmake_pch.hxx' % (b, pch_dir)),
                           entry(b, os.path.join(t, 'interface/commands/vm_mesh.cc'),
                                 '-I' + t + '/src', '-I' + t),
                           entry(b, os.path.join(t, 'gateway/vmx_common.cc'), '-I' + t,
                                 '-I' + t + '/gateway', '-I' + t + '/host'),
                           entry(b, os.path.join(t, 'tests/mesh/velmor_mesh_test.cc'),
                                 '-I' + t + '/host', '-I' + t + '/tests/support')],
             {'gateway/vmx_common.cc': '', 'tests/mesh/velmor_mesh_test.cc': '',
              'cmake/pch/library.h': '#include "core/core_error.h"\n',
              'build/%s/cmake_pch.hxx' % pch_dir: '#include "{top}/cmake/pch/library.h"\n'},
             []),
            ('a database without the library',
             lambda t, b: [entry(b, os.path.join(t, 'gateway/vmx_common.cc'), '-I' + t)],
             {}, [['no compile command of a library source']]),
        ]
        for what, make_entries, files, expected in rows:
            with self.subTest(what), tempfile.TemporaryDirectory() as top:
                # Generated files name project files by their full path.
                files = {p: text.replace('{top}', top) for p, text in files.items()}
                faults = self.check(top, make_entries, files)
                missing, extra = unmatched(faults, expected)
                self.assertEqual((missing, extra), ([], []), faults)


if __name__ == '__main__':
    unittest.main(verbosity=1)
