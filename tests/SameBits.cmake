cmake_minimum_required(VERSION 3.22)

# Runs the fixed render on the build machine (NATIVE) and on the cross-built target
# (CROSS: the emulator, then the program) on the vector path VECTOR_PATH (automatic:
# each side's own choice), at the render's own rates or at RATES (HZ,HZ,...), and
# fails unless both write the same bytes, and with SAME_CPU (the cross build runs on
# this CPU, as under wine) unless both chose the same path. A path this CPU lacks is
# reported as skipped, not as passed.
set(options --path "${VECTOR_PATH}")
if(RATES)
    list(APPEND options --rates "${RATES}")
endif()
foreach(side NATIVE CROSS)
    if(side STREQUAL "NATIVE" AND NOT EXISTS "${NATIVE}")
        message(FATAL_ERROR "no build-machine render program at ${NATIVE}: build the native tree first")
    endif()
    file(MAKE_DIRECTORY "${WORK}")
    execute_process(COMMAND ${${side}} "${WORK}/${side}.raw" ${options} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${side} render failed (${rc}): ${err}")
    endif()
    message(STATUS "${side}: ${out}")
    string(REGEX MATCH "on the ([a-z0-9]+) path" ran "${out}")
    set(${side}_PATH "${CMAKE_MATCH_1}")
endforeach()
if(SAME_CPU AND NOT NATIVE_PATH STREQUAL CROSS_PATH)
    message(FATAL_ERROR "the two sides chose different paths: ${NATIVE_PATH} and ${CROSS_PATH}")
endif()
if(NOT VECTOR_PATH STREQUAL "automatic" AND NOT CROSS_PATH STREQUAL VECTOR_PATH)
    message(STATUS "SKIPPED: this CPU has no ${VECTOR_PATH} path")
    return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/NATIVE.raw" "${WORK}/CROSS.raw" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the renders differ: ${WORK}/NATIVE.raw and ${WORK}/CROSS.raw")
endif()
message(STATUS "same bits")
