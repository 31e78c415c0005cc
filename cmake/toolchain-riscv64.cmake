# Debian's riscv64 cross compiler, for 64-bit RISC-V boards:
#   cmake --workflow --preset riscv64
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(IOT_LLM_SIM_CROSS_TRIPLET riscv64-linux-gnu)
set(IOT_LLM_SIM_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
