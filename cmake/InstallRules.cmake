# What `cmake --install` puts in place: zell.exe and the test programs in bin/, the handoff,
# platform and testkit libraries with their headers, and a CMake package, so that another
# project can write
#
#   find_package(zell_handoff CONFIG REQUIRED)
#   target_link_libraries(my_tests PRIVATE zell_handoff::testkit zell_handoff::handoff)
include(CMakePackageConfigHelpers)

set(zell_handoff_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/zell_handoff")

install(TARGETS platform testkit handoff
    EXPORT zell_handoff_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(EXPORT zell_handoff_targets
    NAMESPACE zell_handoff::
    FILE zell_handoffTargets.cmake
    DESTINATION ${zell_handoff_package_dir}
)
configure_package_config_file(
    ${CMAKE_CURRENT_LIST_DIR}/zell_handoffConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/zell_handoffConfig.cmake
    INSTALL_DESTINATION ${zell_handoff_package_dir}
)
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/zell_handoffConfigVersion.cmake
    COMPATIBILITY SameMinorVersion
)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/zell_handoffConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/zell_handoffConfigVersion.cmake
    DESTINATION ${zell_handoff_package_dir}
)

install(TARGETS zell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
