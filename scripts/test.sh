#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# audio ring's tests under ThreadSanitizer. The last line sums up all stages.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build
summary=""

# Runs one ctest stage, keeps its counts for the closing line, and stops at a failure.
# A stage that finds no tests fails: an empty stage must not pass as a green one.
stage() {
  name=$1; shift
  log="build/ctest-$name.log"
  { s=0; ctest --no-tests=error "$@" || s=$?; echo "$s" >"$log.status"; } 2>&1 | tee "$log"
  status=$(cat "$log.status")
  counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 | sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/')
  failed=${counts% *}; total=${counts#* }
  [ -n "$counts" ] || { failed="?"; total="?"; }
  summary="$summary${summary:+, }$total in $name"
  if [ "$status" -ne 0 ]; then
    echo "TESTS FAILED in stage $name: $failed of $total failed (log: $log); stages so far: $summary"
    exit 1
  fi
}

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
stage default --preset default -j "$jobs"
cmake --preset sanitize -DVARNOLT_BUILD_PLATFORM=OFF >/dev/null
cmake --build --preset sanitize -j "$jobs"
stage asan+ubsan --preset sanitize -j "$jobs"
# The audio ring is shared with the sound thread: its tests again under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test_platform
stage tsan --preset tsan -R AudioRingTest
echo "ALL TESTS PASSED: $summary"
