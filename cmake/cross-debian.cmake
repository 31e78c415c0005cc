# What every cross build shares: Debian's cross compiler for IOT_LLM_SIM_CROSS_TRIPLET, GoogleTest
# from that architecture's multiarch directory, and qemu-user to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${IOT_LLM_SIM_CROSS_TRIPLET}-g++)
# Debian's multiarch directory, so that find_package looks in /usr/lib/<triplet> and never takes
# the build machine's own libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${IOT_LLM_SIM_CROSS_TRIPLET})

# Called through CMAKE_CROSSCOMPILING_EMULATOR rather than binfmt_misc, which a machine may not
# have mounted, with the processor that IOT_LLM_SIM_CROSS_QEMU_OPTIONS names, if any. -L finds the target's dynamic loader for the test runners, which are not static.
# A tree whose tests run on the board's own kernel (IOT_LLM_SIM_BOARD_KERNEL) runs them natively.
find_program(IOT_LLM_SIM_QEMU ${IOT_LLM_SIM_CROSS_QEMU})
if(IOT_LLM_SIM_BOARD_KERNEL)
    unset(CMAKE_CROSSCOMPILING_EMULATOR)
elseif(IOT_LLM_SIM_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${IOT_LLM_SIM_QEMU} ${IOT_LLM_SIM_CROSS_QEMU_OPTIONS}
        -L /usr/${IOT_LLM_SIM_CROSS_TRIPLET})
else()
    message(WARNING "${IOT_LLM_SIM_CROSS_QEMU} was not found, so the tests cannot run here: "
        "run tools/install-packages cross")
endif()
