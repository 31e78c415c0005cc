// Report lines on file descriptor 1: whole, in order, and never after one was lost.
#ifndef IOT_LLM_SIM_REPORT_LINE_HPP
#define IOT_LLM_SIM_REPORT_LINE_HPP

#include <string_view>

namespace iot_llm_sim {

// Writes `line`, its line feed included, straight to file descriptor 1: in one write where the
// kernel takes it whole, the rest right after where it takes a part. A full non-blocking
// descriptor is waited for and an interrupted write retried. False if the line did not get out
// whole; the caller then writes no further line, so the report is never holed.
bool write_report_line(std::string_view line);

}  // namespace iot_llm_sim

#endif
