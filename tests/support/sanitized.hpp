// Whether this test was built with AddressSanitizer, whose allocator and shadow memory stand in
// for the C library's.
#ifndef IOT_LLM_SIM_TESTS_SANITIZED_HPP
#define IOT_LLM_SIM_TESTS_SANITIZED_HPP

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
constexpr bool address_sanitized = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitized = false;
#endif

#endif
