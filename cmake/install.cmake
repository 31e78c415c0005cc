# Install rules: the program, its manual page and documents, and the workload library with its
# CMake package and pkg-config file. The Debian packages are made from these by debian/.
include(CMakePackageConfigHelpers)

set(IOT_LLM_SIM_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/iot_llm_sim
    CACHE STRING "Where the CMake package files are installed, under the prefix")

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

# The page names where the documents are installed, so it is made for the prefix of the install.
install(CODE "
    set(iot_llm_sim_man_template [[${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.install]])
    set(iot_llm_sim_man_page [[${PROJECT_BINARY_DIR}/man/installed/iot_llm_sim.1]])
    set(iot_llm_sim_docdir [[${CMAKE_INSTALL_DOCDIR}]])
    set(iot_llm_sim_gzip [[${IOT_LLM_SIM_GZIP}]])"
    COMPONENT runtime)
install(SCRIPT cmake/install-manual.cmake COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/man/installed/iot_llm_sim.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT runtime)
# README, HACKING and docs/ side by side, as in the source tree, so that their links between them
# hold and the manual can point to them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/HACKING.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# pkg-config, for callers built without CMake. Relative to its own place, like the CMake package,
# so that an install moved to another prefix still finds its header and library; or naming the
# prefix, as a distribution's package does, whose directories pkg-config then leaves out of the
# flags as the system's.
option(IOT_LLM_SIM_PKGCONFIG_RELOCATABLE
    "The pkg-config file finds the header and library from where it lies, not from the prefix" ON)
set(IOT_LLM_SIM_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where the pkg-config file is installed, under the prefix")
if(NOT IOT_LLM_SIM_PKGCONFIG_RELOCATABLE OR IS_ABSOLUTE "${IOT_LLM_SIM_PKGCONFIGDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
    foreach(dir IN ITEMS includedir libdir)
        string(TOUPPER ${dir} name)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${name}}")
            set(pc_${dir} "${CMAKE_INSTALL_${name}}")
        else()
            set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${name}}")
        endif()
    endforeach()
else()
    file(RELATIVE_PATH pc_to_prefix "/${IOT_LLM_SIM_PKGCONFIGDIR}" "/")
    string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
    set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
    set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
    set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(cmake/iot_llm_sim.pc.in ${PROJECT_BINARY_DIR}/iot_llm_sim.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/iot_llm_sim.pc
    DESTINATION ${IOT_LLM_SIM_PKGCONFIGDIR}
    COMPONENT development)
