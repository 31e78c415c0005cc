// The command line: the options, the rounds, the output directory and the programs, each
// program named as its results name it.
#pragma once

#include "spawn.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace whole_run {

struct options {
    long warm_rounds = 0;
    long cold_rounds = 0;
    std::string out_dir;
    std::vector<program> programs;  // the baseline first, the floor second
    char* first_touch = nullptr;
    std::vector<std::string> regimes;  // only these, where not empty
    std::optional<std::uint64_t> seed;
};

// What to run, or, having printed the help on stdout or the fault on stderr, the exit status.
struct parsed_options {
    std::optional<options> run;
    int status = 0;
};

parsed_options parse_options(int argc, char** argv);

// The last part of `path`, after its last slash.
std::string base_name(const char* path);

}  // namespace whole_run
