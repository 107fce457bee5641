#!/usr/bin/env bash
# Runs Windows programs of the Windows build under Wine, headless, in a prefix of its own.
#
#   wine_run.sh --prefix DIR --fresh [--display] a new prefix in DIR (an old one is removed);
#                                                with --display, a virtual X server (Xvfb) of
#                                                its own that every program run in it draws on
#   wine_run.sh --prefix DIR --remove            stops the prefix's processes and X server,
#                                                removes DIR
#   wine_run.sh --prefix DIR [--counts] PROGRAM [ARGS...]
#                                                runs PROGRAM in the prefix (made first if DIR
#                                                holds none) and exits with its exit code
#
# The prefix is a 64-bit one, where 32-bit programs run as they do on today's 64-bit Windows.
# Arguments that are absolute host paths ("/...") are passed as Windows paths on Wine's drive
# for the host's root (Z:). With --counts the program must end its output with the line
# "N passed, N failed": the run fails unless that line is there with N failed = 0 and at least
# one check passed, whatever the exit code says (a 32-bit program that dies under Wine can
# exit with 0). Every prefix maps the font "Arial" to Liberation Sans (Wine has no Arial), so
# that programs drawing text in it draw the metric-compatible face.
set -euo pipefail

usage() {
    sed -n '2,15p' "$0" >&2
    exit 2
}

prefix="" mode=run counts=0 display=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix="$2"; shift 2 ;;
        --fresh) mode=fresh; shift ;;
        --remove) mode=remove; shift ;;
        --counts) counts=1; shift ;;
        --display) display=1; shift ;;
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
# No downloads of the .NET and HTML runtimes; windows only on the prefix's own X server.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
use_display() {
    if [ -f "$prefix.display" ]; then
        export DISPLAY=":$(cat "$prefix.display")"
    fi
}

# The prefix's X server: started with --fresh --display, its number in DIR.display.
start_display() {
    command -v Xvfb >/dev/null 2>&1 || {
        echo "wine_run: Xvfb is not installed (scripts/setup.sh installs it)" >&2
        return 1
    }
    local fifo number
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    echo $! >"$prefix.xvfb.pid"
    if ! read -r -t 30 number <"$fifo"; then
        rm -f "$fifo"
        echo "wine_run: Xvfb did not start" >&2
        return 1
    fi
    rm -f "$fifo"
    echo "$number" >"$prefix.display"
}
stop_display() {
    if [ -f "$prefix.xvfb.pid" ]; then
        kill "$(cat "$prefix.xvfb.pid")" 2>/dev/null || true
    fi
    rm -f "$prefix.xvfb.pid" "$prefix.display"
}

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
    if ! "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ \
        /d "Liberation Sans" /f >>"$prefix.boot.log" 2>&1; then
        echo "wine_run: the font replacement of the prefix $prefix failed:" >&2
        cat "$prefix.boot.log" >&2
        return 1
    fi
    "$wineserver" -w
}

case "$mode" in
    fresh)
        stop_prefix
        stop_display
        rm -rf "$prefix"
        start=$SECONDS
        if [ "$display" -eq 1 ]; then
            start_display
            use_display
        fi
        boot_prefix
        echo "wine_run: fresh prefix $prefix in $((SECONDS - start)) s"
        exit 0
        ;;
    remove)
        use_display
        stop_prefix
        stop_display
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

use_display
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
