#!/bin/bash
# knobs watch and serve over the Linux backend's test build (bin/linuxhw-double): three watch
# samples with readings, and a server that answers its sensors and metrics, then ends on
# SIGTERM. Arguments: the tree's bin folder.
set -euo pipefail
bin=$1
root=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2> /dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/proc/self" "$root/run/lock" "$root/dev/cpu/0" "$root/sys/class/dmi/id"
: > "$root/dev/cpu/0/msr"
printf 'Uid:\t0\t0\t0\t0\nCapEff:\t000001ffffffffff\n' > "$root/proc/self/status"
echo XELO > "$root/sys/class/dmi/id/board_vendor"
echo TORVA-K350X-C-E5 > "$root/sys/class/dmi/id/board_name"
printf '%s\n' '00001000-0009ffff : System RAM' '00100000-0fffffff : System RAM' > "$root/proc/iomem"
export LINUXHW_DOUBLE_ROOT=$root KNOBS_STATE_DIR=$root/state

fail() { echo "FAIL: $*" >&2; exit 1; }

# watch: three JSON lines, each with the same sensors and a CPU temperature read.
"$bin/knobs" --driver "$bin/linuxhw-double" watch --count 3 --interval 1 --jsonl > "$root/watch"
[ "$(wc -l < "$root/watch")" = 3 ] || fail "watch wrote $(wc -l < "$root/watch") lines"
jq -e -s 'length == 3 and (map(.sensors | length) | unique | length == 1)
          and all(.[]; .sensors | any(.name == "CPU" and .status == 1 and (.reading | type) == "number"))' \
    "$root/watch" > /dev/null || fail "watch samples: $(head -c 400 "$root/watch")"

# serve on a free loopback port; the port is in its first line.
"$bin/knobs" --driver "$bin/linuxhw-double" serve --listen 127.0.0.1:0 --interval 1 \
    > "$root/serve.out" 2> "$root/serve.err" &
server=$!
port=
for _ in $(seq 200); do
    port=$(sed -n 's|.*serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$root/serve.out")
    [ -n "$port" ] && break
    kill -0 "$server" 2> /dev/null || fail "serve ended: $(cat "$root/serve.err")"
    sleep 0.05
done
[ -n "$port" ] || fail "serve did not start: $(cat "$root/serve.err")"
get() {
    exec 3<> "/dev/tcp/127.0.0.1/$port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" "$port" >&3
    cat <&3 | tr -d '\r'
    exec 3<&-
}
reply=$(get /api/sensors)
head -1 <<< "$reply" | grep -q '^HTTP/1.1 200' || fail "/api/sensors: $(head -1 <<< "$reply")"
sed '1,/^$/d' <<< "$reply" | jq -e '.sensors | any(.name == "CPU" and .status == 1 and (.value | type) == "number")' \
    > /dev/null || fail "/api/sensors body: $(head -c 400 <<< "$reply")"
reply=$(get /metrics)
head -1 <<< "$reply" | grep -q '^HTTP/1.1 200' || fail "/metrics: $(head -1 <<< "$reply")"
grep -q '^knobs_temp_celsius{sensor="CPU",.*} [0-9.]*$' <<< "$reply" || fail "/metrics has no sample: $(head -c 400 <<< "$reply")"
kill -TERM "$server"
code=0
wait "$server" || code=$?
server=
[ "$code" = 0 ] || fail "serve ended with $code on SIGTERM: $(cat "$root/serve.err")"
echo "PASS"
