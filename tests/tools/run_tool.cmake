# Runs TOOL with ARGS (a ;-list) and INPUT (or the file INPUT_FILE) on standard input, then checks the exit
# status and that standard output + standard error match the EXPECT expression.
if(NOT INPUT_FILE)
  set(INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/tool-input-${NAME}.txt)
  file(WRITE ${INPUT_FILE} "${INPUT}")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGS}
                INPUT_FILE ${INPUT_FILE}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match ${EXPECT}\nstdout: ${out}\nstderr: ${err}")
endif()
