#!/usr/bin/env bash
# Installs what is missing, builds the toolbox and the shell (the tests and the
# benchmarks are scripts/test.sh's), and runs the main example through the shell.
# A compiler warning does not stop the demo's build: the warnings are errors only
# where the project is checked (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
VM_WERROR=OFF bash scripts/build.sh release vmsh
# The example writes its files into build/demo/.
mkdir -p build/demo
cd build/demo
../../scripts/vmsh ../../examples/main.vm
echo "Files written in build/demo/: $(ls | tr '\n' ' ')"
