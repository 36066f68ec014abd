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

Two readings. The sources' text gives a quick answer before any build: the includes as
the preprocessor reads them (spliced lines, comments, a byte-order mark, %: and #import,
a name given by a macro of the same file); an #include of a name it cannot follow is
refused. Both "..." and <...> includes are read; a name that resolves to no file of the
project (<vector>, <superlu/slu_ddefs.h>) is not ours and is let through.

With --build BUILD (a Ninja build folder, once built), the authority: the headers the
compiler itself opened for each object, as Ninja recorded them (ninja -t deps), those a
precompiled header forced into the object brought in included. Each object compiling a
source of a layer is judged by them, whatever the spelling of its includes; each object
of the toolbox's targets (BUILD/layer_objects.txt, written by cmake/layering.cmake) must
compile sources of its side's folders only. The build's compile commands are read as
well (--compile-commands alone does only this): the library's sources are compiled
seeing no project folder but src/, the interface's src/ and the project root (never
host/ or gateway/), and a precompiled header forced into a source holds nothing of a
layer above it.

Usage: check_layering.py [PROJECT_ROOT] [--build BUILD]
                         [--compile-commands BUILD/compile_commands.json]
(exit 1 and one line per fault when any)
"""
import json
import os
import re
import shlex
import subprocess
import sys

LIBRARY = ['core', 'lavo', 'geometry', 'sparse_tensor', 'mesh', 'fem', 'mesher',
           'integration', 'space', 'interpolation', 'slice', 'assembly', 'procedures',
           'level_set', 'mechanics', 'model', 'contact', 'legacy']
INTERFACE = ['interface/core', 'interface/objects', 'interface/commands']
LAYERS = ['src/' + f for f in LIBRARY] + INTERFACE + ['gateway']
# Every extension the compilers take as C or C++, and those of included fragments.
SOURCE = re.compile(r'\.(c|cc|cp|cpp|cxx|c\+\+|C|h|hh|hp|hpp|hxx|h\+\+|H|'
                    r'tpp|tcc|txx|ipp|inl|inc|ixx|cppm)$')
# A directive as the preprocessor reads it, once lines are spliced and comments gone:
# '%:' is the digraph of '#', and #import includes as #include does.
DIRECTIVE = re.compile(r'^\s*(?:#|%:)\s*(include|include_next|import|define)\b\s*(.*?)\s*$')
HEADER_NAME = re.compile(r'^(?:"([^"]+)"|<([^>]+)>)')
OBJECT_MACRO = re.compile(r'^([A-Za-z_]\w*)(?:\s+(.*))?$')
# A backslash ends a line the next one continues (spaces after it are taken as gcc does).
CONTINUED = re.compile(r'\\[ \t]*$')
# What the preprocessor sets apart before it reads directives: comments (one space
# each), raw strings (whose lines are no directives), literals (a '//' in a string is
# no comment) and numbers with digit separators (1'000 is no character literal).
TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?<![A-Za-z0-9_])(?:u8|[uUL])?R"(?P<delim>[^()\\\s"]{0,16})\(.*?\)(?P=delim)")
  | (?<![A-Za-z0-9_.])[0-9][A-Za-z0-9_.]*(?:'[A-Za-z0-9_.]+)+
  | "(?:\\.|[^"\\\n])*"?
  | '(?:\\.|[^'\\\n])*'?
''', re.S | re.X)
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


def logical_lines(text):
    """(line number, text) of each line the preprocessor reads in a file's text: a
    leading byte-order mark dropped, continued lines spliced, comments made one space
    and raw strings emptied. A line is numbered by the physical line it starts on."""
    if text.startswith('\ufeff'):
        text = text[1:]
    starts, spliced, start = [], [], None
    for number, line in enumerate(text.replace('\r\n', '\n').split('\n'), 1):
        start = number if start is None else start
        m = CONTINUED.search(line)
        spliced.append(line[:m.start()] if m else line)
        if not m:
            starts.append(start)
            spliced.append('\n')
            start = None
    if start is not None:
        starts.append(start)
    text = ''.join(spliced)
    # A comment or raw string spanning lines continues the line it starts on.
    lines, current = [], []
    index = cursor = pos = 0

    def code(piece):
        nonlocal current, index, cursor
        parts = piece.split('\n')
        for part in parts[:-1]:
            current.append(part)
            lines.append((starts[index], ''.join(current)))
            current = []
            cursor += 1
            index = cursor
        current.append(parts[-1])

    for m in TOKEN.finditer(text):
        code(text[pos:m.start()])
        pos = m.end()
        if m.group('comment') is not None:
            current.append(' ')
            cursor += m.group().count('\n')
        elif m.group('raw') is not None:
            current.append('""')
            cursor += m.group().count('\n')
        else:
            code(m.group())
    code(text[pos:])
    if ''.join(current).strip():
        lines.append((starts[min(index, len(starts) - 1)], ''.join(current)))
    return lines


def directives(file_path):
    """(line number, name, quoted) of each include of a file, and (line number, None,
    text) of each one whose name is neither "..." nor <...>, even through the object
    macros the file defines."""
    with open(file_path, encoding='utf-8', errors='replace') as src:
        text = src.read()
    macros = {}
    for number, line in logical_lines(text):
        m = DIRECTIVE.match(line)
        if not m:
            continue
        word, rest = m.groups()
        if word == 'define':
            d = OBJECT_MACRO.match(rest)
            if d:
                macros[d.group(1)] = (d.group(2) or '').strip()
            continue
        seen = set()
        while rest in macros and rest not in seen:
            seen.add(rest)
            rest = macros[rest]
        name = HEADER_NAME.match(rest)
        if name:
            yield number, name.group(1) or name.group(2), name.group(1) is not None
        else:
            yield number, None, rest


def includes(file_path):
    """(line number, name, quoted) of each #include of a file the check can name."""
    for number, name, quoted in directives(file_path):
        if name is not None:
            yield number, name, quoted


