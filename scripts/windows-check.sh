#!/usr/bin/env bash
# Checks the Windows trees: each product DLL's exports, imports and DOS-stub marker, then the
# DLLs end to end under Wine against the Linux builds on the same virtual board, the packaged
# knobs.exe beside three driver libraries, and the release package itself.
#
# Wine's GetSystemFirmwareTable answers no ACPI table and the Windows build executes CPUID
# itself, so the reference board is the default one with the "empty" firmware-table fault and
# CPUID leaf 6 (the only leaf the plug-in reads) answered by this machine's processor.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
W32=$root/build/win-i686/bin
W64=$root/build/win-x86-64/bin
L32=$root/build/i386/bin
L64=$root/build/x86-64/bin

failures=0
pass() { echo "ok   $1"; }
fail() {
    echo "FAIL $1" >&2
    failures=$((failures + 1))
}
# same DESCRIPTION EXPECTED ACTUAL: one word per line, compared as sorted lists.
same() {
    if [ "$(sort <<<"$2")" = "$(sort <<<"$3")" ]; then
        pass "$1"
    else
        fail "$1"
        diff <(sort <<<"$2") <(sort <<<"$3") >&2 || true
    fi
}
words() { tr ' ' '\n' <<<"$*"; }

# --- the DLLs' tables ---
objdump_for() { case "$1" in "$W64"/* | */x64/* | */real.x64/*) echo x86_64-w64-mingw32-objdump ;; *) echo i686-w64-mingw32-objdump ;; esac; }
exports_of() { $(objdump_for "$1") -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '$1 ~ /^\[/ && !/Ordinal/ {print $NF}'; }
dlls_of() { $(objdump_for "$1") -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
imports_from() {
    $(objdump_for "$1") -p "$1" | awk -v dll="$2" '
        /DLL Name:/ {inside = (tolower($3) == tolower(dll)); next}
        NF == 0 {inside = 0}
        inside && NF == 3 && $2 ~ /^[0-9]+$/ {print $3}'
}
stub_at_0x50() { dd if="$1" bs=1 skip=80 count="$2" 2>/dev/null; }

plugin=$W32/boardknobs32.dll
same "boardknobs32.dll exports" "$(words main mainA mainW)" "$(exports_of "$plugin")"
same "boardknobs32.dll imports these DLLs" "$(words kernel32.dll msvcrt.dll kvio.dll zymex.dll)" "$(dlls_of "$plugin")"
same "boardknobs32.dll imports from KVIO.dll" \
    "$(words GetPortVal SetPortVal KVIO_ReadMSR KVIO_WriteMSR MapPhysToLin UnmapPhysicalMemory)" \
    "$(imports_from "$plugin" KVIO.dll)"
same "boardknobs32.dll imports from ZYMEX.dll" "Register" "$(imports_from "$plugin" ZYMEX.dll)"

romflash_exports=$(words FWXP_check_bios_sw_version FWXP_check_bios_image FWXP_update_bios_firmware \
    FWXP_get_bios_image FWXP_platform_specific_update_pre_check FWXP_mb FWXP_customer \
    FWXP_major_version FWXP_minor_version FWXP_flash_size FWXP_date FWXP_caller_id \
    FWXP_Model_String FWXP_systemflag FWXP_pmbase FWXP_A_S5_Pkg FWXP_logo FWXP_product \
    FWXP_boot_block_version FWXP_hardware_compatible_version FWXP_block_count FWXP_message)
romflash_kvio=$(words SetPortVal SetPortValReg AllocatePhysMemory FreePhysMemory MapPhysToLin \
    UnmapPhysicalMemory SEG32_CALLBACK)
for lib in "$W32/romflashia32.dll:\$FWXPFIRM\$" "$W64/romflashx64.dll:\$64FWXPFIRM\$"; do
    dll=${lib%%:*}
    marker=${lib#*:}
    name=$(basename "$dll")
    same "$name exports" "$romflash_exports" "$(exports_of "$dll")"
    same "$name imports these DLLs" "$(words kernel32.dll msvcrt.dll kvio.dll)" "$(dlls_of "$dll")"
    same "$name imports from KVIO.dll" "$romflash_kvio" "$(imports_from "$dll" KVIO.dll)"
    if [ "$(stub_at_0x50 "$dll" ${#marker})" = "$marker" ]; then
        pass "$name carries $marker at 0x50"
    else
        fail "$name carries $marker at 0x50"
    fi
done

# Nothing may run when an update library loads: no object of it has a static constructor.
for tree in "$root/build/win-i686" "$root/build/win-x86-64"; do
    objects=$(ls "$tree"/romflash/CMakeFiles/romflash_objects.dir/*.obj "$tree"/platform/CMakeFiles/platform_core.dir/*.obj)
    with_ctors=$(for o in $objects; do
        $(objdump_for "$tree/bin/x") -h "$o" | grep -qE '\.ctors|\.init_array' && basename "$o"
    done || true)
    if [ -z "$with_ctors" ]; then
        pass "$(basename "$tree"): the update library's objects have no static constructors"
    else
        fail "$(basename "$tree"): static constructors in $with_ctors"
    fi
done

# --- end to end under Wine ---
work=$(mktemp -d /tmp/windows-check.XXXXXX)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# Output of a Windows program, without the carriage returns of its text-mode streams.
win() { wine "$@" | tr -d '\r'; }

wineboot --init >/dev/null 2>&1 || true

"$L32/knobs" --save-board default.json list >/dev/null
jq '{faults: {firmwareTable: "empty"},
     cpuid: [.cpuid[] | if .leaf == "0x00000006"
                        then {leaf} + (if has("subleaf") then {subleaf} else {} end) + {host: true}
                        else . end]}' default.json >ref.json

# --- knobs.exe as released (x86/knobs/), with --driver naming the driver library's folder ---
# (a) the stand-in (with the runtime DLLs it needs), (b) a driver library of the ten functions
# that carries them to a board of its own and has no marker (its board is VBOARD_PROFILE's and
# it writes that board's state at exit to FORWARDING_KVIO_SAVE), (c) the driver-only library.
dist=$work/dist
bash "$root/scripts/package.sh" "$dist" >/dev/null
knobs=$dist/x86/knobs/knobs.exe
mkdir stand-in
cp "$W32/KVIO.dll" "$W32"/lib*.dll stand-in/
forwarding=$root/build/win-i686/forwarding
driver_only=$root/build/win-i686/driver-only

# The readings of the sensors that watch shows follow the board clock, which on Windows follows
# the real one; they are compared with watch --board-time below, not in the list.
"$L32/knobs" --board ref.json watch --count 2 --json --board-time >watch.linux.json
sensor_ids=$(jq -c '[.refreshes[0].sensors[].id]' watch.linux.json)
list_without_readings() { jq -S --argjson ids "$sensor_ids" '.items |= map(if (.id | IN($ids[])) then del(.current) else . end)' "$1"; }
# In watch --board-time too the board clock follows the real one on Windows, where the plug-in
# also times the energy counter with the system's tick count: of the readings only the supply
# rails, which the load does not move, are compared; the rest of each sensor and the regulator
# outputs (from the board's model) are.
watch_without_times() {
    jq -S 'del(.refreshes[].timeMs) | .refreshes[].sensors |= map(if (.name | IN("+12V", "+5V", "+3.3V")) then . else del(.value, .reading, .outside, .alarm) end)' "$1"
}
"$L32/knobs" --board ref.json list --json >list.linux.json
items=$(jq '.items | length' list.linux.json)
readings=$(jq '[.items[] | select(.current.status.number == 1)] | length' list.linux.json)

win "$knobs" --driver stand-in --board ref.json list --json >list.windows.json || true
if [ "$items" -gt 0 ] && cmp -s <(list_without_readings list.linux.json) <(list_without_readings list.windows.json); then
    pass "(a) knobs.exe --driver stand-in list --json equals the Linux build's ($items items, $readings read OK; sensor readings aside)"
else
    fail "(a) knobs.exe --driver stand-in list --json equals the Linux build's"
    diff <(list_without_readings list.linux.json) <(list_without_readings list.windows.json) | head -20 >&2 || true
fi

"$L32/knobs" --board ref.json set 0x0B060055 1 --apply --json >apply.linux.json || true
win "$knobs" --driver stand-in --board ref.json set 0x0B060055 1 --apply --json >apply.windows.json || true
if [ "$(jq .effect.readBack.value apply.windows.json)" = 1 ] && cmp -s apply.linux.json apply.windows.json; then
    pass "(a) set --apply --json of 0x0B060055 reads back 1: $(jq -r .effect.text apply.windows.json), as on Linux"
else
    fail "(a) set --apply --json of 0x0B060055 reads back 1, as on Linux"
    diff apply.linux.json apply.windows.json >&2 || true
fi

# A variable item set, saved with the board, and read back by a second process.
"$L32/knobs" --board ref.json --save-board set.linux.json set "Fast Boot" 1 --save >/dev/null
"$L32/knobs" --board set.linux.json get "Fast Boot" --json >get.linux.json
win "$knobs" --driver stand-in --board ref.json --save-board set.windows.json set "Fast Boot" 1 --save >/dev/null || true
win "$knobs" --driver stand-in --board set.windows.json get "Fast Boot" --json >get.windows.json || true
if [ "$(jq .value get.windows.json)" = 1 ] && cmp -s get.linux.json get.windows.json; then
    pass "(a) a set of \"Fast Boot\" saved with the board, get --json reads back 1, as on Linux"
else
    fail "(a) a set of \"Fast Boot\" saved with the board, get --json reads back 1, as on Linux"
    diff get.linux.json get.windows.json >&2 || true
fi

win "$knobs" --driver stand-in --board ref.json watch --count 2 --json --board-time >watch.windows.json || true
if [ "$(jq '.refreshes | length' watch.linux.json)" = 2 ] &&
    [ "$(jq '.refreshes[1].regulatorOutputs | length' watch.linux.json)" -gt 0 ] &&
    cmp -s <(watch_without_times watch.linux.json) <(watch_without_times watch.windows.json); then
    pass "(a) watch --count 2 --json --board-time equals the Linux build's (times and the load's readings aside)"
else
    fail "(a) watch --count 2 --json --board-time equals the Linux build's"
    diff <(watch_without_times watch.linux.json) <(watch_without_times watch.windows.json) | head -20 >&2 || true
fi

# (b) Every call goes through the plug-in to the forwarding library's own board.
"$L32/knobs" --board ref.json board save fresh.json >/dev/null
variables_of() { jq -S .variables "$1"; }
status=0
VBOARD_PROFILE=ref.json win "$knobs" --driver "$forwarding" list --json >list.forwarding.json || status=$?
if [ $status = 0 ] && cmp -s <(list_without_readings list.linux.json) <(list_without_readings list.forwarding.json) &&
    [ "$(jq '[.items[] | select(.current.status.number == 1)] | length' list.forwarding.json)" = "$readings" ]; then
    pass "(b) knobs.exe --driver forwarding list --json equals the Linux build's ($readings read OK)"
else
    fail "(b) knobs.exe --driver forwarding list --json equals the Linux build's (exit $status)"
    diff <(list_without_readings list.linux.json) <(list_without_readings list.forwarding.json) | head -20 >&2 || true
fi
status=0
VBOARD_PROFILE=ref.json FORWARDING_KVIO_SAVE=set.forwarding.json \
    win "$knobs" --driver "$forwarding" set "Fast Boot" 1 --save --json >set.forwarding.out || status=$?
VBOARD_PROFILE=set.forwarding.json win "$knobs" --driver "$forwarding" get "Fast Boot" --json >get.forwarding.json || true
if [ $status = 0 ] && [ "$(jq .status.number set.forwarding.out)" = 1 ] && [ -s set.forwarding.json ] &&
    ! cmp -s <(variables_of fresh.json) <(variables_of set.forwarding.json) &&
    cmp -s get.linux.json get.forwarding.json; then
    pass "(b) set \"Fast Boot\" 1 --save reached the forwarding library's board; get --json of that board reads 1, as on Linux"
else
    fail "(b) set \"Fast Boot\" 1 --save and get --json through the forwarding library (exit $status)"
    cat set.forwarding.out >&2 || true
    diff get.linux.json get.forwarding.json >&2 || true
fi
status=0
VBOARD_PROFILE=ref.json win "$knobs" --driver "$forwarding" watch --count 2 --interval 100 --json >watch.forwarding.json || status=$?
if [ $status = 0 ] && [ "$(jq '.refreshes | length' watch.forwarding.json)" = 2 ] &&
    [ "$(jq -c '[.refreshes[1].sensors[].id]' watch.forwarding.json)" = "$sensor_ids" ] &&
    [ "$(jq '[.refreshes[].sensors[] | select(.name == "CPU" and .status == 1)] | length' watch.forwarding.json)" = 2 ] &&
    [ "$(jq '[.refreshes[].regulatorOutputs // [] | length] | add' watch.forwarding.json)" = 0 ] &&
    jq -e '.refreshes[0].sensors[] | select(.unit == "W") | .value >= 600 and .value <= 750' watch.forwarding.json >/dev/null; then
    pass "(b) watch --count 2 --json: the plug-in's $(jq '.refreshes[0].sensors | length' watch.forwarding.json) sensors twice, no regulator outputs (CPU $(jq -r '.refreshes[0].sensors[] | select(.name == "CPU") | .reading' watch.forwarding.json) °C, package $(jq -r '.refreshes[0].sensors[] | select(.unit == "W") | .reading' watch.forwarding.json) W of the board's 65 W)"
else
    fail "(b) watch --count 2 --json through the forwarding library (exit $status)"
    head -c 2000 watch.forwarding.json >&2 || true
fi
# The virtual board's options: refused before anything reaches the board or a file.
cp ref.json state.forwarding.json
for option in "--board ref.json" "--save-board saved.forwarding.json" "--state state.forwarding.json" "--mailbox-log"; do
    name=${option%% *}
    rm -f refused.board.json
    status=0
    # shellcheck disable=SC2086 # the option and its file are two words
    VBOARD_PROFILE=ref.json FORWARDING_KVIO_SAVE=refused.board.json \
        win "$knobs" --driver "$forwarding" $option set "Fast Boot" 1 --save >refused.out 2>refused.err || status=$?
    if [ $status = 2 ] && [ ! -s refused.out ] && grep -q -- "^knobs: $name needs the virtual board" refused.err &&
        { [ ! -e refused.board.json ] || cmp -s <(variables_of fresh.json) <(variables_of refused.board.json); } &&
        [ ! -e saved.forwarding.json ] && cmp -s ref.json state.forwarding.json; then
        pass "(b) $name refused beside the forwarding library (exit 2), its board and the files untouched"
    else
        fail "(b) $name refused beside the forwarding library (exit $status)"
        cat refused.out refused.err >&2 || true
    fi
done

# (c) A driver library whose calls all fail: named, exit 3, no item printed.
status=0
win "$knobs" --driver "$driver_only" list >driver-only.out 2>driver-only.err || status=$?
if [ $status = 3 ] && [ ! -s driver-only.out ] &&
    grep -q 'driver-only\\KVIO.dll does not answer' driver-only.err; then
    pass "(c) knobs.exe --driver driver-only: $(head -c 120 driver-only.err)…, exit 3, no item"
else
    fail "(c) knobs.exe --driver driver-only names the library and exits 3 (exit $status)"
    cat driver-only.out driver-only.err >&2 || true
fi

if out=$(VBOARD_PROFILE=ref.json win "$W32/thread-attach-check.exe") &&
    grep -q "at load: $(jq '.items | length' list.linux.json);" <<<"$out"; then
    pass "threads started after load register nothing; main, mainA, mainW answer 0 ($(tr '\n' ' ' <<<"$out"))"
else
    fail "threads started after load register nothing; main, mainA, mainW answer 0 (${out:-no output})"
fi

# The update library in both widths: a capsule of the board's own flash with one region
# changed, checked and written; the result and the flash must be the Linux ones.
"$L64/fwimage" new.bin --board-image --change-region FV_DATA
"$L64/mkcap" new.bin new.cap
for pair in "$L32:$W32" "$L64:$W64"; do
    linux=${pair%%:*}
    windows=${pair#*:}
    width=$(basename "$(dirname "$windows")")
    for command in check update; do
        # Each run keeps its backups in a state folder of its own; the backup's path is the
        # only part of the answers that may differ.
        "$linux/romflash-tool" --board ref.json --save-board $command.linux.json \
            --state-dir state.linux.$width --json $command new.cap >$command.linux.out 2>/dev/null || true
        win "$windows/romflash-tool.exe" --board ref.json --save-board $command.windows.json \
            --state-dir state.windows.$width --json $command new.cap >$command.windows.out 2>/dev/null || true
        jq -S .flash $command.linux.json >flash.linux.json
        jq -S .flash $command.windows.json >flash.windows.json
        jq -S 'del(.backup)' $command.linux.out >answer.linux.json 2>/dev/null || true
        jq -S 'del(.backup)' $command.windows.out >answer.windows.json 2>/dev/null || true
        if [ -s $command.linux.out ] && [ -s answer.linux.json ] &&
            cmp -s answer.linux.json answer.windows.json &&
            cmp -s flash.linux.json flash.windows.json; then
            pass "$width romflash-tool.exe $command: $(jq -r .result.hex $command.windows.out), same result and flash as Linux"
        else
            fail "$width romflash-tool.exe $command: same result and flash as Linux"
            diff $command.linux.out $command.windows.out >&2 || true
        fi
    done
done

# Another process holds the ISA ports' mutex: every sensor reading of a refresh waits for it
# (each wait is bounded, so the refresh still ends) and reads what it reads when the mutex is
# free. A refresh reads every sensor, so the waits add up well beyond the timing noise. The
# board clock follows the real one, so the temperatures (the load model) move on during the
# waits; the supply rails of the same monitor do not, and are compared.
elapsed_ms() {
    local start end
    start=$(date +%s%N)
    win "$knobs" --driver stand-in --board ref.json watch --count 1 --json >"$1" || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
rail_readings() { jq -c '[.refreshes[0].sensors[] | select(.name | IN("+12V", "+5V", "+3.3V")) | select(.status == 1) | .value]' "$1"; }
cpu_reading() { jq '.refreshes[0].sensors[] | select(.name == "CPU" and .status == 1) | .value' "$1"; }
free_ms=$(elapsed_ms sensors.free.json)
wine "$W32/hold-mutex.exe" 'Global\Access_ISABUS.HTP.Method' 30000 held.flag release.flag &
holder=$!
for _ in $(seq 100); do
    [ -e held.flag ] && break
    sleep 0.1
done
held_ms=$(elapsed_ms sensors.held.json)
touch release.flag
wait $holder || true
if [ -e held.flag ] && [ "$held_ms" -ge $((free_ms + 500)) ] &&
    [ -n "$(cpu_reading sensors.free.json)" ] && [ -n "$(cpu_reading sensors.held.json)" ] &&
    [ "$(rail_readings sensors.free.json | jq length)" = 3 ] &&
    [ "$(rail_readings sensors.held.json)" = "$(rail_readings sensors.free.json)" ]; then
    pass "sensor reads wait while another process holds the ISA mutex (${free_ms} ms free, ${held_ms} ms held; rails $(rail_readings sensors.held.json))"
else
    fail "sensor reads wait while another process holds the ISA mutex (${free_ms} ms free, ${held_ms} ms held)"
fi

# knobs serve answers on loopback under Wine (Winsock); the real clock paces its samples.
wine "$knobs" --driver stand-in --board ref.json serve --listen 127.0.0.1:0 >serve.out 2>serve.err &
server=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's|.*serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' serve.out)
    [ -n "$port" ] && break
    sleep 0.1
done
cpu_served=$( [ -n "$port" ] && curl -s --max-time 10 "127.0.0.1:$port/api/sensors/0x06030012" | jq -r '.unit + " " + (.value | type)' || true)
if [ "$cpu_served" = "°C number" ] &&
    curl -s --max-time 10 "127.0.0.1:$port/metrics" | promtool check metrics >/dev/null 2>&1; then
    pass "knobs.exe serve answers /api/sensors/0x06030012 ($cpu_served) and /metrics on 127.0.0.1:$port"
else
    fail "knobs.exe serve answers on loopback (port '${port}', sensor '${cpu_served}'): $(head -c 300 serve.err)"
fi
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true

# --- the release package (scripts/package.sh, made above) ---
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/win-i686/CMakeCache.txt")
model=$("$L32/romflash-tool" --json info | jq -r .identity.FWXP_mb)
same "release folders" "$(words x64 x86)" "$(ls -A "$dist")"
same "x86 release files" "$(words boardknobs32.dll romflashia32.dll romflash-tool.exe DEPLOY.txt SHA256SUMS knobs)" \
    "$(ls -A "$dist/x86")"
same "x86/knobs release files" "$(words knobs.exe ZYMEX.dll boardknobs32.dll DEPLOY.txt SHA256SUMS)" \
    "$(ls -A "$dist/x86/knobs")"
same "x64 release files" "$(words romflashx64.dll romflash-tool.exe DEPLOY.txt SHA256SUMS)" "$(ls -A "$dist/x64")"
for folder in x86 x86/knobs x64; do
    same "$folder SHA256SUMS lists every other file of the folder" \
        "$(find "$dist/$folder" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n')" \
        "$(awk '{print $2}' "$dist/$folder/SHA256SUMS")"
    if (cd "$dist/$folder" && sha256sum --quiet -c SHA256SUMS); then
        pass "$folder checksums match"
    else
        fail "$folder checksums match"
    fi
done
for tool in "$dist/x86/romflash-tool.exe" "$dist/x64/romflash-tool.exe"; do
    same "packaged $(basename "$(dirname "$tool")")/romflash-tool.exe imports only the system's DLLs" \
        "$(words kernel32.dll msvcrt.dll)" "$(dlls_of "$tool")"
done
# knobs.exe opens the driver library at run time: its one named import is its host library,
# which it reads the registrations from, beside the system's Winsock for knobs serve; the host
# library needs only the system's DLLs.
same "packaged knobs.exe imports these DLLs (no KVIO.dll)" "$(words kernel32.dll msvcrt.dll ws2_32.dll zymex.dll)" \
    "$(dlls_of "$dist/x86/knobs/knobs.exe")"
same "packaged knobs.exe imports from ZYMEX.dll" "ZYMEX_Registrations" \
    "$(imports_from "$dist/x86/knobs/knobs.exe" ZYMEX.dll)"
same "packaged ZYMEX.dll imports only the system's DLLs" "$(words kernel32.dll msvcrt.dll)" \
    "$(dlls_of "$dist/x86/knobs/ZYMEX.dll")"
same "packaged ZYMEX.dll exports" "$(words Register ZYMEX_Registrations)" "$(exports_of "$dist/x86/knobs/ZYMEX.dll")"
if cmp -s "$dist/x86/boardknobs32.dll" "$dist/x86/knobs/boardknobs32.dll"; then
    pass "x86/knobs/boardknobs32.dll is the plug-in of x86/"
else
    fail "x86/knobs/boardknobs32.dll is the plug-in of x86/"
fi
same "the stand-in KVIO.dll exports the test-equipment marker" "VBOARD_TestEquipment" \
    "$(exports_of "$W32/KVIO.dll" | grep -x VBOARD_TestEquipment || true)"

# Each versioned file's resource, read back under Wine.
versioned=("$dist/x86/boardknobs32.dll" "$dist/x86/romflashia32.dll" "$dist/x86/romflash-tool.exe"
    "$dist/x86/knobs/knobs.exe" "$dist/x86/knobs/ZYMEX.dll"
    "$dist/x64/romflashx64.dll" "$dist/x64/romflash-tool.exe" "$W32/KVIO.dll" "$W64/KVIO.dll")
win "$W32/version-info.exe" "${versioned[@]}" >versions.txt || true
for file in "${versioned[@]}"; do
    name=$(basename "$file")
    case $file in "$dist"/*) where=$(basename "$(dirname "$file")") ;; *) where=$(basename "$(dirname "$(dirname "$file")")") ;; esac
    fields=$(awk -F'\t' -v f="$file" '$1 == f' versions.txt | cut -f2-)
    field() { awk -F'\t' -v k="$1" '$1 == k {print $2}' <<<"$fields"; }
    ok=1
    [ "$(field Fixed)" = "$version.0" ] && [ "$(field FileVersion)" = "$version" ] &&
        [ "$(field ProductVersion)" = "$version" ] && [ "$(field OriginalFilename)" = "$name" ] || ok=0
    case $name in
        romflash*.dll) [ "$(field BoardModel)" = "$model" ] || ok=0 ;;
        KVIO.dll) [[ "$(field FileDescription)" == "Test equipment:"* ]] || ok=0 ;;
        *) [ -n "$(field FileDescription)" ] && [[ "$(field FileDescription)" != "Test equipment:"* ]] || ok=0 ;;
    esac
    if [ $ok = 1 ]; then
        pass "$where/$name version $version: $(field FileDescription) $(field BoardModel)"
    else
        fail "$where/$name version resource"
        echo "$fields" >&2
    fi
done

# The packaged tool beside a KVIO.dll with only the driver's ten functions, answering like a
# machine without the board: it starts, reports the library's identity and refuses --board.
"$L32/romflash-tool" --json info | jq -S .identity >identity.linux32.json
"$L64/romflash-tool" --json info | jq -S .identity >identity.linux64.json
for pair in "x86:win-i686:identity.linux32.json" "x64:win-x86-64:identity.linux64.json"; do
    IFS=: read -r folder tree identity <<<"$pair"
    real=$work/real.$folder
    cp -r "$dist/$folder" "$real"
    cp "$root/build/$tree/driver-only/KVIO.dll" "$real/"
    same "$folder driver-only KVIO.dll exports the ten driver functions only" \
        "$(words GetPortVal SetPortVal KVIO_ReadMSR KVIO_WriteMSR MapPhysToLin UnmapPhysicalMemory \
            AllocatePhysMemory FreePhysMemory SetPortValReg SEG32_CALLBACK)" "$(exports_of "$real/KVIO.dll")"
    status=0
    win "$real/romflash-tool.exe" --json --state-dir state.real.$folder info >info.real.$folder.json || status=$?
    if [ $status = 0 ] && jq -S .identity info.real.$folder.json | cmp -s - "$identity" &&
        [ "$(jq .flashIdentity.found info.real.$folder.json)" = false ]; then
        pass "$folder packaged romflash-tool.exe info beside the driver-only KVIO.dll: $(jq -r .identity.FWXP_mb info.real.$folder.json), no flash"
    else
        fail "$folder packaged romflash-tool.exe info beside the driver-only KVIO.dll (exit $status)"
        cat info.real.$folder.json >&2 || true
    fi
    status=0
    win "$real/romflash-tool.exe" --board ref.json info >refused.$folder.out 2>refused.$folder.err || status=$?
    if [ $status = 2 ] && [ ! -s refused.$folder.out ] &&
        grep -q "^romflash-tool: --board needs the virtual board, and the KVIO.dll beside this program is a driver library without one: nothing was touched" refused.$folder.err; then
        pass "$folder packaged romflash-tool.exe refuses --board beside the driver-only KVIO.dll"
    else
        fail "$folder packaged romflash-tool.exe refuses --board beside the driver-only KVIO.dll (exit $status)"
        cat refused.$folder.err >&2 || true
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "windows-check: $failures check(s) failed" >&2
    exit 1
fi
echo "windows-check: all checks passed"
