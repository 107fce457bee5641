#!/usr/bin/env bash
# Runs Windows programs of the Windows build under Wine, headless, in a prefix of its own.
#
#   wine_run.sh --prefix DIR --fresh             a new prefix in DIR (an old one is removed)
#   wine_run.sh --prefix DIR --remove            stops the prefix's processes, removes DIR
#   wine_run.sh --prefix DIR [--counts] PROGRAM [ARGS...]
#                                                runs PROGRAM in the prefix (made first if DIR
#                                                holds none) and exits with its exit code
#
# The prefix is a 64-bit one, where 32-bit programs run as they do on today's 64-bit Windows.
# Arguments that are absolute host paths ("/...") are passed as Windows paths on Wine's drive
# for the host's root (Z:). With --counts the program must end its output with the line
# "N passed, N failed": the run fails unless that line is there with N failed = 0 and at least
# one check passed, whatever the exit code says (a 32-bit program that dies under Wine can
# exit with 0).
set -euo pipefail

usage() {
    sed -n '2,15p' "$0" >&2
    exit 2
}

prefix="" mode=run counts=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix="$2"; shift 2 ;;
        --fresh) mode=fresh; shift ;;
        --remove) mode=remove; shift ;;
        --counts) counts=1; shift ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ -n "$prefix" ] || usage
[ "$mode" != run ] || [ $# -ge 1 ] || usage
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac

# The 64-bit loader and server (Debian keeps them out of PATH), else whatever PATH offers.
find_tool() {
    local candidate
    for candidate in "$@"; do
        if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
        if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
    done
    return 1
}
wine="$(find_tool /usr/lib/wine/wine64 wine64 wine)" || {
    echo "wine_run: Wine is not installed (scripts/setup.sh --windows installs it)" >&2
    exit 1
}
wineserver="$(find_tool /usr/lib/wine/wineserver64 wineserver64 wineserver)" || {
    echo "wine_run: no wineserver found" >&2
    exit 1
}

export WINEPREFIX="$prefix" WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No downloads of the .NET and HTML runtimes, no windows on a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_prefix() {
    if [ -d "$prefix" ]; then
        "$wineserver" -k >/dev/null 2>&1 || true
        "$wineserver" -w >/dev/null 2>&1 || true
    fi
}

# Creates and starts the prefix, then waits until everything that its start ran has ended.
boot_prefix() {
    mkdir -p "$prefix"
    if ! "$wine" wineboot --init >"$prefix.boot.log" 2>&1; then
        echo "wine_run: making the prefix $prefix failed:" >&2
        cat "$prefix.boot.log" >&2
        return 1
    fi
    "$wineserver" -w
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine_run: the prefix $prefix has no registry after its start:" >&2
        cat "$prefix.boot.log" >&2
        return 1
    fi
}

case "$mode" in
    fresh)
        stop_prefix
        rm -rf "$prefix"
        start=$SECONDS
        boot_prefix
        echo "wine_run: fresh prefix $prefix in $((SECONDS - start)) s"
        exit 0
        ;;
    remove)
        stop_prefix
        rm -rf "$prefix" "$prefix.boot.log" "$prefix.lock"
        exit 0
        ;;
esac

# A prefix made on first use (programs that the build runs); one maker at a time.
mkdir -p "$(dirname "$prefix")"
(
    flock 9
    [ -f "$prefix/system.reg" ] || boot_prefix
) 9>"$prefix.lock"

args=()
for a in "$@"; do
    case "$a" in
        /*) args+=("Z:${a//\//\\}") ;;
        *) args+=("$a") ;;
    esac
done

if [ "$counts" -eq 0 ]; then
    exec "$wine" "${args[@]}"
fi

output="$(mktemp)"
trap 'rm -f "$output"' EXIT
set +e
"$wine" "${args[@]}" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
set -e
summary="$(tr -d '\r' <"$output" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)"
if [ -z "$summary" ]; then
    echo "wine_run: $(basename "$1") printed no 'N passed, N failed' line (exit code $status)" >&2
    exit 1
fi
read -r passed _ failed _ <<<"${summary//,/}"
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "wine_run: $(basename "$1"): $summary, exit code $status" >&2
    exit 1
fi
