#!/usr/bin/env bash
# Builds the plug-in, the stand-ins and the host tool, then lists the items that the loaded
# plug-in registers on the default virtual board. Extra arguments go to knobs instead of "list".
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
cmake --preset i386 >/dev/null
cmake --build --preset i386 --target knobs boardknobs32 >/dev/null
if [ $# -eq 0 ]; then set -- list; fi
exec build/i386/bin/knobs "$@"
