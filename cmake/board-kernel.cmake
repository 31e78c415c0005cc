# The GoogleTest runners and the program, run under a board's own Linux kernel in qemu-system
# rather than under qemu-user: `cmake --workflow --preset BOARD-kernel` (see README). The
# board-kernel target builds them, then tools/board-kernel/run-suite boots the kernel with them.
# The boards are the kernel rows of tools/boards.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/boards board_rows REGEX "^kernel[ \t]")
set(boards)
foreach(row IN LISTS board_rows)
    string(REGEX REPLACE "^kernel[ \t]+([^ \t]+).*" "\\1" board "${row}")
    list(APPEND boards ${board})
endforeach()
list(REMOVE_DUPLICATES boards)
set(IOT_LLM_SIM_BOARD_KERNEL "" CACHE STRING "The board whose kernel runs the tests: a kernel row \
of tools/boards")
set_property(CACHE IOT_LLM_SIM_BOARD_KERNEL PROPERTY STRINGS ${boards})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/boards)
if(NOT IOT_LLM_SIM_BOARD_KERNEL IN_LIST boards)
    list(JOIN boards ", " names)
    message(FATAL_ERROR "IOT_LLM_SIM_BOARD_KERNEL is ${IOT_LLM_SIM_BOARD_KERNEL}, which tools/boards "
        "does not list; its boards: ${names}")
endif()

# Every GoogleTest runner of tests/, found by what it links, so that a new one runs there too.
get_property(test_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
set(runners)
foreach(target IN LISTS test_targets)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(libraries AND "GTest::gtest_main" IN_LIST libraries)
        list(APPEND runners ${target})
    endif()
endforeach()
# The programs that the runners start, which they name by their paths in this tree.
set(programs)
foreach(runner IN LISTS runners)
    get_target_property(started ${runner} MANUALLY_ADDED_DEPENDENCIES)
    if(started)
        list(APPEND programs ${started})
    endif()
endforeach()
list(REMOVE_DUPLICATES programs)

set(runner_files)
foreach(target IN LISTS runners)
    list(APPEND runner_files $<TARGET_FILE:${target}>)
endforeach()
set(program_files)
foreach(target IN LISTS programs)
    list(APPEND program_files $<TARGET_FILE:${target}>)
endforeach()

add_custom_target(board-kernel
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/board-kernel/run-suite ${IOT_LLM_SIM_BOARD_KERNEL}
        ${PROJECT_BINARY_DIR}/board-kernel ${PROJECT_BINARY_DIR}/tests
        --report $<TARGET_FILE:iot_llm_sim> --runners ${runner_files} --programs ${program_files}
    COMMENT "Running the tests under the ${IOT_LLM_SIM_BOARD_KERNEL} board's kernel in qemu-system"
    USES_TERMINAL
    VERBATIM)
add_dependencies(board-kernel iot_llm_sim ${runners} ${programs})
