#!/bin/sh
# Installs the Python module into a fresh virtual environment made with
# Debian's python3 (as the README tells a user to) and runs its pytest
# suite there, outside the source tree, against the built molvane.
#   tests/python/module_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
venv="$build/python-test-venv"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
cmake --install "$build" --component python --prefix "$venv" >/dev/null
cd "$venv"
MOLVANE_EXE="$build/molvane" "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests"
