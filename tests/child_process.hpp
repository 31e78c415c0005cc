// Runs code in a child process and collects what it wrote, so tests can watch standard output,
// exit statuses and resource limits without disturbing the test runner itself.
#ifndef IOT_LLM_SIM_TESTS_CHILD_PROCESS_HPP
#define IOT_LLM_SIM_TESTS_CHILD_PROCESS_HPP

#include <functional>
#include <string>
#include <sys/types.h>

struct child_result {
    std::string out;   // everything the child wrote to standard output
    std::string err;   // everything it wrote to standard error
    int status = -1;   // as waitpid reports it
    long maxrss_kib = 0;
};

// Where the child's standard output goes.
enum class out_target { pipe, file, terminal, dev_full, closed };

// Reads `fd` until end of file (or, for a terminal master, until the other side is gone).
std::string read_all(int fd);

// Lowers the child's address-space limit to `bytes` beyond what it already maps, so that a large
// allocation is refused while everything else still works.
void limit_address_space_growth(unsigned long bytes);

// Forks; the child points its standard output at `target`, runs `body` and _exits with its
// result, without flushing stdio, so only what `body` flushed itself is seen. The child's output
// is read once it has exited, which suits the few lines these tests expect.
child_result run_in_child(out_target target, const std::function<int()>& body);

#endif
