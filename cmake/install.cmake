include(CMakePackageConfigHelpers)

install(TARGETS quorvex quorvex_static EXPORT quorvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/quorvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT quorvexTargets NAMESPACE quorvex:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorvexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)

configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
