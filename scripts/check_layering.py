#!/usr/bin/env python3
"""Refuses an #include that points from a lower layer of the toolbox to a higher one.

The library's folders under src/ are ordered from the bottom up (LIBRARY below); a file
may include headers of its own folder and of folders below it. The interface stands on
the whole library: its core, then the object wrappers, then the command files. The
gateway stands on the interface; the host stand-in stands on nothing of the toolbox.
Headers of the library and the interface are named with their folder
("mesh/velmor_mesh.h", "interface/core/velmorint.h"), so a bare name is refused too.

Usage: check_layering.py [PROJECT_ROOT]   (exit 1 and one line per fault when any)
"""
import os
import re
import sys

LIBRARY = ['core', 'lavo', 'geometry', 'sparse_tensor', 'mesh', 'fem', 'mesher',
           'integration', 'space', 'interpolation', 'slice', 'assembly', 'procedures',
           'level_set', 'mechanics', 'model', 'contact', 'legacy']
INTERFACE = ['interface/core', 'interface/objects', 'interface/commands']
LAYERS = ['src/' + f for f in LIBRARY] + INTERFACE + ['gateway']
SOURCE = re.compile(r'\.(cc|c|h|inc)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a project-relative path belongs to, or None (tests, host, tools...)."""
    for layer in LAYERS:
        if path.startswith(layer + '/'):
            return layer
    return None


def resolve(root, including, name):
    """The project-relative path an include names, or None when it is not ours."""
    candidates = [os.path.join(os.path.dirname(including), name),
                  os.path.join('src', name), name]
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def check(root):
    faults = []
    for top in ('src', 'interface', 'gateway', 'host'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not SOURCE.search(f):
                    continue
                path = os.path.relpath(os.path.join(folder, f), root)
                layer = layer_of(path)
                with open(os.path.join(root, path), encoding='utf-8', errors='replace') as src:
                    for number, line in enumerate(src, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        name = m.group(1)
                        target = resolve(root, path, name)
                        if target is None:
                            continue
                        fault = judge(path, layer, name, target)
                        if fault:
                            faults.append('%s:%d: %s' % (path, number, fault))
    return faults


def judge(path, layer, name, target):
    target_layer = layer_of(target)
    if path.startswith('host/'):
        if not target.startswith('host/'):
            return 'the host stand-in includes "%s" of the toolbox' % name
        return None
    if target.startswith('host/'):
        # Only the gateway talks to the environment.
        return None if layer == 'gateway' else 'includes the host\'s "%s"' % name
    if target_layer is None or layer is None:
        return None
    if target_layer.startswith(('src/', 'interface/')) and layer != 'gateway':
        named = target[len('src/'):] if target.startswith('src/') else target
        if name != named:
            return 'names "%s" without its folder (write "%s")' % (name, named)
    if LAYERS.index(target_layer) > LAYERS.index(layer):
        return 'includes "%s" of %s, a layer above %s' % (name, target_layer, layer)
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    faults = check(root)
    for f in faults:
        print(f)
    print('layering: %d upward or unqualified include%s' % (len(faults), '' if len(faults) == 1 else 's'))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
