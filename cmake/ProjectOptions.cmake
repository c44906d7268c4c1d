# Compiler settings shared by every target of the project. Linked as a build-only interface, so
# that nothing of it reaches a project that uses the installed libraries.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic)
    # Source locations in reports and debug information name files relative to the checkout,
    # so that a report reads the same wherever the checkout lies.
    target_compile_options(project_options INTERFACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()
if(WIN32)
    # Wide-character Win32 API everywhere; no min/max macros from <windows.h>.
    target_compile_definitions(project_options INTERFACE UNICODE _UNICODE NOMINMAX
                                                         WIN32_LEAN_AND_MEAN)
endif()
