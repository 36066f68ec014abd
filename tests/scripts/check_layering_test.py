#!/usr/bin/env python3
"""Tests of scripts/check_layering.py: each row builds a small tree of its own in a
scratch folder and names the faults the check must report (file:line and the layers
in the text) or none. The check of a build's header lists is tried on a small CMake
project compiled with Ninja in a scratch folder (VM_CMAKE, VM_NINJA and VM_CXX name
the tools; by default those on the PATH).

Usage: check_layering_test.py PROJECT_ROOT
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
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
    ('an include named by a macro the file does not define',
     {'src/mesh/x.cc': '#include "mesh/velmor_mesh.h"\n#include VM_HEADER\n'},
     [['src/mesh/x.cc:2:', 'VM_HEADER', 'cannot follow']]),
    ('includes in comments, continued comments and raw strings are none',
     {'src/mesh/x.cc': '/*\n#include "model/velmor_models.h"\n*/\n'
                       'const char *t = R"x(\n#include "model/velmor_models.h"\n)x";\n'
                       '// a comment going on \\\n#include "model/velmor_models.h"\n'
                       'const char *q = "/*", c = \'"\';\nint n = 1\'000;\n'
                       '#include "mesh/velmor_mesh.h" // */\n'},
     []),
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


# The compiled project: the library's folders core, mesh and model, and a folder no
# target of which is built. Each source of src/mesh/ spelling an include of
# model/velmor_models.h its own way uses what it declares, so the compiler did open it.
USE_MODEL = 'velmor::model *p = nullptr;\n'
FIXTURE = {
    'src/core/core_error.h': '#pragma once\nnamespace velmor { struct error {}; }\n',
    'src/core/core_error.cc': '#include "core/core_error.h"\n',
    'src/mesh/velmor_mesh.h': '#pragma once\n#include "core/core_error.h"\n',
    'src/mesh/velmor_mesh.cc': '#include "mesh/velmor_mesh.h"\n',
    'src/model/velmor_models.h': '#pragma once\n#include "mesh/velmor_mesh.h"\n'
                                 'namespace velmor { struct model; }\n',
    'src/model/velmor_models.cc': '#include "model/velmor_models.h"\n',
    'src/legacy/zz_unbuilt.cc': '#include "core/core_error.h"\n',
    'cmake/pch/library.h': '#include "core/core_error.h"\n',
}
FIXTURE_CMAKE = textwrap.dedent('''\
    cmake_minimum_required(VERSION 3.20)
    project(fixture CXX)
    set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
    include({root}/cmake/layering.cmake)
    add_library(vm_core OBJECT src/core/core_error.cc)
    target_precompile_headers(vm_core PRIVATE cmake/pch/library.h)
    file(GLOB mesh_sources src/mesh/*.cc)
    add_library(vm_mesh OBJECT ${{mesh_sources}} {mesh_extra})
    add_library(vm_model OBJECT src/model/velmor_models.cc {model_extra})
    set_target_properties(vm_model PROPERTIES UNITY_BUILD ON)
    add_library(vm_legacy OBJECT EXCLUDE_FROM_ALL src/legacy/zz_unbuilt.cc)
    foreach(t vm_core vm_mesh vm_model vm_legacy)
      target_include_directories(${{t}} PRIVATE src)
    endforeach()
    vm_record_layer_objects(${{CMAKE_BINARY_DIR}}/layer_objects.txt
                            LIBRARY vm_core vm_mesh vm_model vm_legacy)
''')
ABOVE = ['src/model/velmor_models.h', 'src/model, a layer above']

# (what, files added to FIXTURE, expected faults of the header lists, expected faults of
# the text): each fault a list of texts one line holds. {outside} is a folder beside the
# project; the CMake project lists the sources of tests/ and of {outside}.
DEPS_ROWS = [
    ('a header named by a macro',
     {'src/mesh/zz_macro.cc': '#define VM_H "model/velmor_models.h"\n#include VM_H\n' + USE_MODEL},
     [['src/mesh/zz_macro.cc.o'] + ABOVE], [['src/mesh/zz_macro.cc:2:', 'src/model']]),
    ('a comment between #include and the name',
     {'src/mesh/zz_comment.cc': '#include /* c */ "model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_comment.cc.o'] + ABOVE], [['src/mesh/zz_comment.cc:1:', 'src/model']]),
    ('a comment between # and include',
     {'src/mesh/zz_hash_comment.cc': '# /**/ include "model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_hash_comment.cc.o'] + ABOVE],
     [['src/mesh/zz_hash_comment.cc:1:', 'src/model']]),
    ('the name on a continued line',
     {'src/mesh/zz_continued.cc': '#include \\\n"model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_continued.cc.o'] + ABOVE], [['src/mesh/zz_continued.cc:1:', 'src/model']]),
    ('#import',
     {'src/mesh/zz_import.cc': '#import "model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_import.cc.o'] + ABOVE], [['src/mesh/zz_import.cc:1:', 'src/model']]),
    ('the digraph %:',
     {'src/mesh/zz_digraph.cc': '%:include "model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_digraph.cc.o'] + ABOVE], [['src/mesh/zz_digraph.cc:1:', 'src/model']]),
    ('a byte-order mark before the first line\'s #include',
     {'src/mesh/zz_bom.cc': '\ufeff#include "model/velmor_models.h"\n' + USE_MODEL},
     [['src/mesh/zz_bom.cc.o'] + ABOVE], [['src/mesh/zz_bom.cc:1:', 'src/model']]),
    ('a library target listing a source of tests/',
     {'tests/mesh/zz_helper.cc': '#include "core/core_error.h"\n'},
     [['tests/mesh/zz_helper.cc.o', 'vm_mesh, a target of the library, compiles '
       'tests/mesh/zz_helper.cc, outside the library\'s folders']], []),
    ('a library target listing a source outside the project',
     {'{outside}/zz_outside.cc': '#include "model/velmor_models.h"\n' + USE_MODEL},
     [['zz_outside.cc.o', 'vm_mesh, a target of the library, compiles {outside}/zz_outside.cc']],
     []),
    ('a unity batch holding a source of tests/',
     {'tests/model/zz_batch.cc': '#include "mesh/velmor_mesh.h"\n'},
     [['Unity/unity_0_cxx.cxx.o (src/model/velmor_models.cc, ...)',
       'vm_model, a target of the library, compiles tests/model/zz_batch.cc']], []),
    ('a precompiled header holding a higher header (the compiler lists it apart)',
     {'cmake/pch/library.h': '#include "core/core_error.h"\n#include "mesh/velmor_mesh.h"\n'},
     [['vm_core.dir/src/core/core_error.cc.o', 'src/core includes "src/mesh/velmor_mesh.h" '
       'of src/mesh, a layer above it']],
     [['cmake/pch/library.h:2:', 'src/mesh', 'src/core']]),
    ('an object of the library not built yet',
     {}, [['src/legacy/zz_unbuilt.cc', 'no list of its headers: build it']], []),
]


def tool(variable, name):
    return os.environ.get(variable) or shutil.which(name) or name


class DepsRows(unittest.TestCase):
    """A compiled project: every object is judged by the headers the compiler opened,
    and every object of a library target must compile sources of the library's folders."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        top = cls.scratch.name
        cls.project = os.path.join(top, 'project')
        cls.outside = os.path.join(top, 'outside')
        files = dict(FIXTURE)
        for _, added, _, _ in DEPS_ROWS:
            files.update(added)
        beside = {p[len('{outside}/'):]: t for p, t in files.items() if p.startswith('{outside}/')}
        files = {p: t for p, t in files.items() if not p.startswith('{outside}/')}

        def listed(folder):
            return ' '.join(sorted(p for p in files if p.startswith(folder)))
        files['CMakeLists.txt'] = FIXTURE_CMAKE.format(
            root=ROOT, model_extra=listed('tests/model/'),
            mesh_extra=' '.join([listed('tests/mesh/')] +
                                [os.path.join(cls.outside, p) for p in sorted(beside)]))
        make_tree(cls.project, files)
        make_tree(cls.outside, beside)
        build = os.path.join(cls.project, 'build')
        # Flags of the caller's environment (-Werror...) are not the fixture's.
        env = {k: v for k, v in os.environ.items() if k not in ('CXXFLAGS', 'CPPFLAGS')}
        for command in ([tool('VM_CMAKE', 'cmake'), '-S', cls.project, '-B', build, '-G', 'Ninja',
                         '-DCMAKE_MAKE_PROGRAM=' + tool('VM_NINJA', 'ninja'),
                         '-DCMAKE_CXX_COMPILER=' + tool('VM_CXX', 'c++')],
                        [tool('VM_NINJA', 'ninja'), '-C', build, '-j', '2']):
            run = subprocess.run(command, capture_output=True, text=True, env=env)
            if run.returncode != 0:
                cls.scratch.cleanup()
                raise RuntimeError(' '.join(command) + '\n' + run.stdout + run.stderr)
        cls.deps_faults = check_layering.check_deps(cls.project, build)
        cls.text_faults = check_layering.check(cls.project)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def fill(self, expected):
        return [[t.replace('{outside}', self.outside) for t in e] for e in expected]

    def test_rows(self):
        for what, _, deps, text in DEPS_ROWS:
            with self.subTest(what):
                for faults, expected in ((self.deps_faults, deps), (self.text_faults, text)):
                    self.assertEqual(unmatched(faults, self.fill(expected))[0], [], faults)

    def test_no_other_fault(self):
        # The sources of the fixture that spell nothing wrong are let through.
        for faults, column in ((self.deps_faults, 2), (self.text_faults, 3)):
            expected = self.fill([e for row in DEPS_ROWS for e in row[column]])
            self.assertEqual(unmatched(faults, expected)[1], [])


if __name__ == '__main__':
    unittest.main(verbosity=1)