def check(root):
    faults = []
    for path in sources(root):
        folder = misplaced_folder(path)
        lines = list(directives(os.path.join(root, path)))
        if folder is not None:
            # Named at its first include, or its first line when it has none.
            faults.append('%s:%d: %s is no layer: a source of the library or the interface '
                          'belongs in a layer\'s folder' % (path, lines[0][0] if lines else 1,
                                                           folder + '/'))
        layer = layer_of(path) or folder
        for number, name, quoted in lines:
            if name is None:
                faults.append('%s:%d: #include %s: a name this check cannot follow '
                              '(name the header in quotes)' % (path, number, quoted))
                continue
            target = resolve(root, path, name, quoted)
            if target is None:
                continue
            fault = judge(path, layer, name, target)
            if fault:
                faults.append('%s:%d: %s' % (path, number, fault))
    return faults


def judge(path, layer, name, target):
    """The fault of `path` (of `layer`) including `name`, which is `target`; None if right.
    With no name (the compiler's record has only paths), the spelling is not judged."""
    spelt = name is not None
    name = name if spelt else target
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
    if spelt and target.startswith(('src/', 'interface/')) and layer != 'gateway':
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


def object_sources(source, build):
    """The sources an object is compiled from, absolute: the command's file, or those a
    unity batch of the build folder includes."""
    if project_path(build, source) is None or not os.path.isfile(source):
        return [source]
    batch = [os.path.normpath(name) for _, name, _ in includes(source) if os.path.isabs(name)]
    return batch or [source]


def compiled_sources(root, source, build):
    """The project sources a compile command compiles, project-relative."""
    return [r for r in (project_path(root, p) for p in object_sources(source, build))
            if r is not None and project_path(build, os.path.join(root, r)) is None]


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


def make_program(build):
    """The build tool the build folder was configured with (CMakeCache.txt), or ninja."""
    try:
        with open(os.path.join(build, 'CMakeCache.txt'), encoding='utf-8') as f:
            for line in f:
                if line.startswith('CMAKE_MAKE_PROGRAM:'):
                    return line.split('=', 1)[1].strip()
    except OSError:
        pass
    return 'ninja'


