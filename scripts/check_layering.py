#!/usr/bin/env python3
"""Refuses an #include that points from a lower layer of the toolbox to a higher one.

The library's folders under src/ are ordered from the bottom up (LIBRARY below); a file
may include headers of its own folder and of folders below it. The interface stands on
the whole library: its core, then the object wrappers, then the command files. The
gateway stands on the interface and alone talks to the host; the host stand-in stands
on nothing of the toolbox. Headers of the library and the interface are named with
their folder ("mesh/velmor_mesh.h", "interface/core/velmorint.h"), so a bare name is
refused too. A source of the library or the interface outside the layers' folders
(src/extra/, directly under src/) is refused: it would belong to no layer.

Both "..." and <...> includes are read; a name that resolves to no file of the project
(<vector>, <superlu/slu_ddefs.h>) is not ours and is let through.

With --compile-commands, the build is checked as well: the library's sources are
compiled seeing no project folder but src/, the interface's src/ and the project root
(never host/ or gateway/), and a precompiled header forced into a source holds nothing
of a layer above it.

Usage: check_layering.py [PROJECT_ROOT] [--compile-commands BUILD/compile_commands.json]
(exit 1 and one line per fault when any)
"""
import json
import os
import re
import shlex
import sys

LIBRARY = ['core', 'lavo', 'geometry', 'sparse_tensor', 'mesh', 'fem', 'mesher',
           'integration', 'space', 'interpolation', 'slice', 'assembly', 'procedures',
           'level_set', 'mechanics', 'model', 'contact', 'legacy']
INTERFACE = ['interface/core', 'interface/objects', 'interface/commands']
LAYERS = ['src/' + f for f in LIBRARY] + INTERFACE + ['gateway']
# Every extension the compilers take as C or C++, and those of included fragments.
SOURCE = re.compile(r'\.(c|cc|cp|cpp|cxx|c\+\+|C|h|hh|hp|hpp|hxx|h\+\+|H|'
                    r'tpp|tcc|txx|ipp|inl|inc|ixx|cppm)$')
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*(?:"([^"]+)"|<([^>]+)>)')
# The folders the build gives the compilers (-I), in its order: the library's root,
# the project root (the interface's headers), the gateway's and the host's. A name is
# resolved against all of them whichever target compiles it, so that an include is
# judged even where the build would not find it.
SEARCH = ['src', '.', 'gateway', 'host']
# A precompiled header is forced into every source of the targets that use it, so it
# stands at the lowest of their layers (cmake/compile_time.cmake).
PCH = {'cmake/pch/library.h': 'src/core',
       'cmake/pch/interface.h': 'interface/core'}
# The project folders each side may be given to search (-I, -isystem...).
SEEN_BY_LIBRARY = {'src'}
SEEN_BY_INTERFACE = {'src', '.'}


def layer_of(path):
    """The layer a project-relative path belongs to, or None (tests, host, tools...)."""
    if path in PCH:
        return PCH[path]
    for layer in LAYERS:
        if path.startswith(layer + '/'):
            return layer
    return None


def misplaced_folder(path):
    """The folder of a library or interface source that is in no layer, or None."""
    if layer_of(path) is None and path.startswith(('src/', 'interface/')):
        return os.path.dirname(path)
    return None


