#!/bin/sh
# Speed of translation, side by side: builds the synthetic benchmark cartridge
# (scripts/benchmark/) once translated (-DVARNOLT_CARTRIDGE) and once interpreted (the
# fallback-only dispatchers), runs each with "--benchmark --limit-frames N" and prints
# the frames per second of both and their ratio. A measurement, not a test.
#   scripts/benchmark.sh [FRAMES]      (default 3000)
set -eu
cd "$(dirname "$0")/.."
frames=${1:-3000}
case "$frames" in
  ''|*[!0-9]*) echo "usage: scripts/benchmark.sh [FRAMES]" >&2; exit 1 ;;
esac
root=$(pwd)
work="$root/build/benchmark"
jobs=$(nproc 2>/dev/null || echo 2)
common="-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"

echo "Building the interpreted program and the cartridge writer..."
# shellcheck disable=SC2086
cmake -S . -B "$work/interpreted" $common -DVARNOLT_CARTRIDGE= >/dev/null
cmake --build "$work/interpreted" -j "$jobs" --target varnolt dispatchgen_gen_rom >/dev/null
rom="$work/bench.rom"
"$work/interpreted/tests/dispatchgen_gen_rom" "$rom" bench

echo "Building the translated program..."
# shellcheck disable=SC2086
cmake -S . -B "$work/translated" $common -DVARNOLT_BUILD_TESTS=OFF \
  -DVARNOLT_CARTRIDGE="$rom" -DVARNOLT_MANIFEST_DIR="$root/scripts/benchmark" >/dev/null
cmake --build "$work/translated" -j "$jobs" --target varnolt >/dev/null

# Seconds taken by one benchmark run.
run() {
  start=$(date +%s.%N)
  "$1/app/varnolt" --rom "$rom" --benchmark --limit-frames "$frames" >"$work/$2.log" 2>&1 ||
    { echo "the $2 run failed (see $work/$2.log)" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ print $2 - $1 }'
}

echo "Running $frames frames each..."
t_translated=$(run "$work/translated" translated)
t_interpreted=$(run "$work/interpreted" interpreted)
echo "$frames $t_translated $t_interpreted" | awk '{
  ft = $1 / $2; fi = $1 / $3;
  printf "translated:  %10.1f frames/s (%.3f s)\n", ft, $2;
  printf "interpreted: %10.1f frames/s (%.3f s)\n", fi, $3;
  printf "ratio:       %10.2f x\n", ft / fi;
}'
