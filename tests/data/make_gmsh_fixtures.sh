#!/usr/bin/env bash
# Regenerates the Gmsh mesh files of the import tests from their .geo sources with
# Debian's gmsh, installing it when it is missing. The outputs are committed, so the
# build and the tests never need gmsh. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/gmsh"
if ! command -v gmsh >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends gmsh >/dev/null
fi
g() { gmsh "$@" -v 0 >/dev/null; }
g square.geo -2 -format msh22 -o square_v22.msh
g square.geo -2 -format msh1 -o square_v1.msh
g square.geo -2 -format msh41 -o square_v41.msh
g square.geo -2 -order 2 -format msh22 -o square_p2.msh
g quads.geo -2 -format msh22 -o quads_v22.msh
g cube.geo -3 -format msh22 -o cube_v22.msh
g cube.geo -3 -format msh1 -o cube_v1.msh
g square.geo -2 -format msh22 -bin -o square_bin.msh
g disc_square.geo -2 -format msh22 -o disc_square_v22.msh
g graded_cube.geo -3 -format msh22 -o graded_cube_v22.msh
for h in 0127 0166 0214 0227; do g cube_h$h.geo -3 -format msh22 -o cube_h${h}_v22.msh; done
g needle_box.geo -3 -format msh22 -o needle_box_v22.msh
