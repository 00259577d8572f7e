# Runs one conformance image through `zolvak run` and checks where it parked.
#   cmake -DZOLVAK=<zolvak> -DROM=<image> -DREGISTER=<r12|r7> -DEXPECT=<n>
#         -DBUDGET=<steps> -P conformance_run.cmake
# The images park in an idle loop when they are done, with REGISTER holding 0
# when every test passed and the number of the first failed test otherwise.
# A run that uses up its whole budget never reached the idle loop.
foreach(var ZOLVAK ROM REGISTER EXPECT BUDGET)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "conformance_run.cmake needs -D${var}=...")
    endif()
endforeach()

execute_process(COMMAND ${ZOLVAK} run ${ROM} --max-steps ${BUDGET}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "zolvak run ${ROM} exited with ${status}:\n${err}")
endif()

if(NOT out MATCHES "steps: ([0-9]+) frames: ([0-9]+)")
    message(FATAL_ERROR "no step count in the output of zolvak run:\n${out}")
endif()
set(steps ${CMAKE_MATCH_1})
if(NOT steps LESS BUDGET)
    message(FATAL_ERROR "${ROM} did not reach its idle loop within ${BUDGET} steps:\n${out}")
endif()

if(NOT out MATCHES "(^|[ \n])${REGISTER}=([0-9a-f]+) ")
    message(FATAL_ERROR "no ${REGISTER} in the output of zolvak run:\n${out}")
endif()
math(EXPR result "0x${CMAKE_MATCH_2}")
if(NOT result EQUAL EXPECT)
    if(result EQUAL 0)
        set(what "passed every test")
    else()
        set(what "failed test ${result}")
    endif()
    message(FATAL_ERROR "${ROM} ${what} (expected ${EXPECT}) after ${steps} steps:\n${out}")
endif()
message(STATUS "${ROM}: ${REGISTER}=${result} after ${steps} steps")
