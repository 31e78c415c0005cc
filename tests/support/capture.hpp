// Collects what code writes to standard output, in this process or in a child, so tests can
// watch the report, exit statuses and resource limits without disturbing the test runner.
#ifndef IOT_LLM_SIM_TESTS_CAPTURE_HPP
#define IOT_LLM_SIM_TESTS_CAPTURE_HPP

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>

struct child_result {
    std::string out;  // what the child wrote to standard output; for a file, all the file holds
    std::string err;  // everything it wrote to standard error
    int status = -1;  // as waitpid reports it
    long maxrss_kib = 0;
};

// Where the child's standard output goes. A stalled pipe is a non-blocking pipe that is already
// full when the child starts and that is drained only after a pause: a slow reader. A gone reader
// is a pipe whose read end is closed. An inherited one is this process's own, left as it is.
enum class out_target : std::uint8_t {
    pipe,
    inherited,
    file,
    terminal,
    dev_full,
    closed,
    stalled_pipe,
    gone_reader
};

struct child_output {
    out_target target = out_target::pipe;
    // For out_target::file: the file, opened for appending; null for a new temporary file.
    const char* path = nullptr;
    bool overwrite = false;  // the file is opened at its start for writing instead, as 1<> does
    // Flushes this process's streams first, so that the child does not write their text again;
    // false where another thread may hold one of them, which the flush would wait for.
    bool flush_first = true;
};

// A forked child that has not been waited for yet, and this process's ends of its output.
struct running_child {
    pid_t pid = -1;
    int out = -1;               // the read end of its standard output, or -1
    int err = -1;               // the read end of its standard error
    std::FILE* file = nullptr;  // its standard output, when that is a file
    std::size_t stalled = 0;    // bytes that filled a stalled pipe before the child began
    bool reaped = false;        // already waited for, with `status` as waitpid reported it
    int status = -1;
};

struct captured_stdout {
    std::string written;  // what `body` wrote to stdout, through stdio or file descriptor 1
    bool result = false;
};

// Points file descriptor 1 at a temporary file while `body` runs, and flushes stdout after it,
// so that nothing of it reaches the runner's own output.
captured_stdout capture_stdout(const std::function<bool()>& body);

// Reads `fd` until end of file (or, for a terminal master, until the other side is gone).
std::string read_all(int fd);

// Lowers the child's address-space limit to `bytes` beyond what it already maps, so that a large
// allocation is refused while everything else still works.
void limit_address_space_growth(unsigned long bytes);

// Forks; the child points its standard output at `out`, runs `body` and _exits with its result,
// without flushing stdio, so only what `body` flushed itself is seen. Every test that forks goes
// through here.
running_child start_child(const child_output& out, const std::function<int()>& body);

// Reads what the child wrote and waits for it; a child that writes more to standard error than a
// pipe holds would stall this, which suits the few lines these tests expect.
child_result finish_child(running_child& child);

// start_child and finish_child in one.
child_result run_in_child(const child_output& out, const std::function<int()>& body);

#endif
