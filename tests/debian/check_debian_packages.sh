#!/bin/sh
# Builds the Debian packages twice from copies of what git tracks in this tree, as differently as
# a builder's machine may be (directory, filesystem, umask, time zone), and checks that the two are
# identical, that lintian has nothing to say of them or of the source package, that their version
# is the one for this machine's release, that the program unpacked from its package runs, that its
# Static-Built-Using and Built-Using name what the compiler's static link reads (CXX, else c++),
# that pkg-config's flags for the -dev package are just -liot_llm_sim, and that a caller builds
# against it with pkg-config alone. With --autopkgtest, it then runs debian/tests against the built
# packages in the testbed that autopkgtest's virtualisation server VIRT (null, or chroot DIR, ...)
# gives; null is this machine, on which the tests install the packages, and purge them after if
# they were not installed before.
#   check_debian_packages.sh [--autopkgtest VIRT...]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
virt=
if [ "${1-}" = --autopkgtest ]; then
    shift
    [ $# -gt 0 ] || { echo "usage: $0 [--autopkgtest VIRT...]" >&2; exit 2; }
    virt=$*
elif [ $# -gt 0 ]; then
    echo "usage: $0 [--autopkgtest VIRT...]" >&2
    exit 2
fi
for tool in dpkg-buildpackage dh lintian pkg-config ${virt:+autopkgtest}; do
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

# Directories of this run's own, so that runs side by side do not meet. The first build's is kept
# when a check fails, for its logs; the second runs on tmpfs: /dev/shm where it is one, else a
# tmpfs of its own.
work=$(mktemp -d "${TMPDIR:-/var/tmp}/iot_llm_sim-debian-check.XXXXXX")
chmod 755 "$work"  # lintian runs as nobody
mkdir "$work/a"
tmpfs=
mounted=false
status=1
cleanup() {
    if $mounted; then umount "$tmpfs"; fi
    [ -z "$tmpfs" ] || rm -rf "$tmpfs"
    if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap cleanup EXIT
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
    tmpfs=$(mktemp -d /dev/shm/iot_llm_sim-debian-check.XXXXXX)
else
    tmpfs=$(mktemp -d) && mount -t tmpfs tmpfs "$tmpfs" && mounted=true
fi
mkdir "$tmpfs/b"

# What git tracks, so that what a build in this tree left behind (debhelper's files, obj-*) is not
# taken for the project's.
copy_tree() {
    sh "$top/tests/debian/copy_tracked_tree.sh" "$top" "$1"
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

# lintian warns when run as root, so it runs as nobody, in a directory that nobody may enter.
as_nobody() {
    if [ "$(id -u)" -eq 0 ]; then
        (cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$@")
    else "$@"; fi
}
# A lintian older than the Debian Policy that debian/control follows does not know that version
# yet, and says so; that is all it may leave out.
policy=$(sed -n 's/^Standards-Version: *//p' "$top/debian/control")
known=$(sed -n 's/.*"version" *: *"\([0-9.]*\)".*/\1/p' \
    /usr/share/lintian/data/debian-policy/releases.json 2>/dev/null | head -1)
suppress=
if [ -n "$known" ] && dpkg --compare-versions "$policy" gt "$known"; then
    echo "lintian knows Debian Policy up to $known, older than $policy: not told newer-standards-version"
    suppress="--suppress-tags newer-standards-version"
fi
# A lintian whose list of fields predates dpkg's Static-Built-Using (Debian 12's) takes it for an
# unknown field, in the program's package and in its debugging symbols'; that is all it may add.
fields=/usr/share/lintian/data/fields/binary-fields
unknown=
if [ -f "$fields" ] && ! grep -qx Static-Built-Using "$fields"; then
    echo "lintian does not know Static-Built-Using: not told unknown-field for it"
    unknown='^W: iot-llm-sim(-dbgsym)?: unknown-field Static-Built-Using$'
fi
for target in "$work"/a/*.changes "$work"/a/*.dsc; do
    # shellcheck disable=SC2086  # no words, or two
    report=$(as_nobody lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
        $suppress "$target" 2>&1) && ran=0 || ran=$?
    left=$report
    [ -z "$unknown" ] || left=$(printf '%s\n' "$report" | grep -Ev "$unknown" || true)
    { [ "$ran" -eq 0 ] || [ "$left" != "$report" ]; } && [ -z "$left" ] \
        && echo "lintian: nothing to say of $(basename "$target")" \
        || { printf 'lintian on %s:\n%s\n' "$(basename "$target")" "$report"; status=1; }
done

# A build for Debian N sorts below one for N+1 and one for unstable, whose release has no number
# yet and whose version is the source's; so a dist-upgrade replaces the packages.
binary_version=$(dpkg-deb -f "$(ls "$work"/a/iot-llm-sim_*_amd64.deb)" Version)
release=$(. /etc/os-release && [ "$ID" = debian ] && echo "${VERSION_ID-}" || true)
if [ -z "$release" ]; then
    [ "$binary_version" = "$version" ] && echo "version, built for a release without a number: $version" \
        || { echo "FAILED: the packages' version is $binary_version, not the source's $version"; status=1; }
elif dpkg --compare-versions "$binary_version" lt "$version~deb$((release + 1))" \
        && dpkg --compare-versions "$binary_version" gt "$version~deb$((release - 1))" \
        && dpkg --compare-versions "$binary_version" lt "$version"; then
    echo "version, built for Debian $release: $binary_version, below $version~deb$((release + 1)) and $version"
else
    echo "FAILED: the packages' version $binary_version does not sort between Debian $((release - 1))'s and $((release + 1))'s"
    status=1
fi
root=$work/root
dpkg-deb -x "$work/a/iot-llm-sim_${binary_version}_amd64.deb" "$root"
dpkg-deb -x "$work/a/iot-llm-sim-dev_${binary_version}_amd64.deb" "$root"
# The manual's SEE ALSO points to documents by their paths, which the package holds.
named=$(zcat "$root/usr/share/man/man1/iot_llm_sim.1.gz" | sed -n '/^\.SH SEE ALSO/,/^\.SH/p' \
    | sed 's/\\-/-/g' | grep -o '/usr/share/doc/[^ ]*' || true)
missing=$(for path in $named; do [ -f "$root$path" ] || echo "$path"; done)
[ -n "$named" ] && [ -z "$missing" ] \
    && echo "the package holds what the manual points to: $(echo "$named" | xargs)" \
    || { echo "FAILED: the manual points to ${named:-no document}; the package lacks ${missing:-none}"; status=1; }
"$root/usr/bin/iot_llm_sim" | cmp -s - "$top/tests/fixtures/report.txt" && echo "the packaged program prints the report" \
    || { echo "FAILED: the packaged program does not print the report"; status=1; }

# The program's fields name what its link copied in, as the compiler that the builds were given
# (CXX, else c++) finds it: Static-Built-Using all of it, Built-Using the C library alone.
cxx=${CXX:-c++}
for field in Static-Built-Using Built-Using; do
    value=$(dpkg-deb -f "$work/a/iot-llm-sim_${binary_version}_amd64.deb" "$field")
    if [ "$field" = Built-Using ]; then
        linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx" libc.a)
    else linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx"); fi
    [ -n "$linked" ] && [ "$value" = "$linked" ] && echo "$field: $value" \
        || { echo "FAILED: $field is '$value', and $cxx's static link reads '$linked'"; status=1; }
done

# Debian's pkg-config file names the system's directories, which pkg-config leaves out; with the
# unpacked tree as the system root, a caller builds and runs with its flags alone.
pc_dir=$(dirname "$(find "$root/usr/lib" -name iot_llm_sim.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs iot_llm_sim | xargs)  # spacing dropped
[ "$flags" = -liot_llm_sim ] && echo "pkg-config's flags for the -dev package: $flags" \
    || { echo "FAILED: pkg-config's flags for the -dev package are $flags, not just -liot_llm_sim"; status=1; }
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs iot_llm_sim)
# shellcheck disable=SC2086  # the flags are words
${CXX:-g++} -o "$work/caller" "$top/tests/fixtures/consumer/main.cpp" $flags \
    && "$work/caller" >/dev/null && echo "a caller builds and runs with pkg-config alone" \
    || { echo "FAILED: a caller does not build against the -dev package with pkg-config"; status=1; }

if [ -n "$virt" ]; then
    installed_before=$(dpkg-query -W -f='${Status}\n' iot-llm-sim iot-llm-sim-dev 2>/dev/null \
        | grep -c 'install ok installed' || true)
    echo "== autopkgtest against the built packages, in: $virt"
    # shellcheck disable=SC2086  # the server's words
    (cd "$work/a" && autopkgtest --output-dir "$work/autopkgtest" ./*.deb ./iot-llm-sim/ -- $virt) \
        >"$work/autopkgtest.log" 2>&1 && tests=0 || tests=$?
    cat "$work/autopkgtest/summary" 2>/dev/null
    if [ "$tests" -ne 0 ]; then
        tail -40 "$work/autopkgtest.log"
        echo "FAILED: autopkgtest exited with status $tests"
        status=1
    fi
    if [ "$virt" = null ] && [ "$installed_before" -eq 0 ]; then
        dpkg --purge iot-llm-sim-dev iot-llm-sim >/dev/null 2>&1 || true
    fi
fi
exit $status
