# testkit_add_tests(<target> [LABELS <label>...] [WHOLE_ONLY])
#
# Registers a testkit executable with CTest twice over: once as a whole (test name <target>)
# and once per case (test name <target>/<case>), so that `ctest -R <case>` runs a single case.
# WHOLE_ONLY registers the whole program alone: for a driver whose every row already runs other
# programs in a sandbox of its own, a row run alone proves nothing the whole run does not, and
# would run each of those programs a second time (`<target> --exact <row>` still runs one).
# The cases are read from the executable's own `--list` output when CTest starts, so the
# table in the source stays the only list of cases. Cross builds run it through
# CMAKE_CROSSCOMPILING_EMULATOR, as add_test() does for the whole-program test.
#
# A multi-config generator (Visual Studio, Ninja Multi-Config) builds each configuration in a
# folder of its own: the cases are listed per configuration, and CTest reads the list of the
# configuration it runs (`ctest -C <config>`).
#
# Every registration runs with --case-timeout=TESTKIT_CASE_TIMEOUT, so that a case that hangs
# ends as its own clear failure, naming what it had running, well before CTest's time-out (the
# test presets set one) ends the whole program.
set(TESTKIT_CASE_TIMEOUT 180 CACHE STRING "Seconds a registered test case may run before it fails")

function(testkit_add_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WHOLE_ONLY" "" "LABELS")
    set(deadline "--case-timeout=${TESTKIT_CASE_TIMEOUT}")
    add_test(NAME ${target} COMMAND ${target} ${deadline})
    if(arg_LABELS)
        set_tests_properties(${target} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    if(arg_WHOLE_ONLY)
        return()
    endif()

    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(cases_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        set(include_file "${cases_file}.cmake")
        file(WRITE "${include_file}" "
if(EXISTS \"${cases_file}-\${CTEST_CONFIGURATION_TYPE}.cmake\")
    include(\"${cases_file}-\${CTEST_CONFIGURATION_TYPE}.cmake\")
else()
    add_test(${target}/NO_CONFIGURATION_CHOSEN \"${target}: run ctest -C <configuration>\")
endif()
")
        set(listing_file "${cases_file}-$<CONFIG>.cmake")
    else()
        set(include_file "${cases_file}.cmake")
        set(listing_file "${include_file}")
    endif()
    file(GENERATE OUTPUT "${listing_file}" CONTENT "
set(executable \"$<TARGET_FILE:${target}>\")
set(emulator \"${emulator}\")
if(NOT EXISTS \"\${executable}\")
    add_test(${target}/NOT_BUILT \"\${executable}\")
    return()
endif()
execute_process(COMMAND \${emulator} \"\${executable}\" --list --format terse
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(WARNING \"${target} --list failed with status \${status}\")
    add_test(${target}/LIST_FAILED \${emulator} \"\${executable}\" --list)
    return()
endif()
string(REGEX MATCHALL \"[^\\n]+: test\" entries \"\${listing}\")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE \": test$\" \"\" case_name \"\${entry}\")
    add_test(${target}/\${case_name} \${emulator} \"\${executable}\" --exact \"\${case_name}\"
             ${deadline})
    set_tests_properties(${target}/\${case_name} PROPERTIES LABELS \"${arg_LABELS};case\")
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
