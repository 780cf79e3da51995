# Debian packages from the install components (`cpack -G DEB` in the build
# tree, or scripts/package): libquorvex<major> (runtime), libquorvex-dev
# (dev) and, when they are built, quorvex-tools (tools), quorvex-web (web) and
# quorvex-gateway (gateway).
# Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the libdir is the
# multiarch one (lib/x86_64-linux-gnu), and with -DQUORVEX_DISTRO_FLAGS=ON for
# the distribution's hardening flags. What only the built files can tell (the
# library's symbols and dependencies) is written at package time by
# deb_prebuild.cmake.
set(QUORVEX_DEB_RUNTIME libquorvex${PROJECT_VERSION_MAJOR})
set(QUORVEX_DEB_DEV libquorvex-dev)
set(QUORVEX_DEB_TOOLS quorvex-tools)
set(QUORVEX_DEB_WEB quorvex-web)
set(QUORVEX_DEB_GATEWAY quorvex-gateway)
set(_components runtime dev)
if(TARGET quorvex-cli)
  list(APPEND _components tools)
endif()
if(TARGET quorvex-web)
  list(APPEND _components web)
endif()
if(TARGET quorvex-gateway)
  list(APPEND _components gateway)
endif()
# The packages are of upstream version x.y.z, Debian revision 1.
set(QUORVEX_DEB_VERSION ${PROJECT_VERSION}-1)

# The maintainer: a packager passes -DCPACK_PACKAGE_CONTACT="Name <address>".
# The default is well formed, on a domain that can never exist, so that a
# package nobody signed for is never mailed to a stranger.
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The Quorvex authors <maintainers@quorvex.invalid>")
endif()
if(NOT CPACK_PACKAGE_CONTACT MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "CPACK_PACKAGE_CONTACT '${CPACK_PACKAGE_CONTACT}': give the maintainer as \"Name <address>\"")
endif()

