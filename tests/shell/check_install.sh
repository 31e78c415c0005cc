#!/bin/sh
# Installs the build into a fresh prefix, checks what lands there, then builds and runs a caller
# that finds the workload with find_package, and the same caller built with pkg-config alone.
#   check_install.sh BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR CXX_COMPILER CONFIG GENERATOR LIBDIR
#                    [TOOLCHAIN_FILE [EMULATOR...]]
# A cross build passes its toolchain file, and the emulator that runs what it builds.
set -eu
# A build of its own, not part of whatever make runs this test (dh_auto_test does).
unset MAKEFLAGS MFLAGS MAKELEVEL
build=$1 consumer=$2 work=$3 cxx=$4 config=$5 generator=$6 libdir=$7 toolchain=${8-}
shift $(($# < 8 ? $# : 8))
rm -rf "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
# The documents' directory, share/doc/NAME, is the build's to name (Debian's names its package).
docdir=$(cd "$prefix" && find share/doc -name README.md -path 'share/doc/*/README.md' | sed 's|/README.md$||')
expected=$(LC_ALL=C sort <<EOF_LIST
bin/iot_llm_sim
include/iot_llm_sim.hpp
$libdir/cmake/iot_llm_sim/iot_llm_simConfig.cmake
$libdir/cmake/iot_llm_sim/iot_llm_simConfigVersion.cmake
$libdir/cmake/iot_llm_sim/iot_llm_simTargets-$config.cmake
$libdir/cmake/iot_llm_sim/iot_llm_simTargets.cmake
$libdir/libiot_llm_sim.a
$libdir/pkgconfig/iot_llm_sim.pc
share/man/man1/iot_llm_sim.1.gz
$docdir/README.md
$docdir/HACKING.md
$(cd "$(dirname "$0")/../../docs" && find . -type f | sed "s|^\./|$docdir/docs/|")
EOF_LIST
)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
    printf 'installed files differ from the expected list:\n%s\n' "$installed"
    exit 1
fi
[ -x "$prefix/bin/iot_llm_sim" ] || { echo "bin/iot_llm_sim is not executable"; exit 1; }
# The installed manual points to the documents where this install put them.
zcat "$prefix/share/man/man1/iot_llm_sim.1.gz" | sed 's/\\-/-/g' | grep -qF "$prefix/$docdir" \
    || { echo "the installed manual does not point to $prefix/$docdir"; exit 1; }

# A static library shares its callers' namespace: all it defines for them is the routine, and
# everything else of its own is in namespace iot_llm_sim. DW.ref.* are the compiler's references to
# the exception personality, in every C++ object built position independent. Weak definitions are
# what every unit that uses an inline function emits, the standard library's templates out of line
# when unoptimized, or clang's __clang_call_terminate: the linker keeps one of them, or the
# caller's own, so they never clash with anything. Unique ones (u) are the same for the standard
# library's inline variables, such as std::ranges' customization objects, which an unoptimized
# build defines in every unit that names them.
command -v nm >/dev/null || { echo "nm not found: install the Debian package binutils"; exit 1; }
stray=$(nm -C --defined-only --extern-only "$prefix/$libdir/libiot_llm_sim.a" \
    | awk 'NF >= 3 && $2 !~ /^[WVwvu]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
    | grep -v -e '^simulate_llm_inference(int)$' -e '^iot_llm_sim::' -e '^DW\.ref\.' || true)
if [ -n "$stray" ]; then
    printf 'the library defines symbols outside namespace iot_llm_sim:\n%s\n' "$stray"
    exit 1
fi

expected_output="Starting LLM inference simulation for 3 tokens...
LLM inference completed for 3 tokens using 3072 bytes
Starting LLM inference simulation for -1 tokens...
Memory allocation failed!"
check_caller() {  # HOW CALLER [EMULATOR...]
    how=$1 caller=$2
    shift 2
    output=$("$@" "$caller")
    if [ "$output" != "$expected_output" ]; then
        printf 'the caller built with %s printed:\n%s\n' "$how" "$output"
        exit 1
    fi
}

cmake -S "$consumer" -B "$work/consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/consumer" >/dev/null
check_caller find_package "$work/consumer/consumer" "$@"

# Installed elsewhere than configured: a relocatable .pc file must find its header and library
# from where it lies. One that names its prefix (as Debian's does) finds them under that prefix,
# however it is named, and names no path through '..'.
command -v pkg-config >/dev/null || { echo "pkg-config not found: install the Debian package pkgconf"; exit 1; }
pc_dir=$prefix/$libdir/pkgconfig
pc_prefix=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=prefix iot_llm_sim)
case $pc_prefix in
"$pc_dir"/*) flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs iot_llm_sim) ;;
*..*) echo "the .pc file's prefix, $pc_prefix, is not relative to it and climbs through '..'"; exit 1 ;;
*) flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --define-variable=prefix="$prefix" --cflags --libs iot_llm_sim) ;;
esac
# shellcheck disable=SC2086  # the flags are words
"$cxx" -o "$work/pkg-config-caller" "$consumer/main.cpp" $flags
check_caller pkg-config "$work/pkg-config-caller" "$@"
echo "installed; found with find_package and with pkg-config, linked and ran"
