// Whether the test runs under valgrind's memcheck, and why a forking test skips there.
#ifndef IOT_LLM_SIM_TESTS_UNDER_MEMCHECK_HPP
#define IOT_LLM_SIM_TESTS_UNDER_MEMCHECK_HPP

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

// Under memcheck a forked child _Exits holding the runner's blocks, which it counts as not freed.
inline constexpr const char* forked_under_memcheck =
    "memcheck counts a forked child's blocks as not freed; ";

#endif
