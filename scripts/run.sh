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
cmake --preset default -DVARNOLT_CARTRIDGE="$rom" >/dev/null
cmake --build --preset default
exec build/default/app/varnolt --rom "$rom" "$@"
