#!/bin/sh
# Installs what is missing, builds and runs every test: the normal build, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# audio ring's tests under ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
cmake --preset sanitize -DVARNOLT_BUILD_PLATFORM=OFF >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
# The audio ring is shared with the sound thread: its tests again under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test_platform
ctest --preset tsan -R AudioRingTest
