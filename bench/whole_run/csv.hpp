// The CSV files under OUT_DIR: every timed run, each program's box of runs per regime (the
// picture's source) and every surveyed page.
#pragma once

#include "schedule.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace whole_run {

struct csv_file {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;
    std::string path;
};

struct outputs {
    csv_file runs;     // whole_run.csv
    csv_file summary;  // whole_run_summary.csv
    csv_file pages;    // first_touch.csv
};

// The three, each with its header; none, said on stderr, if one cannot be written.
std::optional<outputs> open_outputs(const std::string& dir);

// Whether everything written reached the files; says on stderr which did not.
bool flush_outputs(const outputs& out);

void write_regime(const outputs& out, const regime& r, const bench_setup& setup,
                  const regime_result& result);

}  // namespace whole_run
