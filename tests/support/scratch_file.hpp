// A temporary file that a test's child writes by name, and what it holds afterwards.
#ifndef IOT_LLM_SIM_TESTS_SCRATCH_FILE_HPP
#define IOT_LLM_SIM_TESTS_SCRATCH_FILE_HPP

#include <string>

// A new empty file's name, removed with it.
struct scratch_path {
    std::string path = "/tmp/iot_llm_sim_scratch_XXXXXX";
    scratch_path();
    scratch_path(const scratch_path&) = delete;
    scratch_path& operator=(const scratch_path&) = delete;
    scratch_path(scratch_path&&) = delete;
    scratch_path& operator=(scratch_path&&) = delete;
    ~scratch_path();
};

// All that the file at `path` holds; empty where it cannot be opened.
std::string read_file(const std::string& path);

#endif
