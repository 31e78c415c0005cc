#!/bin/sh
# Prints, as Built-Using lists them ("source (= version), ..."), the source packages of the C
# library (libc.a) that COMPILER's static link of a small C++ program reads; for a cross
# toolchain's copy of it, glibc as well. The Debian checks hold the static package's Built-Using
# against it.
#   static_link_sources.sh COMPILER      e.g. g++, or aarch64-linux-gnu-g++
set -eu
cxx=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <cstdio>\nint main() { return std::puts("") < 0; }\n' >"$work/probe.cpp"
"$cxx" -c -o "$work/probe.o" "$work/probe.cpp"
"$cxx" -static -o "$work/probe" "$work/probe.o" -Wl,-t >"$work/trace"
sed -n 's/(.*//; \|^/|p' "$work/trace" | grep '/libc\.a$' | xargs -r realpath | sort -u >"$work/files"
[ -s "$work/files" ] || { echo "$0: the link read no libc.a" >&2; exit 1; }
# dpkg names a package of another architecture NAME:ARCH, and several packages comma-separated.
xargs dpkg-query -S <"$work/files" | sed 's/: \/.*//; s/, /\n/g' | sort -u >"$work/packages"
# A cross toolchain's package, versioned VERSIONcrossN, holds the build of the source that its
# Built-Using names at VERSION: that source is linked too.
while read -r package; do
    dpkg-query -W -f='${source:Package} (= ${source:Version})\n' "$package"
    version=$(dpkg-query -W -f='${Version}' "$package")
    case $version in
    *cross[0-9]*)
        dpkg-query -W -f='${Built-Using}' "$package" | sed 's/, */\n/g' \
            | grep -F "(= ${version%cross*})" || { echo "$0: $package names no source at ${version%cross*}" >&2; exit 1; } ;;
    esac
done <"$work/packages" >"$work/sources"
sort -u "$work/sources" | paste -sd, - | sed 's/,/, /g'
