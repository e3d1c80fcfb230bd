#!/bin/sh
# Installs what is missing, builds the game for the given cartridge image and runs it.
#   scripts/run.sh path/to/cartridge [options...]
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh path/to/cartridge [options...]" >&2
  exit 1
fi
rom=$(realpath "$1"); shift
scripts/install-deps.sh
# The game gets its own build tree: translated code generated from this image (a wrong
# image stops here with one line), and no test programs, which expect the
# interpreter-only dispatchers of build/default.
cmake --preset default -B build/game -DVARNOLT_CARTRIDGE="$rom" -DVARNOLT_BUILD_TESTS=OFF >/dev/null
cmake --build build/game --target varnolt
exec build/game/app/varnolt --rom "$rom" "$@"
