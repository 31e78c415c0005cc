// The command line: the options, the rounds, the output directory and the programs, each
// program named as its results name it.
#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace whole_run {
namespace {

constexpr const char* usage =
    "usage: whole_run [--regimes LIST] [--seed N] WARM_ROUNDS COLD_ROUNDS OUT_DIR BASELINE FLOOR "
    "FIRST_TOUCH PROGRAM...\n";

constexpr const char* help =
    "Times whole runs of each PROGRAM beside BASELINE (the straightforward workload) and FLOOR\n"
    "(a program that only starts and prints), pinned to the first CPU of this process's set, in\n"
    "shuffled rounds: WARM_ROUNDS of each back-to-back regime (warm, alternating, shared-cpu,\n"
    "saturated-memory) and COLD_ROUNDS of each cold one (cold-1s, cold-2.2s, cold-5s; 0 leaves\n"
    "them out). FIRST_TOUCH runs twice a round, every huge page kept and none, as the survey\n"
    "of each huge page's first touch, and is timed beside the programs.\n"
    "Prints Markdown tables; writes whole_run.csv, whole_run_summary.csv and first_touch.csv\n"
    "under OUT_DIR.\n"
    "\n"
    "  --regimes LIST  only the regimes LIST names, as warm,cold-2.2s\n"
    "  --seed N        shuffle with seed N (the output gives the seed either way)\n"
    "  --help          print this and exit\n";

// A count from the command line; -1 if it is not a number of 0 or more.
long count_arg(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 ? value : -1;
}

std::optional<std::uint64_t> seed_arg(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull takes "-1" for the largest value.
    if (end == text || *end != '\0' || errno != 0 || *text == '-') {
        return std::nullopt;
    }
    return std::uint64_t{value};
}

std::vector<std::string> split_list(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (comma > 0) {
            names.emplace_back(list.substr(0, comma));
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return names;
}

parsed_options fault(const char* what, const char* value)
{
    std::fprintf(stderr, "whole_run: %s%s\n%s", what, value, usage);
    return {std::nullopt, 2};
}

}  // namespace

std::string base_name(const char* path)
{
    const std::string p{path};
    return p.substr(p.rfind('/') + 1);
}

parsed_options parse_options(int argc, char** argv)
{
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    options o;
    std::size_t at = 1;
    for (; at < args.size() && std::string_view{args[at]}.starts_with("-") &&
           std::string_view{args[at]} != "-";
         ++at) {
        const std::string_view arg = args[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            return {std::nullopt, 0};
        }
        const bool regimes = arg == "--regimes";
        if (!regimes && arg != "--seed") {
            return fault("unknown option ", args[at]);
        }
        if (at + 1 == args.size()) {
            return fault("no value for ", args[at]);
        }
        const char* value = args[++at];
        if (regimes) {
            o.regimes = split_list(value);
            if (o.regimes.empty()) {
                return fault("--regimes names no regime: ", value);
            }
        } else {
            o.seed = seed_arg(value);
            if (!o.seed) {
                return fault("--seed takes a number of 0 or more, not ", value);
            }
        }
    }
    const std::span<char*> rest = args.subspan(at);
    if (rest.size() < 7) {
        return fault("too few arguments", "");
    }
    o.warm_rounds = count_arg(rest[0]);
    o.cold_rounds = count_arg(rest[1]);
    o.out_dir = rest[2];
    o.first_touch = rest[5];
    if (o.warm_rounds < 1 || o.cold_rounds < 0) {
        return fault("WARM_ROUNDS must be 1 or more, COLD_ROUNDS 0 or more", "");
    }
    for (std::size_t i = 3; i < rest.size(); ++i) {
        if (i == 5) {
            continue;
        }
        // Two builds of one name are told apart by their place in the list, in a name that
        // stays one word for the picture's script.
        std::string name = base_name(rest[i]);
        const auto same =
            std::count_if(rest.begin() + 3, rest.begin() + static_cast<long>(i),
                          [&name](const char* earlier) { return base_name(earlier) == name; });
        if (same > 0) {
            name += '_';
            name += std::to_string(same + 1);
        }
        o.programs.push_back({rest[i], {}, name});
    }
    return {std::move(o), 0};
}

}  // namespace whole_run
