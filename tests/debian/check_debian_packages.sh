#!/bin/sh
# Builds the Debian packages twice from copies of what git tracks in this tree, as differently as
# a builder's machine may be (directory, filesystem, umask, time zone), and checks that the two are
# identical, that blhc finds every hardening flag in the build log, that lintian has nothing to say
# of them or of the source package, that their version is the changelog's, that every relative
# link in the installed documents resolves, that each program unpacked from its package runs and
# is linked as its package says (iot-llm-sim's against the C library, with a dependency on it;
# iot-llm-sim-static's statically, its Built-Using naming the C library that the compiler's static
# link reads, CXX, else c++), that pkg-config's flags for the -dev package are just
# -liot_llm_sim, and that a caller builds against it with pkg-config alone. With --autopkgtest, it
# then runs debian/tests against the built
# packages in the testbed that autopkgtest's virtualisation server VIRT (null, or chroot DIR, ...)
# gives; null is this machine, on which the tests install the packages, and purge them after if
# they were not installed before.
#   check_debian_packages.sh [--autopkgtest VIRT...]
# shellcheck disable=SC2015  # A && B || C throughout: C reports that A or B failed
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
for tool in dpkg-buildpackage dh lintian blhc readelf pkg-config ${virt:+autopkgtest}; do
    command -v "$tool" >/dev/null \
        || { echo "$tool not found: run tools/install-packages package test"; exit 1; }
done

# The one list of packages holds every build dependency, and the changelog the project's version.
# shellcheck disable=SC2013  # the names are words, one or more a line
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
# shellcheck disable=SC2317  # the EXIT trap calls it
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
# Unstable's lintian finds debhelper compat 13 old and the source's Priority and
# Rules-Requires-Root redundant; the same source builds on Debian 12, whose debhelper (13.11) has
# no stable compat 14 and whose dpkg and lintian still want both fields. Those it may say.
for tag in package-uses-old-debhelper-compat-version redundant-priority-optional-field \
        redundant-rules-requires-root-no-field; do
    if lintian-explain-tags "$tag" >/dev/null 2>&1; then
        echo "not told $tag, if it finds it: the source keeps that for Debian 12"
        suppress="${suppress:---suppress-tags }${suppress:+,}$tag"
    fi
done
for target in "$work"/a/*.changes "$work"/a/*.dsc; do
    # shellcheck disable=SC2086  # no words, or two
    report=$(as_nobody lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
        $suppress "$target" 2>&1) && ran=0 || ran=$?
    [ "$ran" -eq 0 ] && [ -z "$report" ] \
        && echo "lintian: nothing to say of $(basename "$target")" \
        || { printf 'lintian on %s:\n%s\n' "$(basename "$target")" "$report"; status=1; }
done
# Every compile and link that the build log shows has dpkg-buildflags' hardening, PIE and
# immediate binding included: the tests' and variants' as well as the shipped ones'.
hints=$(blhc --all "$work/a/build.log" 2>&1) && ran=0 || ran=$?
[ "$ran" -eq 0 ] && echo "blhc --all: every command in the build log has the hardening flags" \
    || { printf 'FAILED: blhc --all exited with status %s:\n%s\n' "$ran" "$hints"; status=1; }

# Each binary package has the source's version, on every release: a build for an older release is
# a changelog entry of its own (1.0.0~bpo12+1), never the build machine's doing.
versions=$(for deb in "$work"/a/*.deb; do echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Version)"; done)
if ! echo "$versions" | grep -qv ": $version\$"; then
    echo "every package's version is the changelog's, $version"
else
    printf 'FAILED: not the changelog'"'"'s version, %s:\n%s\n' "$version" "$versions"
    status=1
fi
root=$work/root
for package in iot-llm-sim libiot-llm-sim-dev iot-llm-sim-doc; do
    dpkg-deb -x "$(ls "$work"/a/"${package}"_"${version}"_*.deb)" "$root"
done
# The static package takes the other's place, files and all, so it is unpacked on its own.
static_deb=$(ls "$work"/a/iot-llm-sim-static_"${version}"_*.deb)
dpkg-deb -x "$static_deb" "$work/static-root"
# The manual's SEE ALSO points to the documents' directory, which the packages hold.
named=$(zcat "$root/usr/share/man/man1/iot_llm_sim.1.gz" | sed -n '/^\.SH SEE ALSO/,/^\.SH/p' \
    | sed 's/\\-/-/g' | grep -o '/usr/share/doc/[^ ,]*' || true)
missing=$(for path in $named; do [ -d "$root$path" ] || echo "$path"; done)
[ -n "$named" ] && [ -z "$missing" ] \
    && echo "the packages hold what the manual points to: $(echo "$named" | xargs)" \
    || { echo "FAILED: the manual points to ${named:-no document}; the packages lack ${missing:-none}"; status=1; }
# Every relative link in the installed documents, compressed or not, names a file they hold.
broken=$(find "$root/usr/share/doc" -type f \( -name '*.md' -o -name '*.md.gz' \) | while read -r doc; do
    zcat -f "$doc" | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//; s/#.*//' \
        | grep -v -e '^$' -e '^[a-z]*:' | while read -r link; do
        [ -e "$(dirname "$doc")/$link" ] || echo "${doc#"$root"} -> $link"
    done
