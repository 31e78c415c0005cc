# Static checks as build targets, each one command:
#   cmake --build --preset release --target format-check   (or format, to rewrite the files)
#   cmake --build --preset release --target tidy
#   cmake --build --preset release --target cppcheck
file(GLOB check_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.hpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
    ${PROJECT_SOURCE_DIR}/bench/*.cpp)
set(cpp_sources ${check_sources})
list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")

find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(CLANG_FORMAT)
    add_custom_target(format-check
        COMMAND ${CLANG_FORMAT} --dry-run --Werror ${check_sources}
        COMMENT "Checking the layout of the sources against .clang-format" VERBATIM)
    add_custom_target(format
        COMMAND ${CLANG_FORMAT} -i ${check_sources}
        COMMENT "Laying out the sources as .clang-format says" VERBATIM)
endif()

find_program(CLANG_TIDY NAMES clang-tidy clang-tidy-14)
if(CLANG_TIDY)
    # It reads the compile commands that configuring wrote (CMAKE_EXPORT_COMPILE_COMMANDS).
    add_custom_target(tidy
        COMMAND ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet ${cpp_sources}
        COMMENT "Running clang-tidy with .clang-tidy" VERBATIM)
endif()

find_program(CPPCHECK cppcheck)
if(CPPCHECK)
    add_custom_target(cppcheck
        COMMAND ${CPPCHECK} --enable=warning,style,performance,portability --std=c++20
            --library=googletest --library=posix --error-exitcode=1 --inline-suppr --quiet
            # Test tables are read through GetParam(), which cppcheck cannot follow.
            --suppress=unusedStructMember:${PROJECT_SOURCE_DIR}/tests/*
            --suppress=missingIncludeSystem
            -I ${PROJECT_SOURCE_DIR}/src -I ${PROJECT_SOURCE_DIR}/tests ${cpp_sources}
        COMMENT "Running cppcheck" VERBATIM)
endif()
