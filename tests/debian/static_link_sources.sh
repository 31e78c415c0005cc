#!/bin/sh
# Prints, as Built-Using lists them ("source (= version), ..."), the source packages of the files
# that COMPILER's static link of a small C++ program reads from the system, or of those of them
# named FILE only; for a cross toolchain's copy of a library, that library's source as well. The Debian checks hold the packages' fields against it.
#   static_link_sources.sh COMPILER [FILE]      e.g. g++, or aarch64-linux-gnu-g++ libc.a
set -eu
cxx=$1
only=${2-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include <cstdio>\nint main() { return std::puts("") < 0; }\n' >"$work/probe.cpp"
"$cxx" -c -o "$work/probe.o" "$work/probe.cpp"
"$cxx" -static -o "$work/probe" "$work/probe.o" -Wl,-t >"$work/trace"
sed -n 's/(.*//; \|^/|p' "$work/trace" | grep -v "^$work/" | xargs realpath | sort -u >"$work/files"
if [ -n "$only" ]; then
    grep "/$only\$" "$work/files" >"$work/named" || { echo "$0: the link read no $only" >&2; exit 1; }
    mv "$work/named" "$work/files"
fi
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
