#!/usr/bin/env bash
# Reads the tables of a built DLL and checks them against what hosts and clients expect:
#   - the file is a DLL of the given architecture (i686 or x86_64);
#   - its export table names exactly the names of the expected list (one a line, '#' starts a
#     comment), no more and no fewer;
#   - it imports no DLL of the compiler's runtime (the libraries link it in), and nothing but
#     the system's own DLLs and the DLLs of this tree given after the expected list, each of
#     which it does import: a host loads it with what Windows has and what we install beside it.
#   check_pe_tables.sh <objdump> <arch> <dll> <expected-exports> [imported-dll...]
set -euo pipefail
if [ $# -lt 4 ]; then
    echo "usage: $0 objdump arch dll expected-exports [imported-dll...]" >&2
    exit 2
fi
objdump="$1" arch="$2" dll="$3" expected="$4"
shift 4
ours=("$@")
failed=0 passed=0
check() {  # check <description> <command...>
    local what="$1"; shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $what" >&2
        failed=$((failed + 1))
    fi
}

headers="$("$objdump" -p "$dll")"
case "$arch" in
    i686) format="pei-i386" ;;
    x86_64) format="pei-x86-64" ;;
    *) echo "unknown architecture '$arch'" >&2; exit 2 ;;
esac
check "$dll is not a $arch image ($format)" grep -q "file format $format\$" <<<"$headers"
# The characteristics word of a DLL has IMAGE_FILE_DLL (0x2000) set.
characteristics="$(sed -n 's/^Characteristics[[:space:]]\{1,\}0x\([0-9a-fA-F]*\).*/\1/p' <<<"$headers" | head -n 1)"
check "$dll is not marked as a DLL" test $(( 0x${characteristics:-0} & 0x2000 )) -ne 0

# The export table: the name-pointer table lists every exported name once.
actual="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] \(.*\)$/\1/p' | LC_ALL=C sort)"
wanted="$(grep -v -e '^#' -e '^[[:space:]]*$' "$expected" | LC_ALL=C sort)"
if [ "$actual" = "$wanted" ]; then
    passed=$((passed + 1))
else
    echo "FAILED: the export table of $dll differs from $expected (- expected, + built):" >&2
    diff <(echo "$wanted") <(echo "$actual") | sed -n 's/^< /-  /p; s/^> /+  /p' >&2 || true
    failed=$((failed + 1))
fi

# The imports: system DLLs, and of ours exactly those named.
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")"
runtime="$(grep -i -E '^(libstdc\+\+|libgcc|libwinpthread|libssp|zlib|libz)' <<<"$imports" || true)"
check "$dll imports the compiler's runtime: $(echo $runtime)" test -z "$runtime"
# The system DLLs the libraries may bind to; a new one goes on this list once it is known to be
# part of every Windows installation the libraries support.
system_dlls=(advapi32 avrt comctl32 comdlg32 gdi32 gdiplus kernel32 msvcrt ntdll ole32 oleaut32
    rpcrt4 setupapi shell32 shlwapi user32 uxtheme version winmm)
allowed() {  # allowed <dll name>: a system DLL, or one of ours the library is meant to import
    local entry
    for entry in "${system_dlls[@]/%/.dll}" "${ours[@],,}"; do
        [ "$entry" != "${1,,}" ] || return 0
    done
    return 1
}
foreign=""
while read -r name; do
    [ -z "$name" ] || allowed "$name" || foreign+=" $name"
done <<<"$imports"
check "$dll imports what is neither a system DLL nor one of ours it is meant to import:$foreign" \
    test -z "$foreign"
for name in "${ours[@]}"; do
    check "$dll does not import $name" grep -qixF "$name" <<<"$imports"
done

echo "$(basename "$dll"): exports $(echo "$actual" | grep -c .); imports $(echo $imports)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
