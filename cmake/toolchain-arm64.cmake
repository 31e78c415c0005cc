# Debian's arm64 cross compiler, for 64-bit Arm boards (a Raspberry Pi 3 or later on a 64-bit
# system):
#   cmake --workflow --preset arm64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IOT_LLM_SIM_CROSS_TRIPLET aarch64-linux-gnu)
set(IOT_LLM_SIM_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
