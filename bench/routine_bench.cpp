// The routine in-process, for small and full counts. The allocator reuses memory between calls
// here, so this is not a whole run's cost: bench/whole_run/ measures that.
#include "iot_llm_sim.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Sends the routine's report lines to /dev/null while it is timed, and gives the benchmark's own
// report its standard output back afterwards.
class quiet_stdout {
public:
    quiet_stdout() : saved_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ < 0 || null < 0) {
            std::perror("routine_bench: the routine's lines stay on standard output");
        } else {
            ::dup2(null, STDOUT_FILENO);
        }
        if (null >= 0) {
            ::close(null);
        }
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;
    quiet_stdout(quiet_stdout&&) = delete;
    quiet_stdout& operator=(quiet_stdout&&) = delete;

private:
    int saved_;
};

void routine(benchmark::State& state)
{
    const auto count = static_cast<std::int32_t>(state.range(0));
    const quiet_stdout quiet;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's idiom
        if (!simulate_llm_inference(count)) {
            state.SkipWithError("the buffer was refused");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1024);
}

BENCHMARK(routine)->Arg(1)->Arg(256)->Arg(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
