# Compiler settings shared by every target of the project, chosen by compiler. Linked as a
# build-only interface, so that nothing of it reaches a project that uses the installed libraries:
# their headers need only C++20 (which the exported targets require), no mode of a compiler's own.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)

set(ZELL_SANITIZERS "" CACHE STRING
    "Sanitizers to build with, a list of address, undefined and thread (MSVC: address alone)")

if(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
    # Warnings at level 4; the standard's rules, not MSVC's older ones; sources and literals in
    # UTF-8 whatever the machine's code page; __cplusplus telling the version; the standard's
    # preprocessor. CMAKE_COMPILE_WARNING_AS_ERROR adds /WX.
    target_compile_options(project_options INTERFACE
        /W4 /permissive- /utf-8 /Zc:__cplusplus /Zc:preprocessor)
    # Source locations relative to the checkout, as with GCC and Clang below. MSVC documents no
    # option for it; /d1trimfile is the one its own teams and other projects use.
    file(TO_NATIVE_PATH "${PROJECT_SOURCE_DIR}/" source_prefix)
    target_compile_options(project_options INTERFACE "/d1trimfile:${source_prefix}")
    set(sanitizer_compile_flags "")
    set(sanitizer_link_flags "")
    if(ZELL_SANITIZERS)
        if(NOT ZELL_SANITIZERS STREQUAL "address")
            message(FATAL_ERROR "ZELL_SANITIZERS: MSVC offers AddressSanitizer alone, "
                                "not '${ZELL_SANITIZERS}'")
        endif()
        set(sanitizer_compile_flags /fsanitize=address)
    endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang"
       AND NOT CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
    # Source locations in reports and debug information name files relative to the checkout,
    # so that a report reads the same wherever the checkout lies.
    target_compile_options(project_options INTERFACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
    set(sanitizer_compile_flags "")
    set(sanitizer_link_flags "")
    if(ZELL_SANITIZERS)
        list(JOIN ZELL_SANITIZERS "," sanitizers)
        set(sanitizer_compile_flags -fsanitize=${sanitizers} -fno-omit-frame-pointer)
        if("undefined" IN_LIST ZELL_SANITIZERS)
            # Undefined behaviour ends the program, so that a test run cannot pass over it.
            list(APPEND sanitizer_compile_flags -fno-sanitize-recover=all)
        endif()
        set(sanitizer_link_flags -fsanitize=${sanitizers})
    endif()
elseif(ZELL_SANITIZERS)
    message(FATAL_ERROR "ZELL_SANITIZERS: no sanitizer flags known for ${CMAKE_CXX_COMPILER_ID}")
endif()
# Every target is built with them (project_options), and a program built against the installed
# libraries needs them too (tests/install).
target_compile_options(project_options INTERFACE ${sanitizer_compile_flags})
target_link_options(project_options INTERFACE ${sanitizer_link_flags})
list(JOIN sanitizer_compile_flags " " ZELL_SANITIZER_COMPILE_FLAGS)
list(JOIN sanitizer_link_flags " " ZELL_SANITIZER_LINK_FLAGS)

if(WIN32)
    # Wide-character Win32 API everywhere; no min/max macros from <windows.h>.
    target_compile_definitions(project_options INTERFACE UNICODE _UNICODE NOMINMAX
                                                         WIN32_LEAN_AND_MEAN)
endif()
