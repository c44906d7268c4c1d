# Installs the build at BUILD_DIR into a fresh prefix under WORK_DIR, checks that the programs,
# headers and package are there and that installing elsewhere than the configured prefix says
# so (when JUDGES_INSTALLED_TOOL is on: the suite judges the zell.exe it installs), then (when
# BUILD_CONSUMER is on) configures and builds the consumer project against that prefix alone and
# runs it. Then (when RUN_INSTALLED_SUITE is on) it follows the README's install
# example: configures SOURCE_DIR for a second fresh prefix, builds what is installed, installs it
# there and runs the installed handoff_integration, which must pass against the zell.exe
# installed beside it. WORK_DIR is removed on success. BUILD_TYPE is the configuration
# installed, and the consumer's (a multi-config generator builds it in a folder of that name).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -DBUILD_CONSUMER=ON|OFF
#         -DJUDGES_INSTALLED_TOOL=ON|OFF -DSOURCE_DIR=... -DRUN_INSTALLED_SUITE=ON|OFF
#         -DBINDIR=... -DINCLUDEDIR=... -DLIBDIR=... -DEXECUTABLE_SUFFIX=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DBUILD_TYPE=... -DCXX_FLAGS=... -DLINKER_FLAGS=...
#         -P install_test.cmake

function(run_step description)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${description} failed (${status}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
    set(step_error "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run_step("installing" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${BUILD_TYPE}"
         --prefix "${prefix}")
# The build was configured for another prefix, whose zell.exe its installed suite judges.
# CMake wraps a warning's text at spaces.
string(REGEX REPLACE "[ \n]+" " " said "${step_error}")
string(FIND "${said}" "configure with -DCMAKE_INSTALL_PREFIX=${prefix}" says_so)
if(JUDGES_INSTALLED_TOOL AND says_so EQUAL -1)
    message(FATAL_ERROR "installing elsewhere than the configured prefix should say so:\n"
                        "${step_output}\n${step_error}")
endif()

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

if(RUN_INSTALLED_SUITE)
    # The README's example: configure for the prefix, build, install, run the installed suite.
    # Only what is installed is built.
    set(suite_build "${WORK_DIR}/suite-build")
    set(suite_prefix "${WORK_DIR}/suite-prefix")
    run_step("configuring for the prefix ${suite_prefix}"
        "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${suite_build}" -G "${GENERATOR}"
        "-DCMAKE_INSTALL_PREFIX=${suite_prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_UNITY_BUILD=ON)
    # Two jobs, as CTest runs two tests at once on a CI machine's two cores.
    run_step("building what is installed"
        "${CMAKE_COMMAND}" --build "${suite_build}" --config "${BUILD_TYPE}" --parallel 2
        --target platform testkit handoff zell handoff_integration_installed)
    run_step("installing into the configured prefix" "${CMAKE_COMMAND}" --install "${suite_build}"
             --config "${BUILD_TYPE}")
    if(step_error MATCHES "configure with")
        message(FATAL_ERROR "installing into the configured prefix should say nothing:\n"
                            "${step_error}")
    endif()
    run_step("running the installed suite"
        "${suite_prefix}/${BINDIR}/handoff_integration${EXECUTABLE_SUFFIX}" --case-timeout=180)
    if(NOT step_output MATCHES "test result: ok\\. 15 passed; 0 failed;")
        message(FATAL_ERROR "the installed suite did not pass:\n${step_output}\n${step_error}")
    endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
