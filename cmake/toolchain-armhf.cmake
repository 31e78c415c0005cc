# Debian's armhf cross compiler, for 32-bit Arm boards with hardware floating point (ARMv7 or
# later: a Raspberry Pi 2 or later on a 32-bit system):
#   cmake --workflow --preset armhf
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IOT_LLM_SIM_CROSS_TRIPLET arm-linux-gnueabihf)
set(IOT_LLM_SIM_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
