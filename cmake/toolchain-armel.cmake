# Debian's armel cross compiler, for 32-bit Arm boards without ARMv7 (ARMv5TE code, soft-float
# calls: a Raspberry Pi Zero or Pi 1, whose ARM1176 is ARMv6); its tests run on an emulated ARM1176:
#   cmake --workflow --preset armel
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IOT_LLM_SIM_CROSS_TRIPLET arm-linux-gnueabi)
set(IOT_LLM_SIM_CROSS_QEMU qemu-arm)
set(IOT_LLM_SIM_CROSS_QEMU_OPTIONS -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
