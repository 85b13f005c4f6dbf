#!/usr/bin/env bash
# Builds all three trees (i386, x86-64, i386 under ASan+UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
presets=(i386 x86-64 i386-asan)
for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
for preset in "${presets[@]}"; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$(nproc)"
done
