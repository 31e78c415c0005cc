// Names each case of a table-driven test after its `name` field, so a failure says which row.
#ifndef IOT_LLM_SIM_TESTS_CASE_NAME_HPP
#define IOT_LLM_SIM_TESTS_CASE_NAME_HPP

#include <gtest/gtest.h>
#include <string>

struct case_name {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

#endif
