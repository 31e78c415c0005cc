// Collects what code writes to standard output, in this process or in a child, so tests can
// watch the report, exit statuses and resource limits without disturbing the test runner.
#ifndef IOT_LLM_SIM_TESTS_CAPTURE_HPP
#define IOT_LLM_SIM_TESTS_CAPTURE_HPP

#include <functional>
#include <string>
#include <sys/types.h>

struct child_result {
    std::string out;  // everything the child wrote to standard output
    std::string err;  // everything it wrote to standard error
    int status = -1;  // as waitpid reports it
    long maxrss_kib = 0;
};

// Where the child's standard output goes.
enum class out_target { pipe, file, terminal, dev_full, closed };

struct captured_stdout {
    std::string flushed;  // what reached file descriptor 1 before `body` returned
    bool result = false;
};

// Points file descriptor 1 at a temporary file while `body` runs. Output that `body` left in
// stdio's buffer is not counted, and is discarded rather than reaching the runner's own output.
captured_stdout capture_stdout(const std::function<bool()>& body);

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
