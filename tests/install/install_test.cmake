# Installs the build at BUILD_DIR into a fresh prefix under WORK_DIR, checks that the programs,
# headers and package are there, then (when BUILD_CONSUMER is on) configures and builds the
# consumer project against that prefix alone and runs it. WORK_DIR is removed on success.
# BUILD_TYPE is the configuration installed, and the consumer's (a multi-config generator builds
# it in a folder of that name).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DBUILD_CONSUMER=ON|OFF
#         -DBINDIR=... -DINCLUDEDIR=... -DLIBDIR=... -DEXECUTABLE_SUFFIX=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DBUILD_TYPE=... -DCXX_FLAGS=... -DLINKER_FLAGS=...
#         -P install_test.cmake

function(run_step description)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${description} failed (${status}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run_step("installing" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${BUILD_TYPE}"
         --prefix "${prefix}")

foreach(expected IN ITEMS
        "${BINDIR}/zell.exe"
        "${BINDIR}/handoff_integration${EXECUTABLE_SUFFIX}"
        "${INCLUDEDIR}/handoff/handoff.hpp"
        "${INCLUDEDIR}/platform/process.hpp"
        "${INCLUDEDIR}/testkit/testkit.hpp"
        "${LIBDIR}/cmake/zell_handoff/zell_handoffConfig.cmake"
        "${LIBDIR}/cmake/zell_handoff/zell_handoffConfigVersion.cmake")
    if(NOT EXISTS "${prefix}/${expected}")
        message(FATAL_ERROR "the install lacks ${expected}")
    endif()
endforeach()

if(BUILD_CONSUMER)
    set(consumer_build "${WORK_DIR}/consumer")
    run_step("configuring the consumer"
        "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumer_build}" -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
    run_step("building the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}"
             --config "${BUILD_TYPE}")
    set(consumer "${consumer_build}/consumer${EXECUTABLE_SUFFIX}")
    if(NOT EXISTS "${consumer}")
        set(consumer "${consumer_build}/${BUILD_TYPE}/consumer${EXECUTABLE_SUFFIX}")
    endif()
    run_step("running the consumer" "${consumer}")
    if(NOT step_output MATCHES "test result: ok\\. 1 passed; 0 failed;")
        message(FATAL_ERROR "the consumer's one case did not pass:\n${step_output}")
    endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
