#!/bin/sh
# Installs what building and testing need on Debian 12. Idempotent: packages that are
# already present are left alone. Needs root (or sudo).
set -eu
PKGS="build-essential cmake ninja-build clang libclang-rt-14-dev pkg-config libsdl2-dev libimgui-dev libgtest-dev xvfb xauth"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
