// Report lines on file descriptor 1: whole, in order, and never after one was lost.
#ifndef IOT_LLM_SIM_REPORT_LINE_HPP
#define IOT_LLM_SIM_REPORT_LINE_HPP

#include <string_view>

namespace iot_llm_sim {

// Writes `line`, its line feed included, straight to file descriptor 1: in one write where the
// kernel takes it whole, the rest right after where it takes a part. A full non-blocking
// descriptor is waited for and an interrupted write retried. False if the line did not get out
// whole; the caller then writes no further line, so the report is never holed. A part that got
// out to the end of a regular file is cut off again, so that the file holds whole lines. A SIGPIPE
// or SIGXFSZ that the write raises is kept from the process: the write fails instead.
bool write_report_line(std::string_view line);

// Lets out what the caller left in stdout's buffer as write_report_line lets out a line (with
// glibc; elsewhere through fflush, waiting inside it for a slow reader). False if any of it was
// lost, now or before.
bool flush_caller_output();

}  // namespace iot_llm_sim

#endif
