// The CSV files under OUT_DIR: every timed run, each program's box of runs per regime (the
// picture's source) and every surveyed page.
#include "csv.hpp"

#include "statistics.hpp"
#include "summary.hpp"

#include <cerrno>
#include <cstring>

namespace whole_run {
namespace {

csv_file open_csv(const std::string& dir, const char* name, const char* header)
{
    std::string path = dir + "/" + name;
    // NOLINTNEXTLINE(clang-analyzer-unix.Stream): its owner, the unique_ptr, closes it
    csv_file csv{{std::fopen(path.c_str(), "w"), &std::fclose}, path};
    if (!csv.file) {
        std::fprintf(stderr, "whole_run: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
    } else {
        std::fprintf(csv.file.get(), "%s\n", header);
    }
    return csv;
}

void write_box(std::FILE* csv, const std::string& regime, const std::string& name,
               const char* measure, const std::vector<double>& sorted, double steal_share)
{
    const box b = box_of(sorted);
    std::fprintf(csv, "%s,%s,%s,%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", regime.c_str(), name.c_str(),
                 measure, sorted.size(), b.low_whisker, b.p25, b.median, b.p75, b.high_whisker,
                 steal_share);
}

void write_pages(std::FILE* csv, const std::string& regime, const char* mode,
                 const std::vector<first_touch::line>& runs)
{
    for (std::size_t n = 0; n < runs.size(); ++n) {
        for (std::size_t page = 0; page < runs[n].pages.size(); ++page) {
            const first_touch::page_touch& t = runs[n].pages[page];
            std::fprintf(csv, "%s,%s,%zu,%zu,%lld,%lld,%.4f,%d\n", regime.c_str(), mode, n, page,
                         t.fault_ns, t.fill_ns, fault_over_fill(t),
                         first_touch::slow(t, runs[n]) ? 1 : 0);
        }
    }
}

}  // namespace

std::optional<outputs> open_outputs(const std::string& dir)
{
    outputs o{
        open_csv(dir, "whole_run.csv",
                 "regime,program,run,wall_ms,cpu_ms,steal_ms,peak_rss_kib,minor_faults,"
                 "on_small_pages"),
        open_csv(dir, "whole_run_summary.csv",
                 "regime,program,measure,n,low_whisker,p25,median,p75,high_whisker,steal_share"),
        open_csv(dir, "first_touch.csv", "regime,mode,run,page,fault_ns,fill_ns,ratio,slow"),
    };
    if (!o.runs.file || !o.summary.file || !o.pages.file) {
        return std::nullopt;
    }
    return o;
}

bool flush_outputs(const outputs& out)
{
    bool all = true;
    for (const csv_file* csv : {&out.runs, &out.summary, &out.pages}) {
        if (std::fflush(csv->file.get()) != 0 || std::ferror(csv->file.get()) != 0) {
            std::fprintf(stderr, "whole_run: cannot write %s\n", csv->path.c_str());
            all = false;
        }
    }
    return all;
}

void write_regime(const outputs& out, const regime& r, const bench_setup& setup,
                  const regime_result& result)
{
    const std::vector<const program*> timed = timed_programs(setup);
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const std::string& name = timed[i]->name;
        for (std::size_t n = 0; n < result.runs[i].size(); ++n) {
            const sample& s = result.runs[i][n];
            std::fprintf(out.runs.file.get(), "%s,%s,%zu,%.4f,%.4f,%.1f,%ld,%ld,%d\n",
                         r.name.c_str(), name.c_str(), n, s.wall_ms, s.cpu_ms, s.steal_ms,
                         s.maxrss_kib, s.minor_faults, on_small_pages(s) ? 1 : 0);
        }
        const summary s = summarize(result.runs[i]);
        write_box(out.summary.file.get(), r.name, name, "cpu", s.cpu_ms, s.steal_share);
        write_box(out.summary.file.get(), r.name, name, "wall", s.wall_ms, s.steal_share);
    }
    write_pages(out.pages.file.get(), r.name, "huge", result.survey.huge);
    write_pages(out.pages.file.get(), r.name, "small", result.survey.small);
}

}  // namespace whole_run
