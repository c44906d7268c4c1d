# zell_embed_manifests([CHECKED_BY <target>])
#
# On Windows, every program of the build embeds the application manifest manifest/program.manifest
# (long paths, the supported Windows versions, no elevation). Called once, after every folder has
# defined its targets, it finds the executables itself, so that no program is left out by a list
# kept by hand. MSVC's linker embeds a .manifest source itself, merged with the one it would write
# (told to leave out its own trustInfo, which ours holds); other toolchains (MinGW) compile it as
# a resource script.
#
# CHECKED_BY names the test program that reads the manifest back out of each built program: it is
# built after them all and compiled with EMBEDDED_MANIFEST_PROGRAMS, the path of a file listing
# them, one a line, as the tests see them.
if(WIN32 AND NOT MSVC)
    enable_language(RC)
endif()

function(zell_executables_in directory out_var)
    set(found "")
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        zell_executables_in("${subdirectory}" in_subdirectory)
        list(APPEND found ${in_subdirectory})
    endforeach()
    set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

function(zell_embed_manifests)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "CHECKED_BY" "")
    set(manifest "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manifest/program.manifest")
    if(NOT MSVC)
        set(manifest_file "${manifest}")
        set(resource_script "${CMAKE_BINARY_DIR}/program_manifest.rc")
        configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manifest/program_manifest.rc.in"
                       "${resource_script}" @ONLY)
    endif()

    zell_executables_in("${CMAKE_SOURCE_DIR}" programs)
    set(listing "")
    foreach(program IN LISTS programs)
        if(MSVC)
            target_sources(${program} PRIVATE "${manifest}")
            target_link_options(${program} PRIVATE /MANIFESTUAC:NO)
        else()
            target_sources(${program} PRIVATE "${resource_script}")
            # The script names the manifest, which no dependency scan of resources follows.
            set_property(SOURCE "${resource_script}" TARGET_DIRECTORY ${program} APPEND
                         PROPERTY OBJECT_DEPENDS "${manifest}")
        endif()
        zell_program_path_text(program_text ${program})
        string(APPEND listing "${program_text}\n")
    endforeach()

    if(arg_CHECKED_BY AND TARGET ${arg_CHECKED_BY})
        set(list_file "${CMAKE_BINARY_DIR}/manifest_programs-$<CONFIG>.txt")
        file(GENERATE OUTPUT "${list_file}" CONTENT "${listing}")
        zell_tool_path_text(list_file_text "${list_file}")
        string(REPLACE "\\" "/" list_file_text "${list_file_text}")
        target_compile_definitions(${arg_CHECKED_BY} PRIVATE
                                   EMBEDDED_MANIFEST_PROGRAMS="${list_file_text}")
        list(REMOVE_ITEM programs ${arg_CHECKED_BY})
        add_dependencies(${arg_CHECKED_BY} ${programs})
    endif()
endfunction()
