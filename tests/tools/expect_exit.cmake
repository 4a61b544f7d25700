# Runs COMMAND (a list); fails unless it exits with EXPECT and its output
# (standard output and error together) matches MATCH and, if given, does not
# match REFUSE. With OUTPUT_FILE, standard output goes there instead (only
# standard error is matched then).
if(DEFINED OUTPUT_FILE)
  execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_FILE ${OUTPUT_FILE}
                  ERROR_VARIABLE err)
  set(out "")
else()
  execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(NOT code EQUAL EXPECT)
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match '${MATCH}':\n${out}${err}")
endif()
if(DEFINED REFUSE AND "${out}${err}" MATCHES "${REFUSE}")
  message(FATAL_ERROR "the output matches '${REFUSE}', which it must not:\n${out}${err}")
endif()
