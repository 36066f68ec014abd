#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main example through the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh release
exec scripts/vmsh examples/main.vm
