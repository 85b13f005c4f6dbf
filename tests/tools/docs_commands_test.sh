#!/usr/bin/env bash
# shellcheck disable=SC2016  # the generated script's own variables are written unexpanded
# Runs every command line of the documentation's shell blocks against the built tools on the
# virtual board, and fails on each command whose exit status is not the one the doc expects.
#
#   docs_commands_test.sh ROOT BIN DOC...
#
# ROOT is the repository, BIN the tree's bin/ folder (put first on PATH), DOC the Markdown
# files relative to ROOT. What runs, as README.md ("Command lines in the docs") describes:
# - each line of a fenced block marked sh, bash or shell (a line ending in a backslash goes on
#   to the next); blank lines and whole-line comments are not commands;
# - a trailing comment that ends in "exit N" makes N the expected status, else 0;
# - an HTML comment on the line before the fence steers the block:
#   <!-- docs: from the repository root --> runs it in ROOT instead of the scratch folder
#   (such a block writes only under HOME),
#   <!-- docs: skip REASON --> skips it (a command that needs Windows, a real board, or that
#   builds the tree this test belongs to).
# The blocks of one file run in order in one shell, so an `export` or a file one command
# writes carries to the next; each file gets its own scratch folder, which is also HOME.
set -u

root=$(cd "$1" && pwd) || exit 2
bin=$(cd "$2" && pwd) || exit 2
shift 2

failures=0
commands=0
# Seconds for the commands of one file (they take a few); a command still running then fails.
limit=${DOCS_LIMIT:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/docs-commands-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Writes the script that runs the shell blocks of one document, and says how many commands
# it holds on stdout's last line.
generate() {
    local doc=$1 scratch=$2 script=$3
    local line number=0 in_block=0 run_block=0 from_root=0 directive="" pending="" start=0
    local fence_re='^[[:space:]]*```([A-Za-z0-9_-]*)[[:space:]]*$'
    local count=0
    {
        echo "cd $(printf %q "$scratch") || exit 2"
        echo 'docs_failures=0'
        echo 'docs_check() {  # status expected where command'
        echo '    if [ "$1" -ne "$2" ]; then'
        echo '        echo "FAIL $3: exit $1, expected $2: $4"'
        echo '        sed "s/^/    stdout: /" "$DOCS_OUT" | tail -n 5'
        echo '        sed "s/^/    stderr: /" "$DOCS_ERR" | tail -n 10'
        echo '        docs_failures=$((docs_failures + 1))'
        echo '    fi'
        echo '}'
    } >"$script"
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        if [ $in_block -eq 0 ]; then
            if [[ $line =~ $fence_re ]]; then
                in_block=1
                run_block=0
                from_root=0
                case "${BASH_REMATCH[1]}" in
                    sh | bash | shell) run_block=1 ;;
                esac
                if [ $run_block -eq 1 ]; then
                    case "$directive" in
                        skip*)
                            echo "skipped $doc:$((number + 1)): ${directive#skip }" >&2
                            run_block=0
                            ;;
                        "from the repository root") from_root=1 ;;
                        "") ;;
                        *)
                            echo "FAIL $doc:$((number - 1)): unknown directive \"$directive\"" >&2
                            echo 'docs_failures=$((docs_failures + 1))' >>"$script"
                            ;;
                    esac
                    if [ $from_root -eq 1 ]; then
                        echo "cd $(printf %q "$root") || exit 2" >>"$script"
                    fi
                fi
            elif [[ $line =~ ^[[:space:]]*\<\!--[[:space:]]*docs:[[:space:]]*(.*[^[:space:]])[[:space:]]*--\>[[:space:]]*$ ]]; then
                directive=${BASH_REMATCH[1]}
                continue
            fi
            directive=""
            continue
        fi
        if [[ $line =~ ^[[:space:]]*\`\`\` ]]; then
            in_block=0
            if [ $from_root -eq 1 ]; then
                echo "cd $(printf %q "$scratch") || exit 2" >>"$script"
            fi
            continue
        fi
        [ $run_block -eq 1 ] || continue
        if [ -z "$pending" ]; then
            [[ $line =~ ^[[:space:]]*(#.*)?$ ]] && continue
            start=$number
        fi
        pending+="$line"$'\n'
        [[ $line =~ \\$ ]] && continue
        local expected=0
        if [[ $line =~ \#.*exit[[:space:]]+([0-9]+)[[:space:]]*$ ]]; then
            expected=${BASH_REMATCH[1]}
        fi
        local shown
        shown=$(printf %s "$pending" | head -n 1)
        {
            echo "echo $(printf %q "$doc:$start: $shown") >\"\$DOCS_NOW\""
            echo "{"
            printf %s "$pending"
            echo '} >"$DOCS_OUT" 2>"$DOCS_ERR" </dev/null'
            echo "docs_check \$? $expected $(printf %q "$doc:$start") $(printf %q "$shown")"
        } >>"$script"
        pending=""
        count=$((count + 1))
    done <"$root/$doc"
    echo 'exit $((docs_failures > 0))' >>"$script"
    echo "$count"
}

# The files run side by side, each in its own shell; their reports follow in order.
pids=()
for doc in "$@"; do
    name=${doc//\//_}
    if [ ! -f "$root/$doc" ]; then
        echo "FAIL $doc: no such file" >"$work/$name.log"
        pids+=(fail)
        continue
    fi
    scratch="$work/$name.d"
    mkdir -p "$scratch"
    count=$(generate "$doc" "$scratch" "$work/$name.sh" 2>"$work/$name.log" | tail -n 1)
    commands=$((commands + count))
    # A clean environment for the tools: the board they build themselves, state under the
    # scratch HOME, and the tree's programs first on PATH.
    env -u VBOARD_PROFILE -u VBOARD_TRACE -u KNOBS_PLUGIN -u ROMFLASH_LIBRARY \
        -u ROMFLASH_STATE_DIR -u XDG_STATE_HOME \
        HOME="$scratch" PATH="$bin:$PATH" \
        DOCS_OUT="$work/$name.out" DOCS_ERR="$work/$name.err" DOCS_NOW="$work/$name.now" \
        timeout "$limit" bash "$work/$name.sh" >>"$work/$name.log" 2>&1 &
    pids+=($!)
done
index=0
for doc in "$@"; do
    name=${doc//\//_}
    pid=${pids[$index]}
    index=$((index + 1))
    status=1
    if [ "$pid" != fail ]; then
        wait "$pid"
        status=$?
    fi
    if [ $status -eq 124 ]; then
        echo "FAIL $(cat "$work/$name.now"): still running after $limit s" >>"$work/$name.log"
    fi
    [ $status -eq 0 ] || failures=$((failures + 1))
    cat "$work/$name.log"
done

echo "$commands command lines in $# files; files with a failure: $failures"
[ $failures -eq 0 ] && [ "$commands" -gt 0 ]
