#!/bin/sh
# Installs the Debian packages the two builds and the tests need; quiet and
# quick when they are all present. Run as root (or with sudo available).
# gcc-12 and g++-12 are the host build's compilers (the Makefile names them:
# a bare Debian 12 has no cc/c++), clang-16 the target and fuzz builds'.
set -e
PACKAGES="gcc-12 g++-12 clang-16 lld-16 llvm-16 cmake ninja-build make python3 \
qemu-system-arm qemu-efi-aarch64 libssl-dev libgtest-dev libgmock-dev \
libbenchmark-dev libpng-dev zlib1g-dev nlohmann-json3-dev mtools dosfstools unifont \
acpica-tools dmidecode libclang-rt-16-dev"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
