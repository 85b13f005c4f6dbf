#!/bin/bash
# knobs beside the Linux backend's test build (bin/linuxhw-double): each gate refuses before
# the plug-in loads (exit 3, the reason, nothing touched); without --allow-writes a set is
# refused at the command; a kernel driver's ports are never accessed and its items fail.
# Arguments: the tree's bin folder.
set -euo pipefail
[ -n "${GATES_DEBUG:-}" ] && set -x
bin=$1
root=$(mktemp -d)
base=$(mktemp)
trap 'rm -rf "$root" "$base"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A machine this backend takes: root with CAP_SYS_RAWIO, the msr device, this board's names.
fixture() {
    rm -rf "${root:?}"/*
    mkdir -p "$root/proc/self" "$root/run/lock" "$root/dev/cpu/0" "$root/sys/class/dmi/id" \
        "$root/sys/kernel/security"
    : > "$root/dev/cpu/0/msr"
    printf 'Name:\tknobs\nUid:\t0\t0\t0\t0\nCapEff:\t000001ffffffffff\n' > "$root/proc/self/status"
    echo XELO > "$root/sys/class/dmi/id/board_vendor"
    echo TORVA-K350X-C-E5 > "$root/sys/class/dmi/id/board_name"
    echo '[none] integrity confidentiality' > "$root/sys/kernel/security/lockdown"
    printf '%s\n' '00000000-00000fff : Reserved' '00001000-0009ffff : System RAM' \
        '000a0000-000fffff : Reserved' '00100000-0fffffff : System RAM' > "$root/proc/iomem"
    printf '%s\n' '0000-0cf7 : PCI Bus 0000:00' '  0290-029f : pnp 00:05' \
        '  efa0-efbf : 0000:00:1f.4' > "$root/proc/ioports"
    echo 'msr 16384 0 - Live 0x0000000000000000' > "$root/proc/modules"
}
# knobs over the double; sets $code, $out, $err.
run() {
    rm -f "$root/log"
    code=0
    out=$(LINUXHW_DOUBLE_ROOT=$root LINUXHW_DOUBLE_LOG=$root/log \
        "$bin/knobs" --driver "$bin/linuxhw-double" "$@" 2> "$root/err") || code=$?
    err=$(cat "$root/err")
    touch "$root/log"
}
# Log lines of the operations named (in, out, smi, ioperm, mmap, pwrite, pin).
logged() { awk -v ops=" $* " 'index(ops, " " $1 " ") { print }' "$root/log"; }

# Gate rows: what the fixture changes | the text the refusal must hold.
while IFS='|' read -r change expect; do
    fixture
    eval "$change"
    run get "Native ASPM"
    [ "$code" = 3 ] || fail "[$change] exit $code, not 3: $err"
    [[ $err == *"$expect"* ]] || fail "[$change] refusal without \"$expect\": $err"
    [ -z "$(logged in out smi ioperm mmap pwrite pin)" ] ||
        fail "[$change] touched: $(logged in out smi ioperm mmap pwrite pin | head -3)"
done <<'ROWS'
sed -i 's/^Uid:.*/Uid:\t1000\t1000\t1000\t1000/' "$root/proc/self/status"|not running as root
sed -i 's/^CapEff:.*/CapEff:\t000001fffffdffff/' "$root/proc/self/status"|lacks CAP_SYS_RAWIO
rm "$root/dev/cpu/0/msr"|modprobe msr
echo OTHERCO > "$root/sys/class/dmi/id/board_vendor"|"OTHERCO" "TORVA-K350X-C-E5", the plug-in serves "XELO" "TORVA-K350X-C-E5"
echo B660-X > "$root/sys/class/dmi/id/board_name"|"XELO" "B660-X", the plug-in serves "XELO" "TORVA-K350X-C-E5"
echo 'none [integrity] confidentiality' > "$root/sys/kernel/security/lockdown"|locked down (mode integrity
echo 'none integrity [confidentiality]' > "$root/sys/kernel/security/lockdown"|locked down (mode confidentiality
ROWS

# RAMB inside System RAM cannot be mapped: refused before the plug-in loads.
fixture
echo '00100000-ffffffff : System RAM' >> "$root/proc/iomem"
run get "Native ASPM"
[ "$code" = 3 ] && [[ $err == *"RAMB buffer at physical"*"cannot be mapped"* ]] ||
    fail "unmappable RAMB: exit $code: $err"
[ -z "$(logged in out smi mmap pwrite)" ] || fail "unmappable RAMB: touched the board"

# The board as the fixture has it reads; its settings read as the stand-in's.
fixture
run get "Native ASPM"
[ "$code" = 0 ] || fail "get on the fixture: exit $code: $err"
[ "$out" = "$("$bin/knobs" get "Native ASPM")" ] || fail "get answered $out"

# Read-only: each writing command is refused at the command, nothing sent.
for command in 'set|Native ASPM|0' 'set|Native ASPM|0|--apply' 'ratio|performance|0=50|--apply' \
    "restore|$root/none.json|--apply" 'serve|--allow-writes|--listen|127.0.0.1:0'; do
    IFS='|' read -r -a args <<< "$command"
    fixture
    run "${args[@]}"
    [ "$code" = 3 ] && [[ $err == *"read-only without --allow-writes"*"nothing was sent"* ]] ||
        fail "${args[*]} without --allow-writes: exit $code: $err"
    # (the gates' one map of RAMB aside)
    [ -z "$(logged in out smi pwrite)" ] || fail "${args[*]}: $(logged in out smi pwrite | head -3)"
done
# With --allow-writes the set goes through.
fixture
run --allow-writes set "Native ASPM" 0
[ "$code" = 0 ] || fail "set --allow-writes: exit $code: $err"
[ -n "$(logged smi)" ] || fail "set --allow-writes raised no SMI"

# Another board: --any-board reads, with a note; its sets stay refused even with --allow-writes.
fixture
echo B660-X > "$root/sys/class/dmi/id/board_name"
run --any-board get "Native ASPM"
[ "$code" = 0 ] && [[ $err == *"--any-board: reading only"* ]] || fail "--any-board get: $code: $err"
run --any-board --allow-writes set "Native ASPM" 0
[ "$code" = 3 ] && [[ $err == *"not the board the plug-in serves"* ]] ||
    fail "--any-board set: exit $code: $err"
[ -z "$(logged in out smi pwrite)" ] || fail "--any-board set touched the board"
run --any-board --allow-writes watch --count 1
[[ $err == *"--allow-writes ignored"* ]] || fail "--any-board --allow-writes read: $err"

# Conflicts: ioports or modules addition | the driver | the ports it holds (awk regex) | items
# that must turn FAILED (1: some; 0: the backend's global-lock refusal already fails them).
fixture
run dump --json
[ "$code" = 0 ] || fail "dump: exit $code: $err"
# The bus and device entries over those ports are no driver's.
[[ $err != *"holds"* ]] || fail "a container of /proc/ioports taken for a driver: $err"
echo "$out" > "$base"
while IFS='|' read -r file line driver ports failing; do
    fixture
    echo "$line" >> "$root/proc/$file"
    run dump --json
    [ "$code" = 0 ] || fail "[$driver] dump: exit $code: $err"
    [[ $err == *"$driver"* && $err == *"--share-ports"* ]] || fail "[$driver] not named: $err"
    touched=$(awk -v re="^($ports)$" '($1 == "in" || $1 == "out" || $1 == "ioperm") && $2 ~ re' \
        "$root/log")
    [ -z "$touched" ] || fail "[$driver] its ports accessed: $(head -3 <<< "$touched")"
    changed=$(jq -c --slurpfile b "$base" \
        '[($b[0].items | map({id, status: .status.name})) - [.items[] | {id, status: .status.name}]
          | .[].id] as $ids | [.items[] | select(.id as $i | $ids | index($i))]' <<< "$out")
    [ "$(jq '[.[] | select(.status.name != "ITEM_STATUS_FAILED")] | length' <<< "$changed")" = 0 ] ||
        fail "[$driver] an item changed other than to FAILED: $changed"
    [ "$(jq length <<< "$changed")" -gt 0 ] || [ "$failing" = 0 ] ||
        fail "[$driver] no item answered FAILED"
    # --share-ports uses them anyway, with its warning.
    run --share-ports dump --json
    [[ $err == *"no lock is shared with the kernel"* ]] || fail "[$driver] --share-ports: $err"
    [ -n "$(awk -v re="^($ports)$" '$1 == "ioperm" && $2 ~ re' "$root/log")" ] ||
        fail "[$driver] --share-ports left its ports alone"
done <<'ROWS'
ioports|    efa0-efbf : i801_smbus|i801_smbus|0xEF[AB][0-9A-F]|1
ioports|    0295-0296 : nct6775|nct6775|0x29[56]|0
modules|it87 61440 0 - Live 0x0000000000000000|it87|0x2[EF]|0
modules|nct6775 94208 0 - Live 0x0000000000000000|nct6775|0x2[EF]|0
ROWS

# Beside another driver library the options do not apply: a note, and the command runs.
code=0
err=$("$bin/knobs" --allow-writes --share-ports get "Native ASPM" 2>&1 > /dev/null) || code=$?
[ "$code" = 0 ] && [[ $err == *"--allow-writes applies to the Linux hardware backend only"* ]] ||
    fail "beside the stand-in: exit $code: $err"
echo "PASS"
