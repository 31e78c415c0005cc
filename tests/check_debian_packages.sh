#!/bin/sh
# Builds the Debian packages twice from copies of this tree, as differently as a builder's machine
# may be (directory, filesystem, umask, time zone), and checks that the two are identical, that
# lintian has nothing to say of them or of the source package, that the program unpacked from its
# package runs, and that a caller builds against the -dev package with pkg-config alone.
#   check_debian_packages.sh [WORK_DIR]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/iot_llm_sim-debian-check}
for tool in dpkg-buildpackage dh lintian pkg-config; do
    command -v "$tool" >/dev/null \
        || { echo "$tool not found: run tools/install-packages package test"; exit 1; }
done

# The one list of packages holds every build dependency, and the changelog the project's version.
for dep in $(sed -n '/^Build-Depends:/,/^[^ ]/p' "$top/debian/control" | sed '1d;$d' \
        | sed 's/[ ,]*\([a-z0-9.+-]*\).*/\1/; s/^debhelper-compat$/debhelper/'); do
    grep -Eq "^[a-z]+ +$dep( |$)" "$top/tools/debian-packages" \
        || { echo "Build-Depends names $dep, which tools/debian-packages does not"; exit 1; }
done
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$top/CMakeLists.txt")
[ "$(cd "$top" && dpkg-parsechangelog -SVersion)" = "$version" ] \
    || { echo "debian/changelog's version is not the project's, $version"; exit 1; }

# The second build runs on tmpfs: /dev/shm where it is one, else a tmpfs of its own.
rm -rf "$work"
mkdir -p "$work/a"
tmpfs=/dev/shm/iot_llm_sim-debian-check
mounted=false
cleanup() {
    if $mounted; then umount "$tmpfs"; fi
    rm -rf "$tmpfs"
}
trap cleanup EXIT
rm -rf "$tmpfs" && mkdir -p "$tmpfs"
if [ "$(stat -f -c %T "$tmpfs")" != tmpfs ]; then
    mount -t tmpfs tmpfs "$tmpfs" && mounted=true
fi
mkdir -p "$tmpfs/b"

copy_tree() {  # the tracked tree, without build trees or package artifacts
    (cd "$top" && tar --exclude=./build --exclude=./.git --exclude=./obj-\* \
        --exclude=./debian/.debhelper --exclude=./debian/tmp -cf - .) | (mkdir -p "$1" && tar -xf - -C "$1")
}
copy_tree "$work/a/iot-llm-sim"
copy_tree "$tmpfs/b/another-name"

echo "== building in $work/a: umask 022, UTC, with the tests"
(cd "$work/a" && dpkg-source -b iot-llm-sim >/dev/null)
(cd "$work/a/iot-llm-sim" && umask 022 && TZ=UTC dpkg-buildpackage -b -us -uc \
    >"$work/a/build.log" 2>&1) || { tail -40 "$work/a/build.log"; exit 1; }
echo "== building in $tmpfs/b: umask 027, UTC+9, nocheck"
(cd "$tmpfs/b/another-name" && umask 027 && TZ=JST-9 DEB_BUILD_OPTIONS=nocheck \
    dpkg-buildpackage -b -us -uc >"$tmpfs/b/build.log" 2>&1) || { tail -40 "$tmpfs/b/build.log"; exit 1; }

status=0
for deb in "$work"/a/*.deb; do
    name=$(basename "$deb")
    if cmp -s "$deb" "$tmpfs/b/$name"; then
        echo "identical: $name ($(stat -c %s "$deb") bytes)"
    else
        echo "FAILED: $name differs between the two builds"
        status=1
    fi
done

# lintian warns when run as root, so it runs as nobody.
as_nobody() {
    if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@"
    else "$@"; fi
}
for target in "$work"/a/*.changes "$work"/a/*.dsc; do
    report=$(as_nobody lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
        "$target" 2>&1) && [ -z "$report" ] && echo "lintian: nothing to say of $(basename "$target")" \
        || { printf 'lintian on %s:\n%s\n' "$(basename "$target")" "$report"; status=1; }
done

root=$work/root
dpkg-deb -x "$work/a/iot-llm-sim_${version}_amd64.deb" "$root"
dpkg-deb -x "$work/a/iot-llm-sim-dev_${version}_amd64.deb" "$root"
[ "$("$root/usr/bin/iot_llm_sim")" = "IoT LLM Simulation Starting...
System: 16GB RAM, x86_64 architecture
Starting LLM inference simulation for 24000 tokens...
LLM inference completed for 24000 tokens using 24576000 bytes
IoT LLM Simulation Completed Successfully!" ] && echo "the packaged program prints the report" \
    || { echo "FAILED: the packaged program does not print the report"; status=1; }

pc_dir=$(dirname "$(find "$root/usr/lib" -name iot_llm_sim.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs iot_llm_sim)
# shellcheck disable=SC2086  # the flags are words
${CXX:-g++} -o "$work/caller" "$top/tests/consumer/main.cpp" $flags \
    && "$work/caller" >/dev/null && echo "a caller builds and runs with pkg-config alone" \
    || { echo "FAILED: a caller does not build against the -dev package with pkg-config"; status=1; }
exit $status