done)
[ -z "$broken" ] && echo "every relative link in the installed documents resolves" \
    || { printf 'FAILED: links in the installed documents that name no file:\n%s\n' "$broken"; status=1; }
for program in "$root/usr/bin/iot_llm_sim" "$work/static-root/usr/bin/iot_llm_sim"; do
    "$program" | cmp -s - "$top/tests/fixtures/report.txt" && echo "the packaged program prints the report: ${program#"$work/"}" \
        || { echo "FAILED: the packaged program ${program#"$work/"} does not print the report"; status=1; }
done

# iot-llm-sim's program is linked as Debian links programs: PIE, against the C library, which its
# package depends on; iot-llm-sim-static's is plain static, and takes the other's place.
check() {  # check WHAT COMMAND...
    what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}
dynamic_deb=$(ls "$work"/a/iot-llm-sim_"${version}"_*.deb)
# shellcheck disable=SC2317  # run through check
linked_as_debian_links() {
    readelf -hW "$1" | grep -Eq 'Type:[[:space:]]*DYN' && readelf -lW "$1" | grep -q INTERP \
        && readelf -dW "$1" | grep -Eq '\(NEEDED\).*\[libc\.so\.6\]' \
        && dpkg-deb -f "$2" Depends | grep -Eq '(^|, )libc6 \(>= '
}
check "iot-llm-sim's program is PIE with an interpreter, needs libc.so.6, and its package depends on libc6" \
    linked_as_debian_links "$root/usr/bin/iot_llm_sim" "$dynamic_deb"
# shellcheck disable=SC2317  # run through check
plain_static() {
    readelf -hW "$1" | grep -Eq 'Type:[[:space:]]*EXEC' && ! readelf -lW "$1" | grep -q INTERP \
        && ! readelf -dW "$1" | grep -q NEEDED
}
check "iot-llm-sim-static's program is plain static (ELF type EXEC), with no interpreter and no shared library" \
    plain_static "$work/static-root/usr/bin/iot_llm_sim"
check "iot-llm-sim-static conflicts with, replaces and provides iot-llm-sim" \
    [ "$(dpkg-deb -f "$static_deb" Conflicts Replaces Provides)" = "Conflicts: iot-llm-sim
Replaces: iot-llm-sim
Provides: iot-llm-sim (= $version)" ]
# Built-Using names the C library that the static link copied in, as the compiler that the builds
# were given (CXX, else c++) finds it.
cxx=${CXX:-c++}
value=$(dpkg-deb -f "$static_deb" Built-Using)
linked=$(sh "$top/tests/debian/static_link_sources.sh" "$cxx")
check "iot-llm-sim-static's Built-Using ($value) names the C library that $cxx's static link reads" \
    [ "$value" = "${linked:-nothing}" ]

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
    installed_before=$(dpkg-query -W -f='${Status}\n' iot-llm-sim iot-llm-sim-static libiot-llm-sim-dev \
        iot-llm-sim-doc 2>/dev/null \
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
        dpkg --purge libiot-llm-sim-dev iot-llm-sim-doc iot-llm-sim iot-llm-sim-static >/dev/null 2>&1 || true
    fi
fi
exit $status
