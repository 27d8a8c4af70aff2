#!/usr/bin/env bash
# Fails the build when the includes do not follow the layers:
#   - a file includes a header of a folder ranked above its own;
#   - files include each other in a circle (each .h/.cc pair counts as one
#     unit, so "a.cc -> b.h, b.cc -> a.h" is a circle);
#   - code outside platform/ includes an operating-system header;
#   - code outside server/desktop/ and config/ includes a toolkit header.
#
# Each folder is one layer and one build target. Ranks, lowest first:
#
#   0 platform          files, threads, sockets, registry hives
#   1 server/core       frames, settings, logs, listener, sessions, timer
#   2 server/engine     section files, index, update, file ops, path table
#   3 server/locks      lock handles, locks, commits, sweep
#   4 server/store      definition store: views, data sources, users, groups
#   5 server/services   dispatch, request readers, service handlers
#   6 server/shell      start-up, console logic, headless front end
#   7 server/desktop    the desktop front end (libqldesktop.so)
#
# config/ (the configuration library) and client/ (the protocol client
# library) may use platform/ and themselves only. Tests, tools and benchmarks
# may use every layer. A new folder under server/ must be given a rank here.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

declare -A rank=(
  [platform]=0 [server/core]=1 [server/engine]=2 [server/locks]=3
  [server/store]=4 [server/services]=5 [server/shell]=6 [server/desktop]=7
  [config]=C [client]=L)
declare -A libs=([C]=configuration [L]=client)

rank_of() {
  local dir=${1%/*}
  echo "${rank[$dir]:--}"
}

bad=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  case "$file" in *_test.cc) continue ;; esac
  mine=$(rank_of "$file")
  if [ "$mine" = "-" ]; then
    case "$file" in server/*)
      echo "$file: folder ${file%/*} has no rank in tools/check-layers.sh" >&2
      bad=1 ;;
    esac
    continue
  fi
  unit=${file%.*}
  while IFS= read -r inc; do
    theirs=$(rank_of "$inc")
    [ "$theirs" = "-" ] && continue
    [ "${inc%.*}" != "$unit" ] && echo "$unit ${inc%.*}" >>"$edges"
    if [ "$mine" = "C" ] || [ "$mine" = "L" ]; then
      [ "$theirs" = "0" ] || [ "$theirs" = "$mine" ] && continue
      echo "$file: the ${libs[$mine]} library may not include $inc" >&2
      bad=1
    elif [ "$theirs" = "C" ] || [ "$theirs" = "L" ] || [ "$theirs" -gt "$mine" ]; then
      echo "$file (${file%/*}) includes $inc from a layer above it" >&2
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  if [ "$mine" != "0" ] &&
     grep -Eq '^#include <(unistd\.h|fcntl\.h|pthread\.h|sys/[a-z_]+\.h|netinet/[a-z_]+\.h|arpa/inet\.h|dlfcn\.h)>' "$file"; then
    echo "$file: operating-system headers belong in platform/" >&2
    bad=1
  fi
  if [ "$mine" != "7" ] && [ "$mine" != "C" ] &&
     grep -Eq '^#include <(wx|gtk|gdk|X11)/' "$file"; then
    echo "$file: toolkit headers belong in server/desktop/ or config/" >&2
    bad=1
  fi
done < <(find platform server config client -name '*.h' -o -name '*.cc' 2>/dev/null | sort)

# tsort names the units of every circle it meets.
if ! loops=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "files that include each other in a circle:" >&2
  echo "$loops" | sed -n 's/^tsort: //p' | grep -v 'input contains a loop' >&2
  bad=1
fi
exit $bad