def header_lists(build):
    """{object: [file]} of what the compiler opened for each output of a Ninja build, as
    Ninja keeps it once the depfiles are read (ninja -t deps); paths are absolute."""
    run = subprocess.run([make_program(build), '-t', 'deps'], cwd=build,
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError('ninja -t deps in %s: %s' % (build, run.stderr.strip()))
    lists, current = {}, None
    for line in run.stdout.splitlines():
        if line.startswith(' '):
            if current is not None:
                current.append(os.path.normpath(os.path.join(build, line.strip())))
        elif ': #deps ' in line:
            current = lists.setdefault(
                os.path.normpath(os.path.join(build, line.split(': #deps ')[0])), [])
        else:
            current = None
    return lists


def layer_objects(build):
    """{object: (kind, target)} of BUILD/layer_objects.txt (cmake/layering.cmake)."""
    found = {}
    with open(os.path.join(build, 'layer_objects.txt'), encoding='utf-8') as f:
        for line in f:
            kind, target, objects = line.rstrip('\n').split('\t')
            for o in objects.split(';'):
                if o:
                    found[os.path.normpath(os.path.join(build, o))] = (kind, target)
    return found


def output_of(entry, args):
    """The object a compile command writes (its -o), absolute."""
    for i, a in enumerate(args[:-1]):
        if a == '-o':
            return os.path.normpath(os.path.join(entry['directory'], args[i + 1]))
    return None


# The folders the sources of each kind of target may lie in.
KIND_FOLDERS = {
    'library': ('the library\'s folders', ['src/' + f for f in LIBRARY]),
    'interface': ('the interface\'s and the gateway\'s folders', INTERFACE + ['gateway']),
    'toolbox': ('the layers\' folders', LAYERS),
}


def source_layer(rel):
    """The layer of a compiled source (no precompiled header is one), or None."""
    return layer_of(rel) if rel is not None and rel not in PCH else None


def check_deps(root, build):
    """The faults of a built Ninja folder, judged by what the compiler opened."""
    build = os.path.abspath(build)
    if not os.path.isfile(os.path.join(build, 'build.ninja')):
        return ['%s: no build.ninja: the header lists are read from a Ninja build' % build]
    if not os.path.isfile(os.path.join(build, 'layer_objects.txt')):
        return ['%s: no layer_objects.txt: configure with the project\'s CMakeLists.txt'
                % build]
    listed = layer_objects(build)
    try:
        lists = header_lists(build)
    except (OSError, RuntimeError) as e:
        return ['%s: the header lists cannot be read: %s' % (build, e)]
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    paths = {}

    def rel(path):
        # Many objects share headers: resolve each path once.
        if path not in paths:
            paths[path] = None if project_path(build, path) is not None \
                else project_path(root, path)
        return paths[path]

    def shown(path):
        r = project_path(root, path)
        return r if r is not None else path

    commands = {}
    for entry in entries:
        args = command_arguments(entry)
        out = output_of(entry, args)
        if out is not None:
            commands[out] = (entry, args)
    faults = []
    judged = 0
    for obj in sorted(set(listed) | set(commands)):
        if obj.endswith('.gch'):
            # A precompiled header: what it holds is judged in each object using it.
            continue
        if obj not in commands:
            faults.append('%s: no compile command for this object of %s' % (shown(obj),
                                                                            listed[obj][1]))
            continue
        entry, args = commands[obj]
        srcs = object_sources(os.path.normpath(os.path.join(entry['directory'],
                                                            entry['file'])), build)
        where = '%s (%s)' % (shown(obj), ', '.join(shown(p) for p in srcs[:1]) +
                             (', ...' if len(srcs) > 1 else ''))
        if obj in listed:
            kind, target = listed[obj]
            folders_text, folders = KIND_FOLDERS[kind]
            for src in srcs:
                layer = source_layer(rel(src))
                if layer not in folders:
                    faults.append('%s: %s, a target of the %s, compiles %s, outside %s'
                                  % (where, target, kind, shown(src), folders_text))
        placed = [(p, source_layer(rel(p))) for p in srcs]
        placed = [(p, layer) for p, layer in placed if layer is not None
                  or (rel(p) or '').startswith('host/')]
        if not placed:
            continue
        layers = [layer for _, layer in placed if layer is not None]
        lowest = min(layers, key=LAYERS.index) if layers else None
        first = rel(placed[0][0])
        opened = lists.get(obj)
        if opened is None:
            faults.append('%s: the build holds no list of its headers: build it before '
                          'this check' % where)
            continue
        # Each header is shown with the source (or forced header) it came through:
        # in the compiler's list it follows the source that first opened it.
        via, sources, through = [], set(srcs), srcs[0]
        for path in opened:
            through = path if path in sources else through
            via.append((path, through))
        # GCC lists no header a precompiled header brought in: those are the list of
        # the precompiled header itself.
        for forced in forced_includes(args):
            forced = os.path.normpath(os.path.join(entry['directory'], forced))
            if forced not in opened:
                if forced + '.gch' not in lists:
                    faults.append('%s: nothing tells what -include %s brought in'
                                  % (where, shown(forced)))
                via += [(path, forced) for path in lists.get(forced + '.gch', [])]
        judged += lowest is not None and lowest.startswith('src/')
        # The object's own sources are judged above, as the target's.
        seen = {rel(p) for p in srcs}
        for header, through in via:
            target = rel(header)
            if target is None or target in seen:
                continue
            seen.add(target)
            fault = judge(first, lowest, None, target)
            if fault:
                faults.append('%s (%s): %s' % (shown(obj), shown(through), fault))
    if judged == 0:
        faults.append('%s: no object of the library to judge' % build)
    return faults


def option(args, name):
    """The value of `name` in args (both removed), or None; ValueError when missing."""
    if name not in args:
        return None
    i = args.index(name)
    if i + 1 >= len(args):
        raise ValueError(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def main(argv):
    args = list(argv)
    try:
        build = option(args, '--build')
        database = option(args, '--compile-commands')
    except ValueError as e:
        print('%s needs a path' % e)
        return 2
    if build is not None and database is None:
        database = os.path.join(build, 'compile_commands.json')
    root = os.path.abspath(args[0] if args else
                           os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    if database is not None:
        faults += check_build(root, database)
    if build is not None:
        faults += check_deps(root, build)
    for f in faults:
        print(f)
    print('layering: %d fault%s' % (len(faults), '' if len(faults) == 1 else 's'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
