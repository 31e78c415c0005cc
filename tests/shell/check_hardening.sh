#!/bin/sh
# Reads the built executable and checks that it carries a distribution's hardening: linked as the
# build chose (static-pie: position independent; static: where the C library has no static-pie),
# no interpreter, no shared library, full RELRO, a stack protector and fortified libc calls.
#   check_hardening.sh BINARY static-pie|static
# shellcheck disable=SC2016,SC2034  # check evals its quoted command, whose variables expand then
set -u
binary=$1 link=$2
command -v readelf >/dev/null || { echo "readelf not found: install the Debian package binutils"; exit 1; }
status=0
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi
}

header=$(readelf -hW "$binary") && segments=$(readelf -lW "$binary") \
    && dynamic=$(readelf -dW "$binary") && symbols=$(readelf -sW "$binary") \
    && switches=$(readelf -p .GCC.command.line "$binary") || exit 1

case $link in
static-pie)
    check "position independent (ELF type DYN)" 'echo "$header" | grep -q "Type:[[:space:]]*DYN"'
    check "immediate binding (BIND_NOW)" 'echo "$dynamic" | grep -Eq "BIND_NOW|FLAGS_1.*NOW"' ;;
static)
    check "a plain executable (ELF type EXEC)" 'echo "$header" | grep -q "Type:[[:space:]]*EXEC"'
    # Its start-up code applies every relocation before main: there is nothing to bind later.
    # The program headers, whose names readelf does not translate, as it does its messages.
    check "immediate binding (no dynamic section)" \
        '! echo "$segments" | grep -Eq "^[[:space:]]*DYNAMIC[[:space:]]"' ;;
*)
    echo "usage: $0 BINARY static-pie|static"; exit 2 ;;
esac
check "no program interpreter" '! echo "$segments" | grep -q INTERP'
check "no shared library needed" '! echo "$dynamic" | grep -q NEEDED'
check "read-only relocations (GNU_RELRO)" 'echo "$segments" | grep -q GNU_RELRO'
# Every unit compiled from this project's sources records its switches.
check "stack protector in every unit" \
    '[ "$(echo "$switches" | grep -c "\]")" -ge 2 ] \
     && ! echo "$switches" | grep "\]" | grep -vq -- -fstack-protector-strong'
# Fortification needs the optimizer, so it is asked only of the units built optimized: those whose
# last -O switch is not -O0 (an unoptimized build, as DEB_BUILD_OPTIONS=noopt makes, has none).
# g++ leaves the fortified calls to show for it; clang, which records its -D switches, has none
# with this C library's headers, so there the recorded request is the evidence.
optimized=$(echo "$switches" | grep "\]" \
    | awk '{ o = "-O0"; for (i = 1; i <= NF; i++) if ($i ~ /^-O/) o = $i; if (o != "-O0") print }')
if [ -z "$optimized" ]; then
    echo "not asked: fortified libc calls (no unit was built optimized)"
else
    check "fortified libc calls (__printf_chk, or _FORTIFY_SOURCE in every optimized unit)" \
        'echo "$symbols" | grep -q " __printf_chk$" \
         || ! echo "$optimized" | grep -vq -- "-D _FORTIFY_SOURCE=[23]"'
fi
exit $status
