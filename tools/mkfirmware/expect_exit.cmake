# Runs COMMAND (a list) and fails unless it exits with EXPECT.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL EXPECT)
  message(FATAL_ERROR "exit code ${code}, expected ${EXPECT}\n${out}${err}")
endif()
message("${out}${err}")
