#!/usr/bin/env bash
# Builds the driver floppy: a 1.44 MB FAT12 image that installs either
# generation of orvane.sys (mtools from Debian; no mounting, no root).
#
#   nt/make_disk.sh BUILD_NT_DIR
#
# BUILD_NT_DIR holds current/orvane.sys and earlier/orvane.sys (make sys);
# the image goes to BUILD_NT_DIR/orvane-disk.img.
set -euo pipefail

build=${1:?usage: make_disk.sh BUILD_NT_DIR}
source_dir=$(cd "$(dirname "$0")" && pwd)
image=$build/orvane-disk.img

for generation in current earlier; do
    if [[ ! -f $build/$generation/orvane.sys ]]; then
        echo "make_disk: $build/$generation/orvane.sys is missing: build it with make sys" >&2
        exit 1
    fi
done

rm -f "$image.new"
# A fixed serial number, so the same files give the same image.
mformat -C -i "$image.new" -f 1440 -v ORVANE -N 4F525641 ::
mcopy -i "$image.new" -m "$source_dir/txtsetup.oem" "$source_dir/oemsetup.inf" ::/
for generation in current earlier; do
    mmd -i "$image.new" "::/$generation"
    mcopy -i "$image.new" -m "$build/$generation/orvane.sys" "::/$generation/orvane.sys"
done
mv "$image.new" "$image"
echo "make_disk: $image"
