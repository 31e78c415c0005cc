#!/bin/sh
# Cross-builds the Debian packages for ARCH from a copy of what git tracks in this tree, as a
# builder on this machine would, and checks that the program inside is a static executable of that
# machine (static-pie where the C library has its start files) whose report under qemu-user is the
# program's, that Static-Built-Using and Built-Using name what the link copied in, Built-Using
# glibc among it, and that lintian finds no error or warning.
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
# compiler's own C library, which is all that the build links; but no system of that release can
# install the packages.
lists=$(apt-config shell d Dir::State::lists/d | sed "s/^d='//; s/'$//")
if ! cat "${lists:-/var/lib/apt/lists/}"*Release 2>/dev/null | grep -q "^Architectures:.* $arch\( \|$\)"; then
    echo "this Debian release has no $arch packages: the cross compiler's own C library is linked"
fi

rm -rf "$work"
mkdir -p "$work/src"
sh "$top/tests/debian/copy_tracked_tree.sh" "$top" "$work/src"
echo "== cross-building for $arch in $work"
(cd "$work/src" && CC=$triplet-gcc dpkg-buildpackage -a"$arch" -Pcross,nocheck -b -us -uc \
    >"$work/build.log" 2>&1) || { tail -40 "$work/build.log"; exit 1; }

status=0
version=$(cd "$top" && dpkg-parsechangelog -SVersion)
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}
check "every package's version is the changelog's, $version" \
    '! for d in "$work"/*.deb; do dpkg-deb -f "$d" Version; done | grep -vqx "$version"'
deb=$work/iot-llm-sim_${version}_$arch.deb
root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/iot_llm_sim
check "the program is an executable of $machine" \
    'readelf -hW "$program" | grep -Eq "Machine:[[:space:]]*$machine"'
check "it needs no interpreter and no shared library" \
    '! readelf -lW "$program" | grep -q INTERP && ! readelf -dW "$program" | grep -q NEEDED'
cxx=${CXX:-$triplet-g++}
# static-pie needs the C library's start file for it, rcrt1.o, which Debian's armhf glibc lacks.
if [ -f "$("$cxx" -print-file-name=rcrt1.o)" ]; then
    check "it is static-pie (ELF type DYN), as $cxx can link one" \
        'readelf -hW "$program" | grep -Eq "Type:[[:space:]]*DYN"'
else
    check "it is plain static (ELF type EXEC), as $cxx's C library has no rcrt1.o for static-pie" \
        'readelf -hW "$program" | grep -Eq "Type:[[:space:]]*EXEC"'
fi
check "its report under $qemu is the report, byte for byte" \
    '"$qemu" "$program" >"$work/report" && cmp -s "$work/report" "$top/tests/fixtures/report.txt"'

# The fields name what the link copied in, as the cross compiler finds it: Static-Built-Using all
# of it, Built-Using the C library alone. The cross toolchain's C library is glibc's build, which
# Built-Using names beside the package that carries it.
for field in Static-Built-Using Built-Using; do
    value=$(dpkg-deb -f "$deb" "$field")
    if [ "$field" = Built-Using ]; then
        linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx" libc.a)
    else linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx"); fi
    check "$field ($value) names what $cxx's static link reads ($linked)" \
        '[ -n "$linked" ] && [ "$value" = "$linked" ]'
done
check "Built-Using names glibc" 'dpkg-deb -f "$deb" Built-Using | grep -Eq "(^|, )glibc \(= "'

as_nobody() {  # lintian warns when run as root
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@"
    else "$@"; fi
}
chmod -R a+rX "$work"
# A lintian whose list of fields predates dpkg's Static-Built-Using (Debian 12's) warns of it as an
# unknown field, in the program's package and in its debugging symbols'; that is all it may add.
fields=/usr/share/lintian/data/fields/binary-fields
unknown='^W: iot-llm-sim(-dbgsym)?: unknown-field Static-Built-Using$'
{ [ -f "$fields" ] && ! grep -qx Static-Built-Using "$fields"; } || unknown=
hints=$(as_nobody lintian --pedantic --display-info --fail-on error,warning \
        "$work/iot-llm-sim_${version}_$arch.changes" 2>&1) && ran=0 || ran=$?
left=$hints
[ -z "$unknown" ] || left=$(printf '%s\n' "$hints" | grep -Ev "$unknown" || true)
if [ "$left" != "$hints" ]; then
    echo "ok: lintian does not know Static-Built-Using, and warns of it as an unknown field"
    hints=$left
    ran=0
    # Only its unknown field was warned of, unless an error or warning is left.
    ! printf '%s\n' "$left" | grep -Eq '^[EW]: ' || ran=1
fi
# shellcheck disable=SC2015  # the last branch reports that lintian failed
[ "$ran" -eq 0 ] \
    && echo "ok: lintian finds no error or warning${hints:+; it says:}" \
    && { [ -z "$hints" ] || echo "$hints"; } \
    || { printf 'FAILED: lintian on the %s packages:\n%s\n' "$arch" "$hints"; status=1; }
exit $status
