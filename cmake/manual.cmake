# The manual points to README and docs/ where they are installed, the path's hyphens as roff's
# minus signs, so that a copied path is the path.
string(REPLACE "-" "\\-" IOT_LLM_SIM_MAN_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
configure_file(man/iot_llm_sim.1.in ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1 @ONLY)
# Manual pages ship compressed, as Debian's do; -n keeps the build reproducible.
find_program(IOT_LLM_SIM_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz
    COMMAND ${IOT_LLM_SIM_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(iot_llm_sim_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz)
