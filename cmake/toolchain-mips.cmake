# Debian's big-endian mips cross compiler, for big-endian 32-bit MIPS routers (MIPS32R2 code: a
# Qualcomm Atheros ath79's 24Kc or 74Kc); Debian has had no such port since 10, so its
# GoogleTest is built from Debian's googletest sources:
#   cmake --workflow --preset mips
set(CMAKE_SYSTEM_PROCESSOR mips)
set(IOT_LLM_SIM_CROSS_TRIPLET mips-linux-gnu)
set(IOT_LLM_SIM_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