def resolve(root, including, name, quoted):
    """The project-relative path an include names, or None when it is not ours.

    As the compilers do, a quoted name is looked for beside the includer first; a full
    path is the project's when it lies in it."""
    if os.path.isabs(name):
        rel = project_path(root, name)
        return rel if rel is not None and os.path.isfile(os.path.join(root, rel)) else None
    folders = ([os.path.dirname(including)] if quoted else []) + SEARCH
    for folder in folders:
        c = os.path.normpath(os.path.join(folder, name))
        if c.startswith('..') or os.path.isabs(c):
            continue
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def sources(root):
    """Project-relative paths of the checked sources: src/, interface/, gateway/, host/
    and the precompiled headers."""
    found = []
    for top in ('src', 'interface', 'gateway', 'host'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if SOURCE.search(f):
                    found.append(os.path.relpath(os.path.join(folder, f), root))
    found += [p for p in sorted(PCH) if os.path.isfile(os.path.join(root, p))]
    return found


def includes(file_path):
    """(line number, name, quoted) of each #include of a file."""
    with open(file_path, encoding='utf-8', errors='replace') as src:
        for number, line in enumerate(src, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) or m.group(2), m.group(1) is not None


def check(root):
    faults = []
    for path in sources(root):
        folder = misplaced_folder(path)
        lines = list(includes(os.path.join(root, path)))
        if folder is not None:
            # Named at its first include, or its first line when it has none.
            faults.append('%s:%d: %s is no layer: a source of the library or the interface '
                          'belongs in a layer\'s folder' % (path, lines[0][0] if lines else 1,
                                                           folder + '/'))
        layer = layer_of(path) or folder
        for number, name, quoted in lines:
            target = resolve(root, path, name, quoted)
            if target is None:
                continue
            fault = judge(path, layer, name, target)
            if fault:
                faults.append('%s:%d: %s' % (path, number, fault))
    return faults


def judge(path, layer, name, target):
    """The fault of `path` (of `layer`) including `name`, which is `target`; None if right."""
    target_layer = layer_of(target)
    if path.startswith('host/'):
        if not target.startswith('host/'):
            return 'host includes "%s" of %s: the host stand-in stands on nothing of ' \
                   'the toolbox' % (name, target_layer or os.path.dirname(target))
        return None
    if layer not in LAYERS:
        return '%s, which is no layer, includes "%s" of %s' % (
            layer, name, target_layer or os.path.dirname(target))
    if target.startswith('host/'):
        # Only the gateway talks to the environment.
        if layer == 'gateway':
            return None
        return '%s includes "%s" of host: only the gateway talks to the host' % (layer, name)
    if target_layer is None:
        return '%s includes "%s" (%s), which belongs to no layer' % (layer, name, target)
    if LAYERS.index(target_layer) > LAYERS.index(layer):
        return '%s includes "%s" of %s, a layer above it' % (layer, name, target_layer)
    if target.startswith(('src/', 'interface/')) and layer != 'gateway':
        named = target[len('src/'):] if target.startswith('src/') else target
        if name != named:
            return '%s names "%s" of %s without its folder (write "%s")' % (
                layer, name, target_layer, named)
    return None


def command_arguments(entry):
    if 'arguments' in entry:
        return entry['arguments']
    return shlex.split(entry['command'])


def search_folders(args):
    """(option, folder) of each search-folder option of a compile command."""
    options = ('-I', '-isystem', '-iquote', '-idirafter')
    i = 0
    while i < len(args):
        a = args[i]
        if a in options and i + 1 < len(args):
            yield a, args[i + 1]
            i += 2
            continue
        for o in options:
            if a.startswith(o) and len(a) > len(o):
                yield o, a[len(o):]
                break
        i += 1


def forced_includes(args):
    return [args[i + 1] for i, a in enumerate(args[:-1]) if a == '-include']


def project_path(root, path):
    """The project-relative form of an absolute path, or None when outside the project."""
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    return None if rel == '..' or rel.startswith('..' + os.sep) else rel


def compiled_sources(root, source, build):
    """The project sources a compile command compiles: the file itself, or those a
    unity batch of the build folder includes."""
    rel = project_path(root, source)
    if rel is not None and project_path(build, source) is None:
        return [rel]
    found = []
    if os.path.isfile(source):
        for _, name, _ in includes(source):
            if os.path.isabs(name):
                r = project_path(root, name)
                if r is not None:
                    found.append(r)
    return found


def check_build(root, database):
    """The faults of the build's compile commands (see the module's text)."""
    with open(database, encoding='utf-8') as f:
        entries = json.load(f)
    faults = []
    library_sources = 0
    for entry in entries:
        build = entry['directory']
        source = os.path.normpath(os.path.join(build, entry['file']))
        compiled = [p for p in compiled_sources(root, source, build) if layer_of(p)]
        layers = [layer_of(p) for p in compiled]
        if not layers:
            continue
        lowest = min(layers, key=LAYERS.index)
        shown = os.path.relpath(source, root) if project_path(root, source) else source
        if len(compiled) > 1 or compiled[0] != shown:
            shown = '%s (%s)' % (shown, compiled[0])
        if lowest.startswith('src/'):
            library_sources += 1
            allowed = SEEN_BY_LIBRARY
        elif lowest.startswith('interface/'):
            allowed = SEEN_BY_INTERFACE
        else:
            allowed = None
        args = command_arguments(entry)
        if allowed is not None:
            for option, folder in search_folders(args):
                absolute = os.path.normpath(os.path.join(build, folder))
                rel = project_path(root, absolute)
                if rel is None or project_path(build, absolute) is not None:
                    continue
                if rel not in allowed:
                    faults.append('%s: %s is compiled with %s %s, a folder %s may not see'
                                  % (database, shown, option, rel + '/', lowest))
        for forced in forced_includes(args):
            forced = os.path.normpath(os.path.join(build, forced))
            # CMake's precompiled header includes the project's header by its full path.
            names = [forced] + [n for _, n, _ in includes(forced) if os.path.isabs(n)] \
                if os.path.isfile(forced) else [forced]
            for name in names:
                target = project_path(root, name)
                if target is None or project_path(build, name) is not None:
                    continue
                fault = judge(compiled[0], lowest, target, target)
                if fault:
                    faults.append('%s: %s is compiled with -include %s: %s'
                                  % (database, shown, target, fault))
    if library_sources == 0:
        faults.append('%s: no compile command of a library source' % database)
    return faults


def main(argv):
    args = list(argv)
    database = None
    if '--compile-commands' in args:
        i = args.index('--compile-commands')
        if i + 1 >= len(args):
            print('--compile-commands needs the path of compile_commands.json')
            return 2
        database = args[i + 1]
        del args[i:i + 2]
    root = os.path.abspath(args[0] if args else
                           os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    if database is not None:
        faults += check_build(root, database)
    for f in faults:
        print(f)
    print('layering: %d fault%s' % (len(faults), '' if len(faults) == 1 else 's'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
