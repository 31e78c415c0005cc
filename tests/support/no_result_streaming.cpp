// The static test runner's resolver, which the static link takes in place of the C library's, whose
// linker warning says that a static program needs the shared library's at run time. GoogleTest
// calls it only to stream results to a socket (--gtest_stream_result_to), which the tests never
// do; it fails as a resolver without a network does.
#include <netdb.h>

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** result)
{
    *result = nullptr;
    return EAI_FAIL;
}

extern "C" void freeaddrinfo(addrinfo* /*list*/) noexcept {}
