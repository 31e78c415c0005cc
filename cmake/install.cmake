# Install rules, the CMake package for the workload library, the manual page and the packages.
include(CMakePackageConfigHelpers)

set(IOT_LLM_SIM_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/iot_llm_sim
    CACHE STRING "Where the CMake package files are installed, under the prefix")
set(IOT_LLM_SIM_MAINTAINER "iot_llm_sim maintainers <maintainers@iot-llm-sim.invalid>"
    CACHE STRING "Maintainer named in the packages")

install(TARGETS iot_llm_sim RUNTIME COMPONENT runtime)
install(TARGETS iot_llm_sim_workload EXPORT iot_llm_sim_targets
    ARCHIVE COMPONENT development
    FILE_SET HEADERS COMPONENT development)
install(EXPORT iot_llm_sim_targets
    NAMESPACE iot_llm_sim::
    FILE iot_llm_simTargets.cmake
    DESTINATION ${IOT_LLM_SIM_CMAKEDIR}
    COMPONENT development)

configure_package_config_file(cmake/iot_llm_simConfig.cmake.in
    ${PROJECT_BINARY_DIR}/iot_llm_simConfig.cmake
    INSTALL_DESTINATION ${IOT_LLM_SIM_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/iot_llm_simConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/iot_llm_simConfig.cmake
    ${PROJECT_BINARY_DIR}/iot_llm_simConfigVersion.cmake
    DESTINATION ${IOT_LLM_SIM_CMAKEDIR}
    COMPONENT development)

# Manual pages ship compressed, as Debian's do; -n keeps the build reproducible.
configure_file(man/iot_llm_sim.1.in ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1 @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz
    COMMAND ${GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(manual ALL DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)

if(NOT PROJECT_IS_TOP_LEVEL)
    return()
endif()

# cpack in the build tree: iot-llm-sim (the program and its manual) and iot-llm-sim-dev (the
# library, its header and CMake package) as .deb, and the whole tree as one .tar.gz.
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME iot_llm_sim)
set(CPACK_PACKAGE_VENDOR "iot_llm_sim")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${IOT_LLM_SIM_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Debian names allow no underscores.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME iot-llm-sim)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME iot-llm-sim-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION [[
One run allocates a 24,576,000-byte buffer, writes every byte of it and
reports. The executable is static and needs no shared library.]])
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION [[
The workload routine simulate_llm_inference as a static C++ library, with its
header and the CMake package iot_llm_sim (target iot_llm_sim::workload).]])
include(CPack)
