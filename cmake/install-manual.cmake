# Run at install time: makes the manual page that names the documents' directory under the prefix
# of this install, from the template the configure step left, compressed as the build's page is.
# Given by the install rules: iot_llm_sim_man_template, iot_llm_sim_man_page, iot_llm_sim_docdir
# (relative to the prefix or absolute) and iot_llm_sim_gzip.
set(docdir "${iot_llm_sim_docdir}")
if(NOT IS_ABSOLUTE "${docdir}")
    set(docdir "${CMAKE_INSTALL_PREFIX}/${docdir}")
endif()
string(REPLACE "-" "\\-" IOT_LLM_SIM_MAN_DOCDIR "${docdir}")
configure_file("${iot_llm_sim_man_template}" "${iot_llm_sim_man_page}" @ONLY)
execute_process(COMMAND "${iot_llm_sim_gzip}" -9 -n -f -k "${iot_llm_sim_man_page}"
    COMMAND_ERROR_IS_FATAL ANY)
