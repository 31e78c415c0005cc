# Debian's s390x cross compiler: no board, but the one big-endian Debian release architecture
# with a kernel that qemu-system boots, so that the tests run big-endian under a kernel of their
# own (the s390x-kernel preset):
#   cmake --workflow --preset s390x
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(IOT_LLM_SIM_CROSS_TRIPLET s390x-linux-gnu)
set(IOT_LLM_SIM_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
