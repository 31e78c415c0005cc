#!/bin/sh
# Cross-builds the Debian packages for ARCH from a copy of what git tracks in this tree, as a
# builder on this machine would, without iot-llm-sim (the profile pkg.iot-llm-sim.nodynamic): its
# dynamically linked program needs the host architecture's own C library installed to be linked
# and given its dependencies, which a release without the architecture (mips on every one) does not
# have. It checks that iot-llm-sim-static holds a plain static executable of that machine whose
# report under qemu-user is the program's, that its Built-Using names the C library that the link
# copied in, glibc among it, and that lintian finds no error or warning.
#   check_debian_cross.sh ARCH [WORK_DIR]      e.g. arm64, armhf, riscv64, mipsel
# shellcheck disable=SC2016,SC2034  # check evals its quoted command, whose variables expand then
set -eu
arch=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${2:-/var/tmp/iot_llm_sim-debian-cross-$arch}
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
case $(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null) in
aarch64) machine=AArch64 qemu=qemu-aarch64 ;;
arm) machine=ARM qemu=qemu-arm ;;
riscv64) machine=RISC-V qemu=qemu-riscv64 ;;
mips | mipsel | mips64el) machine=MIPS qemu=qemu-$arch ;;
*) echo "no cross check for $arch"; exit 2 ;;
esac
for tool in dpkg-buildpackage lintian readelf "$triplet-g++" "$qemu"; do
    command -v "$tool" >/dev/null || { echo "$tool not found: run tools/install-packages package cross"; exit 1; }
done

# A release without the architecture (armel on unstable) still has its cross compiler and that
# compiler's own C library, which is all that the static link needs; but no system of that release
# can install the packages.
lists=$(apt-config shell d Dir::State::lists/d | sed "s/^d='//; s/'$//")
if ! cat "${lists:-/var/lib/apt/lists/}"*Release 2>/dev/null | grep -q "^Architectures:.* $arch\( \|$\)"; then
    echo "this Debian release has no $arch packages: the cross compiler's own C library is linked"
fi

rm -rf "$work"
mkdir -p "$work/src"
sh "$top/tests/debian/copy_tracked_tree.sh" "$top" "$work/src"
echo "== cross-building for $arch in $work"
(cd "$work/src" && CC=$triplet-gcc dpkg-buildpackage -a"$arch" -Pcross,nocheck,pkg.iot-llm-sim.nodynamic \
    -b -us -uc >"$work/build.log" 2>&1) || { tail -40 "$work/build.log"; exit 1; }

status=0
version=$(cd "$top" && dpkg-parsechangelog -SVersion)
check() {  # check WHAT COMMAND...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}
versions=$(for d in "$work"/*.deb; do dpkg-deb -f "$d" Version; done | sort -u)
check "every package's version is the changelog's, $version" [ "$versions" = "$version" ]
check "the profile left iot-llm-sim out" [ ! -e "$work/iot-llm-sim_${version}_$arch.deb" ]
deb=$work/iot-llm-sim-static_${version}_$arch.deb
root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/iot_llm_sim
check "the program is an executable of $machine" \
    sh -c 'readelf -hW "$1" | grep -Eq "Machine:[[:space:]]*$2"' sh "$program" "$machine"
# shellcheck disable=SC2317  # run through check
plain_static() {
    readelf -hW "$1" | grep -Eq 'Type:[[:space:]]*EXEC' && ! readelf -lW "$1" | grep -q INTERP \
        && ! readelf -dW "$1" | grep -q NEEDED
}
check "it is plain static (ELF type EXEC), with no interpreter and no shared library" \
    plain_static "$program"
# shellcheck disable=SC2317  # run through check
reports() {
    "$qemu" "$program" >"$work/report" && cmp -s "$work/report" "$top/tests/fixtures/report.txt"
}
check "its report under $qemu is the report, byte for byte" reports

# Built-Using names the C library that the link copied in, as the cross compiler finds it: the
# cross toolchain's copy is glibc's build, which Built-Using names beside the package that
# carries it.
cxx=${CXX:-$triplet-g++}
value=$(dpkg-deb -f "$deb" Built-Using)
linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx")
check "Built-Using ($value) names the C library that $cxx's static link reads" \
    [ "$value" = "${linked:-nothing}" ]
check "Built-Using names glibc" sh -c 'echo "$1" | grep -Eq "(^|, )glibc \(= "' sh "$value"

as_nobody() {  # lintian warns when run as root
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@"
    else "$@"; fi
}
chmod -R a+rX "$work"
hints=$(as_nobody lintian --pedantic --display-info --fail-on error,warning \
        "$work/iot-llm-sim_${version}_$arch.changes" 2>&1) && ran=0 || ran=$?
if [ "$ran" -eq 0 ]; then
    echo "ok: lintian finds no error or warning${hints:+; it says:}"
    [ -z "$hints" ] || echo "$hints"
else
    printf 'FAILED: lintian on the %s packages:\n%s\n' "$arch" "$hints"
    status=1
fi
exit $status
