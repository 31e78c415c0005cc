// The routine's report lines as the tests expect them, for a count given as its decimal text.
#ifndef IOT_LLM_SIM_TESTS_REPORT_TEXT_HPP
#define IOT_LLM_SIM_TESTS_REPORT_TEXT_HPP

#include <string>

inline std::string started(const char* count)
{
    return std::string{"Starting LLM inference simulation for "} + count + " tokens...\n";
}

inline std::string completed(const char* count, const char* bytes)
{
    return std::string{"LLM inference completed for "} + count + " tokens using " + bytes +
           " bytes\n";
}

#endif
