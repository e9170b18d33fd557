# Configures tests/custom_build with one custom build's list and checks that it
# is accepted or refused, and what is said.
# -DROOT=<sources> -DOUT=<scratch folder> -DLIST=<fields> -DACCEPTED=ON|OFF -DTEXT=<expected text>
# LIST and TEXT use | where the list has ';', which a test's command line would split.
string(REPLACE "|" ";" list "${LIST}")
string(REPLACE "|" ";" text "${TEXT}")
file(REMOVE_RECURSE ${OUT})
file(COPY ${ROOT}/tests/custom_build/CMakeLists.txt DESTINATION ${OUT}/src)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${OUT}/src -B ${OUT}/build -DTANDREL_ROOT=${ROOT}
                        "-DTANDREL_CUSTOM_BUILD=${list}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# The error text comes wrapped and indented.
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(ACCEPTED)
  set(expected "accepted")
else()
  set(expected "refused")
endif()
if((ACCEPTED AND NOT result EQUAL 0) OR (NOT ACCEPTED AND result EQUAL 0))
  message(FATAL_ERROR "'${list}': expected it ${expected}, configure ended with ${result}; output:\n${output}")
endif()
string(FIND "${flat}" "${text}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "'${list}': the output does not say '${text}'; it is:\n${output}")
endif()
message(STATUS "'${list}': ${text}")
