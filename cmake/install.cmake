# What `cmake --install` puts where, by component: runtime (the shared
# library), dev (headers, static library, CMake package), pkgconfig
# (quorvex.pc), tools and web (set in tools/) and doc. The Debian packages are
# built from runtime, dev, tools and web.
include(CMakePackageConfigHelpers)

install(TARGETS quorvex quorvex_static EXPORT quorvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/quorvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(QUORVEX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvex)
install(EXPORT quorvexTargets NAMESPACE quorvex:: DESTINATION ${QUORVEX_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quorvexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake
  INSTALL_DESTINATION ${QUORVEX_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorvexConfigVersion.cmake
  DESTINATION ${QUORVEX_CMAKEDIR} COMPONENT dev)

# quorvex.pc finds the prefix from its own place, so a staged or moved tree
# works; only a libdir or includedir given as an absolute path is taken as is.
# The Debian packages carry one that names the prefix itself (package.cmake).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVEX_PC_RELOCATABLE_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(QUORVEX_PC_RELOCATABLE_PREFIX "\${pcfiledir}/${_up}")
endif()
set(QUORVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(QUORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
foreach(v QUORVEX_PC_LIBDIR QUORVEX_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${v}}")
    set(${v} "\${prefix}/${${v}}")
  endif()
endforeach()
# -lquorvex is the kind quorvex::quorvex is; a static-only build also says
# what the static library needs.
get_target_property(QUORVEX_PC_LIBNAME quorvex OUTPUT_NAME)
if(NOT QUORVEX_PC_LIBNAME)
  set(QUORVEX_PC_LIBNAME quorvex)
endif()
set(QUORVEX_PC_CFLAGS "")
if(NOT BUILD_SHARED_LIBS)
  set(QUORVEX_PC_CFLAGS " -DQUORVEX_STATIC")
endif()
list(TRANSFORM QUORVEX_PLATFORM_LIBS PREPEND "-l" OUTPUT_VARIABLE _private)
list(JOIN _private " " _private)
set(QUORVEX_PC_LIBS_PRIVATE "")
if(_private)
  set(QUORVEX_PC_LIBS_PRIVATE "Libs.private: ${_private}\n")
endif()
# With TLS built in the static library needs OpenSSL's: a static-only
# build names it for every link, a shared one for `pkg-config --static`
# (the shared library carries its own).
set(QUORVEX_PC_REQUIRES "")
if(QUORVEX_TLS)
  if(BUILD_SHARED_LIBS)
    set(QUORVEX_PC_REQUIRES "Requires.private: libssl >= 3, libcrypto >= 3\n")
  else()
    set(QUORVEX_PC_REQUIRES "Requires: libssl >= 3, libcrypto >= 3\n")
  endif()
endif()
set(QUORVEX_PC_PREFIX "${QUORVEX_PC_RELOCATABLE_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc @ONLY)
# A component of its own, which the Debian packages leave out for theirs.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT pkgconfig)

install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
