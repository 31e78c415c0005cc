// What the environment the tests run in really does, probed at run time: an emulator such as
// qemu-user runs the tests of a cross build, and does not do everything a kernel does.
#ifndef IOT_LLM_SIM_TESTS_ENVIRONMENT_HPP
#define IOT_LLM_SIM_TESTS_ENVIRONMENT_HPP

// Whether a lowered RLIMIT_AS refuses a larger allocation here; qemu-user ignores the limit.
bool address_space_limit_holds();

// Whether /proc/self/smaps lists this process's own mappings with the advice they were given;
// under qemu-user it lists the emulator's, or the emulator drops the advice.
bool smaps_shows_this_process_advice();

inline constexpr const char* smaps_without_advice =
    "/proc/self/smaps here does not show this process's huge-page advice (under qemu-user it lists "
    "the emulator's mappings, or the emulator drops the advice)";

// Whether the C library's allocator advises huge pages over its own large blocks (glibc 2.43
// does on arm64, as glibc.malloc.hugetlb=1): then a mapping's advice is not the program's alone.
bool allocator_gives_advice();

inline constexpr const char* allocator_advice =
    "this C library's allocator advises huge pages over its own blocks (glibc.malloc.hugetlb)";

#endif
