#!/usr/bin/env bash
# Installs gmsh, which only the mesher benchmark uses (it meshes the same domains as the
# toolbox's own generator, for comparison). The tests never need it.
set -euo pipefail
bash "$(dirname "$0")/apt_install.sh" gmsh
