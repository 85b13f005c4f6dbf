#!/usr/bin/env bash
# Puts single faults into the product code, one at a time, and reports which ones the i386 tests
# do not catch. The faults come from scripts/faults/*.tsv: one a line, four tab-separated
# fields (name, file from the repository root, search text that occurs exactly once, its
# replacement; \n, \t and \\ escaped in the last two; lines starting with # are comments).
#
# Everything runs in a scratch copy of the committed tree (HEAD), never in the caller's tree:
# the copy is built once, then each fault is applied, the tree rebuilt incrementally, the tests
# run and the file restored. Not part of CI.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: scripts/fault-check.sh [options] [NAME-REGEX]

  NAME-REGEX         run only the faults whose name matches (extended regex)
  -j N               build jobs (default 3)
  -t N               parallel test jobs (default 4)
  -R REGEX           run only the tests ctest -R selects (default: all i386 tests)
  --table FILE       read this table instead of scripts/faults/*.tsv (may repeat)
  --scratch DIR      build in DIR (kept, and reused by a later run); default a new
                     directory under /tmp, removed at the end
  --keep-going       report a fault that does not apply or does not build and go on
                     (default: stop there, the table needs mending)
  --no-baseline      skip the test run of the unfaulted tree
  -h, --help         this text

Exit status: 0 when every fault was caught, 1 when a fault survived, did not apply or did
not build, 2 on a usage or set-up error.
EOF
}

jobs=3
test_jobs=4
test_regex=""
name_regex=""
scratch=""
keep_going=0
baseline=1
tables=()

while [[ $# -gt 0 ]]; do
    case "$1" in
        -j) jobs="$2"; shift 2 ;;
        -j*) jobs="${1#-j}"; shift ;;
        -t) test_jobs="$2"; shift 2 ;;
        -R) test_regex="$2"; shift 2 ;;
        # Absolute: the tables are read after the script changes into the scratch tree.
        --table) tables+=("$(realpath -- "$2")"); shift 2 ;;
        --scratch) scratch="$2"; shift 2 ;;
        --keep-going) keep_going=1; shift ;;
        --no-baseline) baseline=0; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "fault-check: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) name_regex="$1"; shift ;;
    esac
done

repo="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
if [[ ${#tables[@]} -eq 0 ]]; then
    shopt -s nullglob
    tables=("$repo"/scripts/faults/*.tsv)
    shopt -u nullglob
fi
if [[ ${#tables[@]} -eq 0 ]]; then
    echo "fault-check: no fault tables" >&2
    exit 2
fi
if [[ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]]; then
    echo "fault-check: note: uncommitted changes are not checked (the scratch tree is HEAD)" >&2
fi

remove_scratch=0
if [[ -z "$scratch" ]]; then
    scratch="$(mktemp -d /tmp/fault-check.XXXXXX)"
    remove_scratch=1
fi
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
tree="$scratch/tree"
log_dir="$scratch/logs"
cleanup() {
    if [[ $remove_scratch -eq 1 ]]; then
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT

# A fresh copy of HEAD; a build folder of an earlier run is kept for an incremental build.
mkdir -p "$tree" "$log_dir"
find "$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
# -m: every file newer than the objects of an earlier run, so nothing stale survives.
git -C "$repo" archive --format=tar HEAD | tar -x -m -C "$tree"
echo "fault-check: HEAD $(git -C "$repo" rev-parse --short HEAD) in $tree"

# The shared compiler cache keys on paths relative to its base folder; with the scratch as the
# base the copy's compiles hit what the worktrees under /work left there.
if [[ -f /work/ccache/env.sh ]]; then
    # shellcheck disable=SC1091
    . /work/ccache/env.sh
    export CCACHE_BASEDIR="$scratch"
fi

build() {
    cmake --build --preset i386 -j "$jobs" >"$1" 2>&1
}

run_tests() {
    local args=(--preset i386 -j "$test_jobs" --timeout 300 --output-on-failure)
    if [[ -n "$test_regex" ]]; then
        args+=(-R "$test_regex")
    fi
    ctest "${args[@]}" >"$1" 2>&1
}

# Applies (or, with "check", only tests) one fault; prints why it cannot when it cannot.
apply_fault() {
    python3 - "$@" <<'PY'
import sys
mode, path, search, replacement = sys.argv[1:5]

def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({'n': '\n', 't': '\t', '\\': '\\'}.get(nxt, '\\' + nxt))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)

search, replacement = unescape(search), unescape(replacement)
try:
    with open(path, encoding='utf-8') as f:
        text = f.read()
except OSError as e:
    print(f"cannot read {path}: {e.strerror}")
    sys.exit(1)
count = text.count(search)
if count != 1:
    print(f"search text occurs {count} times")
    sys.exit(1)
if mode == 'apply':
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text.replace(search, replacement, 1))
PY
}

cd "$tree"
if [[ ! -f build/i386/build.ninja ]]; then
    cmake --preset i386 >"$log_dir/configure.log" 2>&1 ||
        { echo "fault-check: configure failed, see $log_dir/configure.log" >&2; exit 2; }
fi
echo "fault-check: building the unfaulted tree"
build "$log_dir/build-baseline.log" ||
    { echo "fault-check: the unfaulted tree does not build, see $log_dir/build-baseline.log" >&2; exit 2; }
if [[ $baseline -eq 1 ]]; then
    echo "fault-check: testing the unfaulted tree"
    run_tests "$log_dir/test-baseline.log" ||
        { echo "fault-check: the unfaulted tree fails its tests, see $log_dir/test-baseline.log" >&2
          exit 2; }
fi

total=0
caught=0
survivors=()
broken=()
stop=0
for table in "${tables[@]}"; do
    [[ $stop -eq 1 ]] && break
    line_no=0
    while IFS= read -r line || [[ -n "$line" ]]; do
        line_no=$((line_no + 1))
        [[ -z "$line" || "$line" == \#* ]] && continue
        IFS=$'\t' read -r name file search replacement extra <<<"$line"
        where="$(basename "$table"):$line_no"
        if [[ -z "${name:-}" || -z "${file:-}" || -z "${search:-}" || -n "${extra:-}" ]]; then
            echo "[$where] malformed line (four tab-separated fields)"
            broken+=("$where malformed")
            [[ $keep_going -eq 1 ]] && continue
            stop=1; break
        fi
        if [[ -n "$name_regex" ]] && ! [[ "$name" =~ $name_regex ]]; then
            continue
        fi
        if ! why="$(apply_fault check "$file" "$search" "${replacement:-}")"; then
            echo "[$where] $name: does not apply ($why)"
            broken+=("$name: does not apply ($why)")
            [[ $keep_going -eq 1 ]] && continue
            stop=1; break
        fi
        cp "$file" "$scratch/original"
        apply_fault apply "$file" "$search" "${replacement:-}" >/dev/null
        log="$log_dir/$name"
        # A plain copy: the restored file must be newer than the objects built from the fault.
        restore() { cp "$scratch/original" "$file"; }
        if ! build "$log.build.log"; then
            restore
            echo "[$where] $name: does not build (see $log.build.log)"
            broken+=("$name: does not build")
            [[ $keep_going -eq 1 ]] && continue
            stop=1; break
        fi
        total=$((total + 1))
        if run_tests "$log.test.log"; then
            echo "[$where] $name: SURVIVED"
            survivors+=("$name ($file)")
        else
            caught=$((caught + 1))
            failures="$(sed -n '/The following tests FAILED/,$p' "$log.test.log" |
                grep -E '^[[:space:]]*[0-9]+ - ' |
                sed -E 's/^[[:space:]]*[0-9]+ - //; s/  # GetParam\(\) = .*//; s/ \(.*//' || true)"
            n_failed="$(grep -c . <<<"$failures" || true)"
            failed="$(head -3 <<<"$failures" | paste -sd, - | sed 's/,/, /g')"
            [[ $n_failed -gt 3 ]] && failed="$failed, ..."
            echo "[$where] $name: caught by $n_failed test(s): $failed"
        fi
        restore
    done <"$table"
done

# Leave the scratch build matching HEAD for a later run.
build "$log_dir/build-final.log" || true

echo
echo "fault-check: caught $caught / $total"
for s in "${survivors[@]}"; do
    echo "  survived: $s"
done
for b in "${broken[@]}"; do
    echo "  not run: $b"
done
if [[ $remove_scratch -eq 0 ]]; then
    echo "fault-check: logs in $log_dir"
fi
if [[ ${#survivors[@]} -gt 0 || ${#broken[@]} -gt 0 ]]; then
    exit 1
fi
exit 0
