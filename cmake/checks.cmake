# Static checks as build targets, in every build tree; each fails with the package to install
# when its tool is missing:
#   cmake --build BUILD_DIR --target format-check   (or format, to rewrite the files)
#   cmake --build BUILD_DIR --target tidy
#   cmake --build BUILD_DIR --target cppcheck
#   cmake --build BUILD_DIR --target shellcheck   (every shell script git tracks)

# The C++ files this build compiles, from the targets themselves: a lint must not be handed a
# file that is not in the compile commands.
function(iot_llm_sim_compiled_sources out)
    set(found)
    set(dirs ${PROJECT_SOURCE_DIR})
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            foreach(source IN LISTS sources)
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
                # Not GoogleTest's, where a build compiles it from Debian's sources.
                cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} ours)
                if(source MATCHES "\\.cpp$" AND ours)
                    list(APPEND found ${source})
                endif()
            endforeach()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# A check that cannot run here: its target says why, and fails.
function(iot_llm_sim_unavailable_check target why)
    add_custom_target(${target}
        COMMAND ${CMAKE_COMMAND} -E echo "${target}: ${why}"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endfunction()

function(iot_llm_sim_missing_tool target tool package)
    iot_llm_sim_unavailable_check(${target}
        "${tool} was not found; install the Debian package ${package} and configure again")
endfunction()

iot_llm_sim_compiled_sources(compiled_sources)
# Layout covers every source and header in the tree, compiled here or not.
file(GLOB layout_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.hpp
    ${PROJECT_SOURCE_DIR}/include/*.hpp
    ${PROJECT_SOURCE_DIR}/tests/*/*.cpp ${PROJECT_SOURCE_DIR}/tests/*/*.hpp
    ${PROJECT_SOURCE_DIR}/tests/*/*/*.cpp
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.hpp
    ${PROJECT_SOURCE_DIR}/bench/*/*.cpp ${PROJECT_SOURCE_DIR}/bench/*/*.hpp
    ${PROJECT_SOURCE_DIR}/variants/*.cpp)

find_program(IOT_LLM_SIM_CLANG_FORMAT NAMES clang-format clang-format-14)
if(IOT_LLM_SIM_CLANG_FORMAT)
    add_custom_target(format-check
        COMMAND ${IOT_LLM_SIM_CLANG_FORMAT} --dry-run --Werror ${layout_sources}
        COMMENT "Checking the layout of the sources against .clang-format" VERBATIM)
    add_custom_target(format
        COMMAND ${IOT_LLM_SIM_CLANG_FORMAT} -i ${layout_sources}
        COMMENT "Laying out the sources as .clang-format says" VERBATIM)
else()
    iot_llm_sim_missing_tool(format-check clang-format clang-format)
    iot_llm_sim_missing_tool(format clang-format clang-format)
endif()

find_program(IOT_LLM_SIM_CLANG_TIDY NAMES clang-tidy clang-tidy-14)
if(IOT_LLM_SIM_CLANG_TIDY AND CMAKE_EXPORT_COMPILE_COMMANDS)
    # One process per file, so that the build tool runs as many side by side as it runs jobs.
    set(tidy_runs)
    foreach(source IN LISTS compiled_sources)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
        # A name for the run, never a file, so it runs every time.
        set(run ${PROJECT_BINARY_DIR}/tidy/${name})
        set_source_files_properties(${run} PROPERTIES SYMBOLIC TRUE)
        # Without carets clang does not count the system headers' suppressed warnings aloud, so a
        # clean run prints nothing; clang-tidy still shows the line of each finding.
        add_custom_command(OUTPUT ${run}
            COMMAND ${IOT_LLM_SIM_CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet
                --extra-arg=-fno-caret-diagnostics ${source}
            COMMENT "clang-tidy ${name}" VERBATIM)
        list(APPEND tidy_runs ${run})
    endforeach()
    add_custom_target(tidy DEPENDS ${tidy_runs})
elseif(IOT_LLM_SIM_CLANG_TIDY)
    iot_llm_sim_unavailable_check(tidy
        "reads compile_commands.json; configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
else()
    iot_llm_sim_missing_tool(tidy clang-tidy clang-tidy)
endif()

find_program(IOT_LLM_SIM_CPPCHECK cppcheck)
# cppcheck reads the compile commands too, so that it sees each file with the compiler's defines
# and include paths, and only the files the build compiles.
if(IOT_LLM_SIM_CPPCHECK AND CMAKE_EXPORT_COMPILE_COMMANDS)
    add_custom_target(cppcheck
        COMMAND ${IOT_LLM_SIM_CPPCHECK} --project=${PROJECT_BINARY_DIR}/compile_commands.json
            --enable=warning,style,performance,portability
            --library=googletest --library=posix --error-exitcode=1 --inline-suppr --quiet
            # Test tables are read through GetParam(), which cppcheck cannot follow.
            --suppress=unusedStructMember:${PROJECT_SOURCE_DIR}/tests/*
            --suppress=unusedStructMember:${PROJECT_SOURCE_DIR}/bench/tests/*
            --suppress=missingIncludeSystem
            # Newer cppcheck notes that it bounds its branch analysis; 2.10 has no option to lift it.
            --suppress=normalCheckLevelMaxBranches
        COMMENT "Running cppcheck" VERBATIM)
elseif(IOT_LLM_SIM_CPPCHECK)
    iot_llm_sim_unavailable_check(cppcheck
        "reads compile_commands.json; configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
else()
    iot_llm_sim_missing_tool(cppcheck cppcheck cppcheck)
endif()

find_program(IOT_LLM_SIM_SHELLCHECK shellcheck)
if(IOT_LLM_SIM_SHELLCHECK)
    add_custom_target(shellcheck
        COMMAND sh ${PROJECT_SOURCE_DIR}/tools/shellcheck-tracked ${PROJECT_SOURCE_DIR}
        COMMENT "Running shellcheck on the shell scripts" VERBATIM)
else()
    iot_llm_sim_missing_tool(shellcheck shellcheck shellcheck)
endif()
