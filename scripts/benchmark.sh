#!/bin/sh
# Speed of the runtime and of translation, side by side with a baseline commit.
#
# Builds the current tree and the baseline commit (checked out in a git worktree under
# build/benchmark/, never committed), each once interpreted (the fallback-only
# dispatchers) and once translated per benchmark cartridge (-DVARNOLT_CARTRIDGE). The
# cartridges are written by the test support (dispatchgen_gen_rom): "bench", a work-RAM
# loop with calls (manifest in scripts/benchmark/), and "cpu", arithmetic, calls and
# copies across ROM banks with the display on and objects drawn (scripts/benchmark/cpu/).
# Every run is "--benchmark --limit-frames FRAMES", timed in CPU seconds; the four builds
# of a cartridge run in turn, RUNS rounds, and the medians are printed as frames/s, as
# multiples of real time (59.73 frames/s) and as ratios. A measurement, not a test.
#
#   scripts/benchmark.sh [--baseline REV] [--runs N] [FRAMES]
#     REV     baseline commit (default: the tree before the hot-path work, below)
#     N       rounds, at least 1 (default 5)
#     FRAMES  frames per run (default 3000)
# JOBS in the environment sets the build parallelism (default 4).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

# The last commit before the runtime's hot paths were made cheap.
baseline=f4b6c95
runs=5
frames=3000
usage() { echo "usage: scripts/benchmark.sh [--baseline REV] [--runs N] [FRAMES]" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) [ $# -ge 2 ] || usage; baseline=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    -*) usage ;;
    *) frames=$1; shift ;;
  esac
done
case "$frames" in ''|*[!0-9]*) usage ;; esac
case "$runs" in ''|*[!0-9]*|0) usage ;; esac
sha=$(git rev-parse --verify --quiet "$baseline^{commit}") || { echo "no such commit: $baseline" >&2; exit 1; }

work="$root/build/benchmark"
jobs=${JOBS:-4}
common="-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
mkdir -p "$work"

# build SOURCE BUILD_DIR CARTRIDGE MANIFEST_DIR TARGETS...: CARTRIDGE empty = interpreted.
build() {
  src=$1 dir=$2 cart=$3 manifests=$4
  shift 4
  if [ -n "$cart" ]; then
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$dir" $common -DVARNOLT_BUILD_TESTS=OFF \
      -DVARNOLT_CARTRIDGE:FILEPATH="$cart" -DVARNOLT_MANIFEST_DIR:PATH="$manifests" >/dev/null
  else
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$dir" $common -DVARNOLT_CARTRIDGE= >/dev/null
  fi
  cmake --build "$dir" -j "$jobs" --target "$@" >/dev/null ||
    { echo "building $dir failed" >&2; exit 1; }
}

echo "Building the current tree..."
build "$root" "$work/current/interpreted" "" "" varnolt dispatchgen_gen_rom
"$work/current/interpreted/tests/dispatchgen_gen_rom" "$work/bench.pz" bench
"$work/current/interpreted/tests/dispatchgen_gen_rom" "$work/cpu.pz" cpu
build "$root" "$work/current/translated-bench" "$work/bench.pz" "$root/scripts/benchmark" varnolt
build "$root" "$work/current/translated-cpu" "$work/cpu.pz" "$root/scripts/benchmark/cpu" varnolt

echo "Building the baseline $(git rev-parse --short "$sha")..."
src="$work/baseline-src"
if [ -e "$src/.git" ]; then
  git -C "$src" checkout --quiet --detach "$sha"
else
  git worktree prune
  git worktree add --quiet --detach "$src" "$sha"
fi
# The baseline gets the current tree's manifests: the cartridges are the current ones.
build "$src" "$work/baseline/interpreted" "" "" varnolt
build "$src" "$work/baseline/translated-bench" "$work/bench.pz" "$root/scripts/benchmark" varnolt
build "$src" "$work/baseline/translated-cpu" "$work/cpu.pz" "$root/scripts/benchmark/cpu" varnolt

# CPU seconds (user + system) of the finished child processes, from the shell's own
# "times" (written to a file: a command substitution would run it in a new process).
child_seconds() {
  times >"$work/times"
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.6f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times"
}

# CPU seconds taken by one benchmark run (the run is single-threaded; CPU time leaves
# out the time other processes on a shared machine hold the core): run TREE BUILD CART.
run() {
  log="$work/$1-$2-$3.log"
  "$work/$1/$2/app/varnolt" --rom "$work/$3.pz" --benchmark --limit-frames "$frames" >"$log" 2>&1 ||
    { echo "the run $1 $2 $3 failed (see $log)" >&2; exit 1; }
  child_seconds
}

results="$work/results.txt"
: >"$results"
echo "Running $frames frames, $runs rounds..."
i=1
while [ "$i" -le "$runs" ]; do
  for cart in bench cpu; do
    for tree in baseline current; do
      t=$(run "$tree" "translated-$cart" "$cart")
      echo "$cart $tree translated $t" >>"$results"
      t=$(run "$tree" interpreted "$cart")
      echo "$cart $tree interpreted $t" >>"$results"
    done
  done
  i=$((i + 1))
done

# Median seconds of one (cartridge, tree, mode).
median() {
  awk -v c="$1" -v t="$2" -v m="$3" '$1 == c && $2 == t && $3 == m { print $4 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
printf "%-6s %-12s %14s %10s %14s %10s %9s\n" "" "" "baseline" "" "current" "" "current/"
printf "%-6s %-12s %14s %10s %14s %10s %9s\n" "cart" "mode" "frames/s" "x real" "frames/s" "x real" "baseline"
for cart in bench cpu; do
  bt=$(median "$cart" baseline translated)
  bi=$(median "$cart" baseline interpreted)
  ct=$(median "$cart" current translated)
  ci=$(median "$cart" current interpreted)
  echo "$frames $cart $bt $bi $ct $ci" | awk '{
    f = $1; bt = f / $3; bi = f / $4; ct = f / $5; ci = f / $6;
    printf "%-6s %-12s %14.1f %10.1f %14.1f %10.1f %8.2fx\n", $2, "translated", bt, bt / 59.73, ct, ct / 59.73, ct / bt;
    printf "%-6s %-12s %14.1f %10.1f %14.1f %10.1f %8.2fx\n", $2, "interpreted", bi, bi / 59.73, ci, ci / 59.73, ci / bi;
    printf "%-6s %-12s %13.2fx %10s %13.2fx\n", $2, "transl/interp", bt / bi, "", ct / ci;
  }'
done
echo "(medians of $runs runs each; every run's seconds in $results)"
