#!/bin/sh
# Cross-builds the Debian packages for ARCH from a copy of this tree, as a builder on this machine
# would, and checks that the program inside is a static executable of that machine whose report
# under qemu-user is the program's, that Built-Using names what the link copied in, and that
# lintian finds no error or warning.
#   check_debian_cross.sh ARCH [WORK_DIR]      e.g. arm64, armhf
set -eu
arch=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${2:-/var/tmp/iot_llm_sim-debian-cross-$arch}
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
case $(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null) in
aarch64) machine=AArch64 qemu=qemu-aarch64 ;;
arm) machine=ARM qemu=qemu-arm ;;
riscv64) machine=RISC-V qemu=qemu-riscv64 ;;
*) echo "no cross check for $arch"; exit 2 ;;
esac
for tool in dpkg-buildpackage lintian readelf "$triplet-g++" "$qemu"; do
    command -v "$tool" >/dev/null || { echo "$tool not found: run tools/install-packages package cross"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/src"
(cd "$top" && tar --exclude=./build --exclude=./.git --exclude=./obj-\* \
    --exclude=./debian/.debhelper --exclude=./debian/tmp -cf - .) | tar -xf - -C "$work/src"
echo "== cross-building for $arch in $work"
(cd "$work/src" && CC=$triplet-gcc dpkg-buildpackage -a"$arch" -Pcross,nocheck -b -us -uc \
    >"$work/build.log" 2>&1) || { tail -40 "$work/build.log"; exit 1; }

status=0
version=$(cd "$top" && dpkg-parsechangelog -SVersion)
root=$work/root
dpkg-deb -x "$work/iot-llm-sim_${version}_$arch.deb" "$root"
program=$root/usr/bin/iot_llm_sim
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}
check "the program is an executable of $machine" \
    'readelf -hW "$program" | grep -Eq "Machine:[[:space:]]*$machine"'
check "it needs no interpreter and no shared library" \
    '! readelf -lW "$program" | grep -q INTERP && ! readelf -dW "$program" | grep -q NEEDED'
report="IoT LLM Simulation Starting...
System: 16GB RAM, x86_64 architecture
Starting LLM inference simulation for 24000 tokens...
LLM inference completed for 24000 tokens using 24576000 bytes
IoT LLM Simulation Completed Successfully!"
check "its report under $qemu is the report, byte for byte" \
    '"$qemu" "$program" >"$work/report" && printf "%s\n" "$report" | cmp -s - "$work/report"'

# The source packages of the archives that the cross linker really opens for a static C++ program.
probe=$work/probe.cpp
printf '#include <cstdio>\nint main() { return std::puts("") < 0; }\n' >"$probe"
linked=$("$triplet-g++" -static -o "$work/probe" "$probe" -Wl,-t 2>/dev/null \
    | sed 's/(.*//' | grep '^/.*\.a$' | sort -u | xargs -r realpath | xargs -r dpkg -S \
    | cut -d: -f1 | sort -u | xargs -r dpkg-query -W -f='${source:Package} (= ${source:Version})\n' \
    | sort -u | paste -sd, - | sed 's/,/, /g')
built_using=$(dpkg-deb -f "$work/iot-llm-sim_${version}_$arch.deb" Built-Using)
check "Built-Using ($built_using) names what the link copied in ($linked)" \
    '[ -n "$linked" ] && [ "$built_using" = "$linked" ]'

as_nobody() {  # lintian warns when run as root
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@"
    else "$@"; fi
}
chmod -R a+rX "$work"
hints=$(as_nobody lintian --pedantic --display-info --fail-on error,warning \
        "$work/iot-llm-sim_${version}_$arch.changes" 2>&1) \
    && echo "ok: lintian finds no error or warning${hints:+; it says:}" \
    && { [ -z "$hints" ] || echo "$hints"; } \
    || { printf 'FAILED: lintian on the %s packages:\n%s\n' "$arch" "$hints"; status=1; }
exit $status
