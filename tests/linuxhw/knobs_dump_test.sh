#!/bin/bash
# knobs dump through the Linux backend's test build (bin/linuxhw-double) answers as on the
# stand-in, but for the items that take the ACPI global lock, whose FACS the backend never
# maps; every write the backend let through is one a read needs; nothing ran without ioperm.
# Arguments: the tree's bin folder.
set -euo pipefail
bin=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/proc/self" "$root/run/lock" "$root/dev/cpu/0" "$root/sys/class/dmi/id"
: > "$root/dev/cpu/0/msr"
printf 'Uid:\t0\t0\t0\t0\nCapEff:\t000001ffffffffff\n' > "$root/proc/self/status"
echo XELO > "$root/sys/class/dmi/id/board_vendor"
echo TORVA-K350X-C-E5 > "$root/sys/class/dmi/id/board_name"
printf '%s\n' '00000000-00000fff : Reserved' '00001000-0009ffff : System RAM' \
    '000a0000-000fffff : Reserved' '00100000-0fffffff : System RAM' > "$root/proc/iomem"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin/knobs" dump --json > "$root/stand-in.json"
LINUXHW_DOUBLE_ROOT=$root LINUXHW_DOUBLE_LOG=$root/access.log LINUXHW_TRACE=1 \
    "$bin/knobs" --driver "$bin/linuxhw-double" dump --json > "$root/backend.json" 2> "$root/trace"

# The items whose sequences hold the global lock: fan modes and speeds, fan tachometers,
# the regulator controller's settings.
lock_items='["0x04060018","0x04070078","0x04070068","0x06040013","0x06040050","0x06040051",
             "0x06040059","0x0E080020","0x0E080026","0x0E08002A"]'
answers() {
    jq -c --argjson lock "$lock_items" \
        '[.items[] | select(.id as $i | $lock | index($i) | not) | {id, status, value, decoded}]' "$1"
}
[ "$(answers "$root/stand-in.json")" = "$(answers "$root/backend.json")" ] ||
    fail "answers differ: $(diff <(answers "$root/stand-in.json" | jq .) <(answers "$root/backend.json" | jq .) | head -20)"
unlocked=$(jq -c --argjson lock "$lock_items" \
    '[.items[] | select(.id as $i | $lock | index($i)) | select(.status.number > 0) | .id]' \
    "$root/backend.json")
[ "$unlocked" = "[]" ] || fail "global-lock items answered without the lock: $unlocked"
[ "$(jq -c --argjson lock "$lock_items" '[.items[] | select(.id as $i | $lock | index($i))] | length' \
    "$root/stand-in.json")" = 10 ] || fail "the stand-in lacks a global-lock item"
grep -q 'the FACS and its global lock belong to the kernel' "$root/trace" ||
    fail "no FACS refusal traced"

# The log: no access the machine would have refused, no writable mapping but RAMB's, and only
# the writes of the read-only table: SMBus host registers of a read, the mailbox SMI, and the
# overclocking mailbox's get commands.
! grep -q REFUSED "$root/access.log" || fail "$(grep REFUSED "$root/access.log" | head -3)"
writes=$(awk '$1 == "out" || $1 == "smi" || $1 == "pwrite" { print }' "$root/access.log")
[ -n "$writes" ] || fail "no write logged at all"
smbus=$(awk '$1 == "ioperm" && $4 == 32 { print $2; exit }' "$root/access.log")
[ -n "$smbus" ] || fail "no ioperm of the SMBus host"
while read -r op what _ _ _ value _; do
    case "$op $what" in
        "smi 0xB2") [ "$value" = 0x90 ] || fail "SMI value $value" ;;
        "pwrite /dev/cpu/0/msr") ;;  # its offset is checked below
        "out 0x2E" | "out 0x2F" | "out 0x295" | "out 0x296") ;;
        out\ 0x*)
            case $((what - smbus)) in
                0 | 2 | 3 | 13) ;;
                4) [ $((value & 1)) = 1 ] || fail "SMBus write address $value" ;;
                *) fail "port write $what value $value" ;;
            esac ;;
        *) fail "write outside the table: $op $what" ;;
    esac
done <<< "$writes"
awk '$1 == "pwrite" && $2 == "/dev/cpu/0/msr" && $3 != "0x150" { exit 1 }' "$root/access.log" ||
    fail "an MSR write other than the overclocking mailbox's"
ls "$root/run/lock"/*.lock > /dev/null || fail "no named-mutex lock file in /run/lock"
echo "PASS"
