# QUORVEX_DISTRO_FLAGS: build with the distribution's flags, as the Debian
# packages are built (scripts/package turns it on): what dpkg-buildflags gives
# with every hardening feature (fortified functions, stack protector, RELRO,
# immediate binding), ahead of the build type's own flags.
option(QUORVEX_DISTRO_FLAGS "Add the distribution's build and hardening flags (dpkg-buildflags)" OFF)
if(NOT QUORVEX_DISTRO_FLAGS)
  return()
endif()
find_program(QUORVEX_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUORVEX_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QUORVEX_DISTRO_FLAGS needs dpkg-buildflags (Debian package dpkg-dev)")
endif()
# distro_flags(VAR NAME): dpkg-buildflags --get NAME, run in the source tree so
# that its file-prefix map makes the paths in the binaries relative to it.
function(distro_flags var name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${QUORVEX_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${var} "${flags}" PARENT_SCOPE)
endfunction()
distro_flags(_cppflags CPPFLAGS)
distro_flags(_cflags CFLAGS)
distro_flags(_cxxflags CXXFLAGS)
distro_flags(_ldflags LDFLAGS)
string(APPEND CMAKE_C_FLAGS " ${_cppflags} ${_cflags}")
string(APPEND CMAKE_CXX_FLAGS " ${_cppflags} ${_cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${_ldflags}")
endforeach()
message(STATUS "Distribution flags: ${_cppflags} ${_cxxflags} ${_ldflags}")
