#!/usr/bin/env bash
# Builds all three Linux trees (i386, x86-64, i386 under ASan+UBSan) and the two Windows trees
# (MinGW-w64), runs every test, then checks the Windows DLLs and runs them under Wine.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
presets=(i386 x86-64 i386-asan)
for preset in "${presets[@]}" win-i686 win-x86-64; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
for preset in "${presets[@]}"; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$(nproc)"
done
echo "== Windows DLLs and Wine"
bash scripts/windows-check.sh