set(_deb ${CMAKE_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# The copyright file, machine-readable, with the notice and grant of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(REGEX MATCH "\nCopyright (\\([cC]\\) )?([^\n]+)" _ "${_license}")
set(_holder "${CMAKE_MATCH_2}")
if(NOT _holder)
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) YEAR HOLDER' line")
endif()
string(FIND "${_license}" "Permission is hereby granted" _at)
string(SUBSTRING "${_license}" ${_at} -1 _grant)
string(STRIP "${_grant}" _grant)
string(REPLACE "\n\n" "\n.\n" _grant "${_grant}")
string(REPLACE "\n" "\n " _grant "${_grant}")
file(WRITE ${_deb}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quorvex

Files: *
Copyright: ${_holder}
License: MIT

License: MIT
 ${_grant}
")

# changelog.Debian.gz: one entry, dated as CHANGELOG.md dates this version
# (the day the build is configured while it is not released yet); the
# upstream changes go beside it as changelog.gz.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md _changes)
string(REPLACE "." "\\." _version "${PROJECT_VERSION}")
string(REGEX MATCH "\n## ${_version} - ([0-9]+-[0-9]+-[0-9]+)" _ "${_changes}")
set(_day "${CMAKE_MATCH_1}")
if(NOT _day)
  string(TIMESTAMP _day "%Y-%m-%d" UTC)
endif()
execute_process(COMMAND date -u -R -d "${_day} 00:00:00 UTC" OUTPUT_VARIABLE _date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${_deb}/changelog.Debian
"quorvex (${QUORVEX_DEB_VERSION}) unstable; urgency=medium

  * Upstream release ${PROJECT_VERSION}, packaged with CPack; its changes are
    in changelog.gz beside this file.

 -- ${CPACK_PACKAGE_CONTACT}  ${_date}
")
foreach(f changelog.Debian:${_deb}/changelog.Debian changelog:${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  string(REPLACE ":" ";" f "${f}")
  list(GET f 0 name)
  list(GET f 1 from)
  execute_process(COMMAND gzip -9nc ${from} OUTPUT_FILE ${_deb}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# lintian asks the first Debian revision of a package to close the bug that
# announced it in Debian; these are built by upstream, and no such bug exists.
foreach(c IN LISTS _components)
  string(TOUPPER ${c} _c)
  set(_pkg ${QUORVEX_DEB_${_c}})
  install(FILES ${_deb}/copyright ${_deb}/changelog.Debian.gz ${_deb}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${c} EXCLUDE_FROM_ALL)
  file(WRITE ${_deb}/overrides/${_pkg}
    "# Built by upstream with CPack, not uploaded to Debian: no ITP bug to close.\n"
    "${_pkg}: initial-upload-closes-no-bugs\n")
  install(FILES ${_deb}/overrides/${_pkg} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    COMPONENT ${c} EXCLUDE_FROM_ALL)
endforeach()

# The packaged quorvex.pc names its prefix: a package's files stay where it
# puts them, and pkg-config drops -I/usr/include and -L of the multiarch
# libdir as system directories (the relocatable one of install.cmake keeps
# them as paths relative to the .pc).
set(QUORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${_deb}/quorvex.pc @ONLY)
install(FILES ${_deb}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev EXCLUDE_FROM_ALL)

# The library's package: dpkg runs ldconfig through its trigger (no
# maintainer scripts), and deb_prebuild.cmake writes its shlibs and symbols
# files and its dependencies from the staged library. CPack would add
# ldconfig to postinst and postrm for any shared library it inspects itself,
# so for this package it inspects none.
file(WRITE ${_deb}/triggers "activate-noawait ldconfig\n")
set(CPACK_QUORVEX_DEB_DIR ${_deb})
set(CPACK_QUORVEX_LIBRARY ${CMAKE_INSTALL_FULL_LIBDIR}/libquorvex.so.${PROJECT_VERSION})
set(CPACK_QUORVEX_SONAME_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_QUORVEX_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/${QUORVEX_DEB_RUNTIME}.symbols)
set(CPACK_QUORVEX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_prebuild.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${_deb}/triggers;${_deb}/shlibs;${_deb}/symbols")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR "The Quorvex authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the library this build made; their dependency on its
# package comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QUORVEX_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Modbus master library (RTU, TCP, USB HID)
Quorvex is a Modbus master library in C++20 with a C interface: it connects
to one device over a serial line (Modbus RTU), TCP (Modbus TCP) or one model
of USB HID device, polls blocks of registers into a register image and
writes registers back. This package holds the shared library.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QUORVEX_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The CMake package and quorvex.pc name OpenSSL for the static library.
if(QUORVEX_TLS)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libssl-dev (>= 3)")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "Modbus master library (RTU, TCP, USB HID) - development files
The headers of the C++ class and the C interface, the static library, the
CMake package (find_package(quorvex)) and quorvex.pc for pkg-config.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QUORVEX_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Modbus poller and device simulator
quorvex polls or writes the registers of one Modbus device from the terminal,
with mbpoll-style options; quorvex-sim is a libmodbus-based Modbus slave on
loopback TCP or a tty, for trying a master out.")
set(CPACK_DEBIAN_WEB_PACKAGE_NAME ${QUORVEX_DEB_WEB})
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_WEB_DESCRIPTION "Live view of Modbus devices in the browser
quorvex-web polls Modbus devices from one thread and serves a page that
shows their registers, coils and discrete inputs live, with named and typed
rows, a trend with the last hour of every value, the frames on the wire,
writes, CSV logs and a saved workspace; the page is built into the program.
Off loopback it asks for a token and serves HTTPS.")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME ${QUORVEX_DEB_GATEWAY})
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_GATEWAY_DESCRIPTION "Modbus to MQTT gateway for a fleet of devices
quorvex-gateway polls the Modbus devices of a TOML file (TCP, RTU over TCP,
UDP, serial lines shared by several units) from one thread, turns registers
into named, typed and scaled values and publishes them with their quality to
an MQTT broker, queueing them on disk while the broker is away; writes come
back through the broker. With a systemd service.")

include(CPack)
# The components' packages depend on the library's package of the same version.
cpack_add_component(runtime DISPLAY_NAME "Shared library")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime)
if(TARGET quorvex-cli)
  cpack_add_component(tools DISPLAY_NAME "Poller and simulator" DEPENDS runtime)
endif()
if(TARGET quorvex-web)
  cpack_add_component(web DISPLAY_NAME "Live view in the browser" DEPENDS runtime)
endif()
if(TARGET quorvex-gateway)
  cpack_add_component(gateway DISPLAY_NAME "Modbus to MQTT gateway" DEPENDS runtime)
endif()
