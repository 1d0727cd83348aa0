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

# The image runner needs Unicorn 2.1 or later: 2.0 sends every store the
# emulated processor makes through a helper that searches for translated code
# to throw away, which makes the shipped image run several times slower.
unicorn_least=2.1
# Where the system's own release ships an older one, the package comes from
# Debian's next release, which builds it against a C library as old as
# bookworm's; a pin keeps every other package of that release out.
unicorn_release=trixie

installed_version() {
    dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null |
        sed -n 's/^install ok installed //p'
}

missing=()
for package in "${packages[@]}"; do
    version=$(installed_version "$package")
    if [[ -z $version ]]; then
        missing+=("$package")
    elif [[ $package == libunicorn-dev ]] && dpkg --compare-versions "$version" lt "$unicorn_least"; then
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

# The mirror the system already uses for its own release, so that the next
# release's Unicorn comes from the same place.
debian_mirror() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -e $file ]] || continue
        awk -v release="$1" '
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == release) found = 1 }
            /^$/ { if (found && uri != "") { print uri; exit } uri = ""; found = 0 }
            END { if (found && uri != "") print uri }' "$file"
    done
    if [[ -e /etc/apt/sources.list ]]; then
        awk -v release="$1" '$1 == "deb" && $3 == release { print $2 }' /etc/apt/sources.list
    fi
}

if [[ " ${missing[*]} " == *" libunicorn-dev "* ]]; then
    candidate=$(apt-cache policy libunicorn-dev | sed -n 's/^ *Candidate: //p')
    if [[ -z $candidate || $candidate == "(none)" ]] ||
        dpkg --compare-versions "$candidate" lt "$unicorn_least"; then
        release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
        mirror=$(debian_mirror "$release" | head -n 1)
        if [[ -z $mirror ]]; then
            echo "setup: Unicorn $unicorn_least or later is needed and no Debian mirror for '$release' was found in apt's sources to take it from $unicorn_release" >&2
            exit 1
        fi
        echo "setup: Unicorn $candidate is older than $unicorn_least; taking it from $unicorn_release at $mirror"
        printf '%s\n' "Types: deb" "URIs: $mirror" "Suites: $unicorn_release" "Components: main" \
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
            $sudo tee /etc/apt/sources.list.d/orvane-unicorn.sources >/dev/null
        printf '%s\n' "Package: *" "Pin: release n=$unicorn_release" "Pin-Priority: 1" "" \
            "Package: libunicorn-dev libunicorn2t64" "Pin: release n=$unicorn_release" "Pin-Priority: 500" |
            $sudo tee /etc/apt/preferences.d/orvane-unicorn >/dev/null
        $sudo apt-get update -qq
    fi
fi

$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

version=$(installed_version libunicorn-dev)
if [[ " ${packages[*]} " == *" libunicorn-dev "* ]] && dpkg --compare-versions "${version:-0}" lt "$unicorn_least"; then
    echo "setup: libunicorn-dev ${version:-(none)} was installed where $unicorn_least or later is needed" >&2
    exit 1
fi
