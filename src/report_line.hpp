// Report lines on file descriptor 1: whole, in order, and never after one was lost.
#ifndef IOT_LLM_SIM_REPORT_LINE_HPP
#define IOT_LLM_SIM_REPORT_LINE_HPP

#include <array>
#include <csignal>
#include <string_view>

namespace iot_llm_sim {

// Writes report lines while it lives, with SIGPIPE and SIGXFSZ held in the calling thread: a
// write that meets a reader gone or a file size limit fails instead of ending the process. On its
// end it takes back the one of each that its own failed writes raised, unless the thread already
// had one pending, and gives the thread its mask back; any other, pending before or sent from
// outside meanwhile, reaches the caller then, as it would without the writer. One per call.
class report_writer {
public:
    report_writer();
    report_writer(const report_writer&) = delete;
    report_writer& operator=(const report_writer&) = delete;
    report_writer(report_writer&&) = delete;
    report_writer& operator=(report_writer&&) = delete;
    ~report_writer();

    // Writes `line`, its line feed included, straight to file descriptor 1: in one write where
    // the kernel takes it whole, the rest right after where it takes a part. A full non-blocking
    // descriptor is waited for, with the caller's signal mask, and an interrupted write retried.
    // False if the line did not get out whole; the caller then writes no further line, so the
    // report is never holed. A part that got out to the end of a regular file is cut off again,
    // so that the file holds whole lines. The process's writers take turns by line.
    bool write_line(std::string_view line);

    // Lets out what the caller left in stdout's buffer through stdio (fflush), on a descriptor
    // made blocking for it where it was not, so that a slow reader gets it whole; stdio's own
    // rules hold for the rest (glibc drops the buffer at a failed or interrupted write). False if
    // any of it was lost, now or before (stdout's error indicator).
    bool flush_caller_output();

private:
    sigset_t saved_mask_{};
    bool held_ = false;
    std::array<bool, 2> pending_before_{};  // at this thread, by write_signals' order
    std::array<bool, 2> raised_{};          // by a failed write of this writer's
};

}  // namespace iot_llm_sim

#endif
