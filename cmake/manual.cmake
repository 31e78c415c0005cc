# The page names the directory of README and docs/, its hyphens as roff's minus signs so that a
# copied path is the path. The build tree's page names the configured one; the installed page is
# made again at install time, for the prefix given then (cmake --install --prefix).
string(REPLACE "-" "\\-" IOT_LLM_SIM_MAN_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
configure_file(man/iot_llm_sim.1.in ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1 @ONLY)
set(IOT_LLM_SIM_MAN_DOCDIR "@IOT_LLM_SIM_MAN_DOCDIR@")
configure_file(man/iot_llm_sim.1.in ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.install @ONLY)
# Manual pages ship compressed, as Debian's do; -n keeps the build reproducible.
find_program(IOT_LLM_SIM_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz
    COMMAND ${IOT_LLM_SIM_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(iot_llm_sim_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz)
