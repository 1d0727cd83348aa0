#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages. Safe to
# run again: when everything is present it does nothing.
#   scripts/setup.sh           everything (`make test`)
#   scripts/setup.sh command   the orvane command's hosted build alone (`make run`)
set -euo pipefail

command_packages=(
    cmake ninja-build g++ make
    linux-libc-dev
    libcli11-dev libfmt-dev nlohmann-json3-dev libedit-dev
    libunicorn-dev pkgconf
    libstb-dev
)

packages=(
    "${command_packages[@]}"
    g++-multilib
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    libgtest-dev libgmock-dev googletest
    util-linux
    libbenchmark-dev
    mtools
    nbdkit nbdkit-plugin-dev libnbd-bin qemu-utils
    gtkwave sigrok-cli
    libiscsi-dev tgt
    clang-14 libclang-rt-14-dev
)

case "${1:-}" in
    "") ;;
    command) packages=("${command_packages[@]}") ;;
    *) echo "setup: unknown part '$1' (expected nothing or 'command')" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
