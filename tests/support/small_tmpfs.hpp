// A tmpfs of one page, mounted for one test, so that a file on it fills up where the test says.
#ifndef IOT_LLM_SIM_TESTS_SMALL_TMPFS_HPP
#define IOT_LLM_SIM_TESTS_SMALL_TMPFS_HPP

#include <cstddef>
#include <string>

// Mounted while it lives; where it could not be mounted, it says why.
class small_tmpfs {
public:
    small_tmpfs();
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;
    small_tmpfs(small_tmpfs&&) = delete;
    small_tmpfs& operator=(small_tmpfs&&) = delete;
    ~small_tmpfs();

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    // The bytes the file system holds in all; a few pages, so they fit a 32-bit size_t too, where
    // the block count has 64 bits.
    std::size_t room() const;

private:
    std::string dir_ = "/tmp/iot_llm_sim_full_XXXXXX";
    std::string why_not_;
    bool mounted_ = false;
};

#endif
