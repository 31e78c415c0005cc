// Asks for huge pages over a mapping of a length no other call has, so that a trace can tell
// whether a program's madvise calls reach the kernel where the tests run.
#include <cstddef>
#include <sys/mman.h>

// The length the program tests look for in the trace.
constexpr std::size_t probe_bytes = std::size_t{3} << 20;

// One advised mapping and nothing else, so that the call is easy to find.
int main()
{
    // An anonymous mapping takes no descriptor: -1.
    void* mapping = ::mmap(nullptr, probe_bytes, PROT_READ | PROT_WRITE,
                           // cppcheck-suppress invalidFunctionArg
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return 1;
    }
    ::madvise(mapping, probe_bytes, MADV_HUGEPAGE);
    return ::munmap(mapping, probe_bytes) == 0 ? 0 : 1;
}
