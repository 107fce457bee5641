#!/usr/bin/env bash
# Installs the Debian packages the build needs (quietly, only what is missing),
# then configures and builds one build tree.
#   scripts/setup.sh [--windows] [build-dir] [extra cmake arguments...]
# --windows also installs what the Windows build needs: the MinGW-w64 cross compilers and Wine
# with its 32-bit half (and, where the kernel cannot run 32-bit programs, an emulator for them).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
if [ "${1:-}" = "--windows" ]; then
    windows=1
    shift
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# install_missing packages...: installs those not installed yet.
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: installing ${missing[*]}"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

install_missing \
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libcli11-dev libsndfile1-dev zlib1g-dev nlohmann-json3-dev \
    libcairo2-dev libfontconfig-dev libfreetype-dev fonts-liberation2 \
    libsdl2-dev xvfb xdotool x11-apps netpbm

# Wine runs a 32-bit Windows program in a 32-bit Linux process. Some kernels cannot start those
# (virtual machines without 32-bit support: "Exec format error"); there the kernel hands them to
# qemu's user-mode emulator, through a binfmt_misc entry for 32-bit x86 programs. It must be
# qemu 8.1 or later: older ones ignore MAP_FIXED_NOREPLACE, so Wine's reservation of the address
# space turns into tens of thousands of mappings and a Wine process takes minutes to start
# instead of a fraction of a second. Bookworm has it in its backports.
wine32_loader=/usr/lib/wine/wine

# debian_archive_uri CODENAME: the first archive address the machine's sources use for that
# suite (deb822 .sources files, then one-line lists); empty when none does.
debian_archive_uri() {
    local codename="$1" f
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v suite="$codename" '
                /^[[:space:]]*$/ { if (uri != "" && has) print uri; uri = ""; has = 0; next }
                /^URIs:/ { uri = $2 }
                /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
                END { if (uri != "" && has) print uri }' "$f"
        done
        if [ -f /etc/apt/sources.list ]; then
            awk -v suite="$codename" '$1 == "deb" && $3 == suite { print $2 }' /etc/apt/sources.list
        fi
    } | awk 'NR == 1'
}
run_32bit_programs() {
    "$wine32_loader" --version >/dev/null 2>&1 && return 0
    echo "setup: this kernel cannot run 32-bit programs; running them through qemu"
    local version
    version="$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)"
    if [ -z "$version" ] || dpkg --compare-versions "$version" lt 1:8.1; then
        local codename
        codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
        if [ "$codename" = bookworm ]; then
            if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
                # Backports from the archive the machine already uses for bookworm.
                local uri
                uri="$(debian_archive_uri bookworm)"
                if [ -z "$uri" ]; then
                    echo "setup: no configured source for bookworm found; add bookworm-backports" \
                        "to the machine's sources and run again" >&2
                    return 1
                fi
                printf '%s\n' "Types: deb" "URIs: $uri" \
                    "Suites: bookworm-backports" "Components: main" \
                    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
                    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
            fi
            echo "setup: installing qemu-user from bookworm-backports"
            $SUDO apt-get update -qq
            DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
                -t bookworm-backports qemu-user >/dev/null
        else
            install_missing qemu-user
        fi
    fi
    local binfmt=/proc/sys/fs/binfmt_misc
    mountpoint -q "$binfmt" || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
    if [ ! -e "$binfmt/qemu-i386" ]; then
        # ELF, 32-bit, little-endian, executable or shared object, x86; F: the kernel opens the
        # emulator now, so it serves every mount namespace.
        echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' |
            $SUDO tee "$binfmt/register" >/dev/null
    fi
    if ! "$wine32_loader" --version >/dev/null 2>&1; then
        echo "setup: 32-bit programs still do not run; the 32-bit Windows tests cannot run here" >&2
        return 1
    fi
}

if [ "$windows" -eq 1 ]; then
    # Wine's 32-bit half comes from the i386 architecture.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    install_missing g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
        wine wine64 wine32:i386
    run_32bit_programs
fi

export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
# Paths relative to the clone, so that another clone of the tree (CI's) hits the same cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

if [ $# -ge 1 ]; then
    dir="$1"; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
fi
