#!/bin/sh
# Installs what is missing, builds the game for the given cartridge image and runs it.
# Build output goes to a log in the build tree; the terminal shows one line per stage.
set -eu

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--dry-run] path/to/cartridge [options...]

Builds the game for your cartridge image and runs it. The options after the path go to
the game (docs/options.md); without "--save-dir", battery saves and savestate slots live
in $XDG_DATA_HOME/varnolt (else ~/.local/share/varnolt).
  --dry-run   check the image and print the command that would run; build nothing
EOF
}

say() { printf '%s\n' "run.sh: $*"; }
fail() { printf '%s\n' "run.sh: $*" >&2; exit 1; }

dry_run=0
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --dry-run) dry_run=1; shift ;;
esac
[ $# -ge 1 ] || { usage >&2; exit 1; }
case "$1" in -h|--help) usage; exit 0 ;; esac

# The image is checked before anything is installed or built.
image=$1; shift
[ -e "$image" ] || fail "no cartridge image at $image"
[ -d "$image" ] && fail "$image is a directory, not a cartridge image"
[ -f "$image" ] || fail "$image is not a regular file"
[ -r "$image" ] || fail "cannot read $image (permission denied)"
[ -s "$image" ] || fail "$image is empty"
# "--" keeps an image named like an option ("-game.pz") a path; the "x" keeps newlines
# that end the name, which the command substitution would drop.
rom=$(realpath -- "$image" && printf x) || fail "cannot resolve the path $image"
rom=${rom%?x}

# Saves outside the build tree, so that a rebuild or a deleted build/ keeps them and the
# translated and interpreted builds share them; a --save-dir of the user's own wins.
# The game ignores a "--save-dir" that stands last, so only one with a value counts.
has_save_dir=0
prev=""
for a in "$@"; do
  [ "$prev" = "--save-dir" ] && has_save_dir=1
  prev=$a
done
if [ "$has_save_dir" -eq 0 ]; then
  data_home=${XDG_DATA_HOME:-}
  # A relative XDG_DATA_HOME is not valid; it would also name another directory once
  # the game runs.
  case "$data_home" in /*) ;; *) data_home="" ;; esac
  [ -n "$data_home" ] || data_home="${HOME:?run.sh: HOME is not set}/.local/share"
  save_dir="$data_home/varnolt"
  mkdir -p "$save_dir" || fail "cannot create the save directory $save_dir"
  set -- --save-dir "$save_dir" "$@"
fi
# From here on the arguments are the game's whole command line.
set -- --rom "$rom" "$@"

# One argument as the shell would need it typed: bare when plain, else single-quoted.
quote() {
  case "$1" in
    ''|*[!A-Za-z0-9_./:=+,@%-]*)
      q=$(printf '%s' "$1" | sed "s/'/'\\\\''/g"; printf x)
      printf "'%s'" "${q%x}" ;;
    *) printf '%s' "$1" ;;
  esac
}

if [ "$dry_run" -eq 1 ]; then
  printf 'Would run: varnolt'
  for a in "$@"; do printf ' %s' "$(quote "$a")"; done
  printf '\n'
  exit 0
fi

# The game runs in the caller's directory, so that relative paths among its options
# ("--load-state-file my.state") mean what they meant where the command was typed.
start_dir=$PWD
cd "$(dirname "$0")/.."
mkdir -p build
log="$PWD/build/run.log"
: >"$log"

run_game() {
  bin=$PWD/$1; shift
  cd "$start_dir"
  exec "$bin" "$@"
}

say "Checking the build tools (log: $log)..."
scripts/install-deps.sh >>"$log" 2>&1 || fail "installing the build tools failed; see $log"

# The generator's refusal is remembered for this image's bytes and these manifests, so
# the next run goes straight to the interpreter instead of trying the translated build
# again. A build that failed for another reason is tried again next time.
key=$( (sha256sum <"$rom"; cat manifest/* 2>/dev/null | sha256sum) | sha256sum | cut -c1-32)
refused="build/refused/$key"

if [ ! -f "$refused" ]; then
  say "Building the game for this cartridge..."
  # Typed, so that cmake takes the path as it is: an untyped one is read as a list at ";".
  if cmake --preset default -B build/game -DVARNOLT_CARTRIDGE:FILEPATH="$rom" -DVARNOLT_BUILD_TESTS=OFF >>"$log" 2>&1 &&
     cmake --build build/game --target varnolt-dispatchgen >>"$log" 2>&1; then
    # The generator's own verdict on the image, before anything else is compiled.
    check_out=$(build/game/tools/dispatchgen/varnolt-dispatchgen --rom "$rom" --check \
                  manifest/*.manifest manifest/*.check manifest/*.expect 2>&1) && check_ok=1 || check_ok=0
    printf '%s\n' "$check_out" >>"$log"
    if [ "$check_ok" -eq 1 ]; then
      if cmake --build build/game --target varnolt >>"$log" 2>&1; then
        say "Starting the translated game."
        run_game build/game/app/varnolt "$@"
      fi
      reason="the translated build failed to compile"
    else
      reason=$(printf '%s\n' "$check_out" | head -n 1)
      mkdir -p build/refused
      # The reason first, then the generator's whole report.
      { printf '%s\n' "$reason"; printf '%s\n' "$check_out"; } >"$refused"
      lines=$(printf '%s\n' "$check_out" | wc -l)
      [ "$lines" -gt 1 ] && reason="$reason (and $((lines - 1)) more lines in the log)"
    fi
  else
    reason="the translated build could not be set up"
  fi
  printf '%s\n' "$reason" >&2
  say "full build log: $log" >&2
else
  # The reason names the image the earlier run was given, which may have been another
  # file with the same bytes: name this one.
  reason=$(head -n 1 "$refused")
  case "$reason" in
    "cartridge image "*" does not match: "*)
      reason="cartridge image $(basename -- "$rom") does not match: ${reason##*" does not match: "}" ;;
    "cartridge image "*" is empty or larger than 8 MiB")
      reason="cartridge image $rom is empty or larger than 8 MiB" ;;
  esac
  printf '%s\n' "$reason" >&2
  say "refused by an earlier run; the full report is in $PWD/$refused (delete it to try the translated build again)" >&2
fi
say "no translated build for this image; the game runs in the interpreter." >&2

say "Building the interpreter..."
{ cmake --preset default -B build/interpreter -DVARNOLT_BUILD_TESTS=OFF >>"$log" 2>&1 &&
  cmake --build build/interpreter --target varnolt >>"$log" 2>&1; } || fail "the build failed; see $log"
run_game build/interpreter/app/varnolt "$@"
