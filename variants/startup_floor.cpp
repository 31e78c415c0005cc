// The cost of starting a static program and printing a line: no run can be cheaper.
#include <cstdio>

int main()
{
    std::puts("IoT LLM Simulation Starting...");
    return 0;
}
