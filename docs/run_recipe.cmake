# Runs one cookbook recipe in an empty folder and compares what it prints with the output
# the cookbook shows (line ends compared without their CR).
#   cmake -DPROGRAM=... -DWORKDIR=... [-DEXPECTED=file] -P run_recipe.cmake
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORKDIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}\n${output}\n${errors}")
endif()
if(EXPECTED)
  file(READ ${EXPECTED} expected)
  string(REPLACE "\r\n" "\n" output "${output}")
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM} printed\n${output}\nwhere the cookbook shows\n${expected}")
  endif()
endif()
