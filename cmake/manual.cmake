# Manual pages ship compressed, as Debian's do; -n keeps the build reproducible.
configure_file(man/iot_llm_sim.1.in ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1 @ONLY)
find_program(IOT_LLM_SIM_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz
    COMMAND ${IOT_LLM_SIM_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(iot_llm_sim_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/man/iot_llm_sim.1.gz)
