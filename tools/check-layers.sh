#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or
# when code outside platform/ includes an operating-system header. The build
# runs it, so a wrong include fails the build. Layers, lowest first:
#
#   0 platform   platform/*
#   1 core       server/core/*
#   2 engine     server/ifm/{section_*,file_ops,thread_context,ifm_heap,store_paths,
#                colon_list,line_copy}*
#   3 locks      server/services/{lock_table,service_texts}*
#   4 store      server/ifm/* (the rest)
#   5 services   server/services/* (the rest)
#   6 shell      server/shell/*
#   7 desktop    server/desktop/*  (the desktop front end, libqldesktop.so)
#
# config/ (the configuration library) and client/ (the protocol client
# library) may use platform/ and themselves only. Tests, tools and benchmarks
# may use every layer.
#
# Toolkit headers (<wx/...>, <gtk/...>, <gdk/...>, <X11/...>) belong to the
# code that is a desktop library of its own, loaded only on a desktop:
# server/desktop/ and config/. Nothing else of the server may include them,
# so that the program itself never needs the toolkit; server/desktop/, like
# the rest, reaches the operating system through platform/ only.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

layer_of() {
  case "$1" in
    platform/*) echo 0 ;;
    server/core/*) echo 1 ;;
    server/ifm/section_*|server/ifm/file_ops*|server/ifm/thread_context*|server/ifm/ifm_heap*|\
    server/ifm/store_paths*|server/ifm/colon_list*|server/ifm/line_copy*) echo 2 ;;
    server/services/lock_table*|server/services/service_texts*) echo 3 ;;
    server/ifm/*) echo 4 ;;
    server/services/*) echo 5 ;;
    server/shell/*) echo 6 ;;
    server/desktop/*) echo 7 ;;
    config/*) echo C ;;
    client/*) echo L ;;
    *) echo - ;;
  esac
}

names=(platform core engine locks store services shell desktop)
declare -A libs=([C]=configuration [L]=client)
bad=0
while IFS= read -r file; do
  case "$file" in *_test.cc) continue ;; esac
  mine=$(layer_of "$file")
  [ "$mine" = "-" ] && continue
  while IFS= read -r inc; do
    theirs=$(layer_of "$inc")
    [ "$theirs" = "-" ] && continue
    if [ "$mine" = "C" ] || [ "$mine" = "L" ]; then
      [ "$theirs" = "0" ] || [ "$theirs" = "$mine" ] && continue
      echo "$file: the ${libs[$mine]} library may not include $inc" >&2
      bad=1
    elif [ "$theirs" = "C" ] || [ "$theirs" = "L" ] || [ "$theirs" -gt "$mine" ]; then
      echo "$file (${names[$mine]}) includes $inc from a layer above it" >&2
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
exit $bad
