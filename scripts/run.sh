#!/bin/sh
# Installs what is missing, builds the game for the given cartridge image and runs it.
#   scripts/run.sh path/to/cartridge [options...]
set -eu
if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh path/to/cartridge [options...]" >&2
  exit 1
fi
rom=$(realpath "$1"); shift
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The game gets its own build tree: translated code generated from this image (a wrong
# image stops the translated build with one line), and no test programs, which expect
# the interpreter-only dispatchers of build/default. When no translated build can be made
# for the image, the game runs in the interpreter, which runs any cartridge whole.
if cmake --preset default -B build/game -DVARNOLT_CARTRIDGE="$rom" -DVARNOLT_BUILD_TESTS=OFF >/dev/null &&
   cmake --build build/game --target varnolt; then
  exec build/game/app/varnolt --rom "$rom" "$@"
fi
echo "run.sh: no translated build for this image (see above); running it in the interpreter" >&2
cmake --preset default -B build/interpreter -DVARNOLT_BUILD_TESTS=OFF >/dev/null
cmake --build build/interpreter --target varnolt
exec build/interpreter/app/varnolt --rom "$rom" "$@"
