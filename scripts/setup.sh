#!/usr/bin/env bash
# Installs what the builds need when it is missing (Debian): the 32-bit toolchain, CMake,
# Ninja, GoogleTest sources, Google Benchmark for i386, CLI11, nlohmann-json and {fmt}; unless
# --linux-only is given, also the MinGW-w64 cross compilers and Wine (64- and 32-bit) for the
# Windows trees, and jq for their check.
set -euo pipefail

packages=(g++-multilib cmake ninja-build googletest libcli11-dev nlohmann-json3-dev libfmt-dev
          libbenchmark-dev:i386 clang-format)
# knobs serve: Boost.Beast (header-only) in every tree.
packages+=(libboost1.81-dev)
if [ "${1:-}" != --linux-only ]; then
    packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 jq)
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    missing+=(--refresh)
fi
for pkg in "${packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]/--refresh/}" >&2
    as_root apt-get update -q
    to_install=()
    for pkg in "${missing[@]}"; do [ "$pkg" = --refresh ] || to_install+=("$pkg"); done
    if [ ${#to_install[@]} -gt 0 ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${to_install[@]}"
    fi
fi

# The dashboard of `knobs serve` embeds its chart library from npm at build time, and its browser
# test drives Debian's chromium (not needed to build and run, so not with --linux-only). A Node
# installed another way (nodesource, nvm) counts when npm is on PATH.
extra=()
command -v npm >/dev/null 2>&1 || extra+=(nodejs npm)
if [ "${1:-}" != --linux-only ]; then
    dpkg -s chromium >/dev/null 2>&1 || extra+=(chromium)
fi
if [ ${#extra[@]} -gt 0 ]; then
    echo "setup: installing ${extra[*]}" >&2
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${extra[@]}"
fi

# The tests of knobs serve check /metrics with promtool and Debian's Python client library.
metrics_tools=()
if [ "${1:-}" != --linux-only ]; then
    for pkg in prometheus python3-prometheus-client; do
        dpkg -s "$pkg" >/dev/null 2>&1 || metrics_tools+=("$pkg")
    done
fi
if [ ${#metrics_tools[@]} -gt 0 ]; then
    echo "setup: installing ${metrics_tools[*]}" >&2
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${metrics_tools[@]}"
fi
