#!/usr/bin/env bash
# Installs the Debian packages the build needs; quick when they are all there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config
      libmeschach-dev libsuperlu-dev libqhull-dev libmuparser-dev libboost-dev libopenblas-dev
      libgtest-dev googletest libbenchmark-dev libeigen3-dev
      libsuitesparse-dev
      # test-only: external readers that check the written VTK and POS files
      python3-vtk9 python3-meshio gmsh)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
