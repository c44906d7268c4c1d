# Compiler settings shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
    if(ZELL_WARNINGS_AS_ERRORS)
        target_compile_options(project_options INTERFACE -Werror)
    endif()
endif()
if(WIN32)
    # Wide-character Win32 API everywhere; no min/max macros from <windows.h>.
    target_compile_definitions(project_options INTERFACE UNICODE _UNICODE NOMINMAX
                                                         WIN32_LEAN_AND_MEAN)
endif()
