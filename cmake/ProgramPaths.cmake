# The text of a program's path as the test programs see it, for the definitions and generated
# sources that tell one program where another lies. In the Windows cross build the tests run
# under Wine, which shows the build machine's / as drive Z:, and the text takes backslashes.

# zell_tool_path_text(<out_var> <path>): the text for `path`, an absolute path on the build machine.
function(zell_tool_path_text out_var path)
    if(CMAKE_CROSSCOMPILING AND WIN32 AND path MATCHES "^/")
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# zell_program_path_text(<out_var> <target>): the text for the file `target` builds, as a
# generator expression: a multi-config generator builds each configuration in a folder of its
# own, named after it, inside the target's output folder.
function(zell_program_path_text out_var target)
    get_target_property(directory ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT directory)
        get_target_property(directory ${target} BINARY_DIR)
    endif()
    if(directory MATCHES "\\$<")
        message(FATAL_ERROR "${target}: an output folder given as a generator expression")
    endif()
    get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(multi_config)
        string(APPEND directory "/$<CONFIG>")
    endif()
    zell_tool_path_text(text "${directory}/$<TARGET_FILE_NAME:${target}>")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
