# A test program ended by its time-out, as ctest ends one, while the
# reference host it started hangs: the host must not outlive it, or the next
# run of the session in the same folder fails.
set(ENV{TANDREL_TEST_CAPTURE} "${CAPTURE}")
set(run ${EMULATOR} ${PROGRAM} --gtest_also_run_disabled_tests)
execute_process(COMMAND ${run} --gtest_filter=Child.DISABLED_HostThatHangs
                TIMEOUT 20 RESULT_VARIABLE hung OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
if(NOT hung MATCHES "timeout")
  message(FATAL_ERROR "the hanging session ended by itself (${hung}), it should hang:\n${printed}")
endif()
execute_process(COMMAND ${run} --gtest_filter=Child.DISABLED_HungHostsFolderIsFreeAgain
                TIMEOUT 120 RESULT_VARIABLE next OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
# 77: the child case reached its end with no failure.
if(NOT next EQUAL 77)
  message(FATAL_ERROR "the next run of the session failed (${next}):\n${printed}")
endif()
message(STATUS "the hung host ended with its test program; the next run passed")
