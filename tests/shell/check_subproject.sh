#!/bin/sh
# Builds a parent project that adds this one with add_subdirectory() and checks that it gets the
# workload library and the program, and none of this project's tests, benchmarks or packages.
#   check_subproject.sh SOURCE_DIR PARENT_SOURCE_DIR WORK_DIR CXX_COMPILER GENERATOR [TOOLCHAIN_FILE]
set -eu
# A build of its own, not part of whatever make runs this test (dh_auto_test does).
unset MAKEFLAGS MFLAGS MAKELEVEL
source=$1 parent=$2 work=$3 cxx=$4 generator=$5 toolchain=${6-}
rm -rf "$work"
build=$work/build

# No build type: the parent's choice, even an empty one, is not ours to change. gzip names a
# program that is not there: only the manual needs it, and a parent does not build the manual.
cmake -S "$parent" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DIOT_LLM_SIM_SOURCE_DIR="$source" -DIOT_LLM_SIM_GZIP="$work/no-gzip" \
    ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$build" >/dev/null

tests=$(cd "$build" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ "$tests" = "parent.calls_the_routine" ] || { printf 'the parent lists these tests:\n%s\n' "$tests"; exit 1; }
(cd "$build" && ctest --output-on-failure >/dev/null) || { echo "the parent's test failed"; exit 1; }
[ -x "$build/iot_llm_sim/iot_llm_sim" ] || { echo "the program was not built"; exit 1; }
for stray in iot_llm_sim/bench iot_llm_sim/tests iot_llm_sim/man CPackConfig.cmake \
    compile_commands.json; do
    [ ! -e "$build/$stray" ] || { echo "the parent's build has $stray of ours"; exit 1; }
done
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$build/CMakeCache.txt" \
    || { echo "the parent's build type was changed"; exit 1; }
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] \
    || { echo "the parent's install holds files of ours:"; find "$work/prefix" -type f; exit 1; }
echo "a parent gets the workload and the program, and nothing else of ours"
