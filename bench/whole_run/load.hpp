// The load a regime runs under: a spinning process on the runs' CPU, or a memset loop on each
// other CPU, each one pinned, stopped and reaped when the regime ends.
#pragma once

#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

namespace whole_run {

enum class load_kind : std::uint8_t { none, spin, memset_loop };

class load {
public:
    // One process of `kind` on each of `cpus`, each ending itself after `limit_s` whatever
    // happens here, and killed with this process.
    load(load_kind kind, std::span<const int> cpus, unsigned limit_s);
    load(const load&) = delete;
    load& operator=(const load&) = delete;
    load(load&&) = delete;
    load& operator=(load&&) = delete;
    ~load();

    // Whether every load process still runs: one that ended early left runs unloaded.
    [[nodiscard]] bool all_running() const;

private:
    std::vector<pid_t> pids_;
};

}  // namespace whole_run
