#!/usr/bin/env bash
# Installs gmsh, which only the mesher benchmark uses (it meshes the same domains as the
# toolbox's own generator, for comparison). The tests never need it.
set -euo pipefail
if dpkg-query -W -f='${Status}' gmsh 2>/dev/null | grep -q "install ok installed"; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends gmsh >/dev/null
