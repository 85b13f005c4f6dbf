#!/usr/bin/env bash
# Builds the plug-in, the stand-ins and the host tool, then lists the items that the loaded
# plug-in registers on the default virtual board. Extra arguments go to knobs instead of "list";
# relative paths in them stay relative to the folder run.sh was called from.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
bash "$repo/scripts/setup.sh" --linux-only
# The build's progress and its errors go to stderr, so a failed build says why and stdout
# holds only what knobs prints.
(cd "$repo" && cmake --preset i386 >/dev/null && cmake --build --preset i386 --target knobs boardknobs32) >&2
if [ $# -eq 0 ]; then set -- list; fi
exec "$repo/build/i386/bin/knobs" "$@"
