#!/usr/bin/env bash
# Installs the Debian packages the build needs; quick when they are all there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config
      libmeschach-dev libsuperlu-dev libqhull-dev libmuparser-dev libboost-dev
      # OpenBLAS's serial build, which the programs are linked to by its own folder
      libopenblas0-serial libopenblas-serial-dev
      libgtest-dev googletest libbenchmark-dev libeigen3-dev
      libsuitesparse-dev libmetis-dev
      # test-only: external readers that check the written VTK and POS files
      python3-vtk9 python3-meshio gmsh)
bash "$(dirname "$0")/apt_install.sh" "${pkgs[@]}"
