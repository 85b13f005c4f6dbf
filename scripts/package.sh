#!/usr/bin/env bash
# Release package: builds the two Windows trees and puts into DIR (default dist/) one folder per
# bitness holding only the files a real machine gets, with their checksums and a deployment text:
#   x86/        boardknobs32.dll  romflashia32.dll  romflash-tool.exe  DEPLOY.txt  SHA256SUMS
#   x86/knobs/  knobs.exe  ZYMEX.dll  boardknobs32.dll                   DEPLOY.txt  SHA256SUMS
#   x64/        romflashx64.dll   romflash-tool.exe                    DEPLOY.txt  SHA256SUMS
# x86/knobs/ is the command-line host with its own host library; its ZYMEX.dll has the host
# application's library name, so it is kept in a folder of its own. The stand-ins, the
# compiler's runtime DLLs and the test programs never enter the package.
# Usage: scripts/package.sh [DIR]   (CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}

for preset in win-i686 win-x86-64; do
    if [ ! -f "$root/build/$preset/build.ninja" ]; then
        (cd "$root" && cmake --preset "$preset" >/dev/null)
    fi
    (cd "$root" && cmake --build --preset "$preset" >/dev/null)
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/win-i686/CMakeCache.txt")

# fill FOLDER TREE FILE...: copies the files of the tree's bin/ folder into FOLDER.
fill() {
    local folder=$1 tree=$2
    shift 2
    rm -rf "${out:?}/$folder"
    mkdir -p "$out/$folder"
    for file in "$@"; do
        cp "$root/build/$tree/bin/$file" "$out/$folder/$file"
    done
}

fill x86 win-i686 boardknobs32.dll romflashia32.dll romflash-tool.exe
fill x86/knobs win-i686 knobs.exe ZYMEX.dll boardknobs32.dll
fill x64 win-x86-64 romflashx64.dll romflash-tool.exe

tool_use() {
    cat <<TEXT
Flashing the firmware on a real board (run as administrator, beside the real KVIO.dll):
  romflash-tool.exe info                   the library's identity and the flash's identity block
  romflash-tool.exe backup flash.bin       read the flash into flash.bin (and flash.bin.sha256)
  romflash-tool.exe check new.cap          check a capsule against the running board
  romflash-tool.exe update new.cap --backup before.bin
                                           back up, check, then write; a failed write puts the
                                           backup back at once
  romflash-tool.exe restore before.bin     write a backup back and verify it
Without --backup the update keeps its backup in %LOCALAPPDATA%\\romflash-tool. The options
--board and --save-board belong to the virtual board of the test builds: beside a driver
library they are refused (exit code 2) and nothing is touched.

Check the files with "sha256sum -c SHA256SUMS" (on Windows: certutil -hashfile FILE SHA256,
compared with the file's line in SHA256SUMS).
TEXT
}

{
    cat <<TEXT
Board hardware layer $version: the 32-bit (x86) files

boardknobs32.dll   the plug-in of the 32-bit host application. Copy it into the host
                   application's folder. The host application provides ZYMEX.dll; the real
                   KVIO.dll and its driver must be installed there.
romflashia32.dll   the firmware update library, 32-bit. Copy it beside romflash-tool.exe of
                   this folder, with the real KVIO.dll (32-bit) and its driver.
romflash-tool.exe  the 32-bit flashing tool. It loads romflashia32.dll and KVIO.dll from its
                   own folder and needs no other DLL.
knobs\             knobs.exe, the command-line host of the plug-in, in a folder of its own;
                   its DEPLOY.txt says how to run it.

TEXT
    tool_use
} >"$out/x86/DEPLOY.txt"

cat >"$out/x86/knobs/DEPLOY.txt" <<TEXT
Board hardware layer $version: knobs, the command-line host of the plug-in (32-bit)

knobs.exe          reads and changes the board's items through the plug-in, as the host
                   application does: knobs.exe list, get ITEM, set ITEM VALUE, watch; and
                   knobs.exe serve answers them over HTTP on 127.0.0.1:8086 (it uses the
                   system's Winsock, WS2_32.dll; knobs.exe serve --help lists its options).
ZYMEX.dll          the host library of knobs.exe: it keeps the plug-in's registrations.
boardknobs32.dll   the plug-in, the same file as in the folder above.

Never copy this folder or any file of it into the host application's folder: this ZYMEX.dll has
the name of the host application's own library and would replace it. Keep the folder apart,
for example C:\Tools\knobs.

The driver library KVIO.dll is not part of this package. It comes with the vendor's installed
driver: the vendor's KVIO.dll (32-bit) together with its kernel driver, installed by the
vendor's setup. knobs.exe opens KVIO.dll by its full path from one folder only:
  knobs.exe --driver "C:\Program Files (x86)\Vendor\Driver" list
                                           the KVIO.dll of the folder that --driver names
  knobs.exe list                           without --driver: the KVIO.dll beside knobs.exe
No other place is searched (not PATH, not the current folder). Run it as administrator (from
an elevated command prompt), as the driver requires.

knobs.exe checks the driver library before it reads any item: when KVIO.dll cannot be loaded,
or it does not answer (its calls fail: no kernel driver, or not elevated), knobs.exe names the
library, says which of the two, and exits with code 3 without printing any item.

On a real board knobs.exe refuses, with exit code 2 and nothing touched, what only the virtual
board of the test builds has: --board, --save-board, --state, --mailbox-log, --trace,
watch --board-time, "knobs boards" and "knobs board save". watch shows the plug-in's sensors in
real time.

Check the files with "sha256sum -c SHA256SUMS" (on Windows: certutil -hashfile FILE SHA256,
compared with the file's line in SHA256SUMS).
TEXT

{
    cat <<TEXT
Board hardware layer $version: the 64-bit (x64) files

romflashx64.dll    the firmware update library, 64-bit. Copy it beside romflash-tool.exe of
                   this folder, with the real KVIO.dll (64-bit) and its driver.
romflash-tool.exe  the 64-bit flashing tool. It loads romflashx64.dll and KVIO.dll from its
                   own folder and needs no other DLL.

TEXT
    tool_use
} >"$out/x64/DEPLOY.txt"

# Each folder's checksums cover its own files (x86/ not the files of x86/knobs/).
for folder in x86 x86/knobs x64; do
    (cd "$out/$folder" &&
        sha256sum -- $(find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort) >SHA256SUMS)
done
echo "release files of $version in $out/x86, $out/x86/knobs and $out/x64"
