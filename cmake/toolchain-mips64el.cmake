# Debian's mips64el cross compiler, for little-endian 64-bit MIPS boards (MIPS64R2 code, the n64
# ABI: a Cavium Octeon or a Loongson 3):
#   cmake --workflow --preset mips64el
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(IOT_LLM_SIM_CROSS_TRIPLET mips64el-linux-gnuabi64)
set(IOT_LLM_SIM_CROSS_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
