# Debian's mipsel cross compiler, for little-endian 32-bit MIPS routers and gateways (MIPS32R2
# code: a MediaTek MT7621's 1004Kc, whose kernel emulates the floating point it lacks):
#   cmake --workflow --preset mipsel
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(IOT_LLM_SIM_CROSS_TRIPLET mipsel-linux-gnu)
set(IOT_LLM_SIM_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
