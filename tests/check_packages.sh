#!/bin/sh
# Builds the packages from the build tree with cpack and checks what each one holds.
#   check_packages.sh BUILD_DIR WORK_DIR VERSION
set -eu
build=$1 work=$2 version=$3
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found: install the Debian package dpkg"; exit 1; }
rm -rf "$work"
(cd "$build" && cpack -B "$work" >/dev/null)

deb=$work/iot-llm-sim_${version}_amd64.deb
dev=$work/iot-llm-sim-dev_${version}_amd64.deb
tgz=$work/iot_llm_sim-${version}-Linux.tar.gz
for f in "$deb" "$dev" "$tgz"; do
    [ -f "$f" ] || { echo "cpack made no $(basename "$f")"; ls "$work"; exit 1; }
done

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort; }
[ "$(files "$deb")" = "./usr/bin/iot_llm_sim
./usr/share/man/man1/iot_llm_sim.1.gz" ] || { echo "the .deb holds:"; files "$deb"; exit 1; }
files "$dev" | grep -qx "./usr/lib/cmake/iot_llm_sim/iot_llm_simConfig.cmake" \
    || { echo "the -dev .deb lacks the CMake package"; exit 1; }
for field in Package Version Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "the .deb has no $field"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "wrong version"; exit 1; }

tar -tzf "$tgz" | grep -qx "iot_llm_sim-${version}-Linux/bin/iot_llm_sim" \
    || { echo "the .tar.gz lacks bin/iot_llm_sim"; exit 1; }
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/iot_llm_sim" | grep -qx "IoT LLM Simulation Completed Successfully!" \
    || { echo "the packaged program does not run"; exit 1; }
echo "packages hold what they should"
