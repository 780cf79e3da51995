# Debian packages from the install components (`cpack -G DEB` in the build
# tree, or scripts/package): libquorvex<major> (runtime), libquorvex-dev
# (dev) and quorvex-tools (tools). Configure with -DCMAKE_INSTALL_PREFIX=/usr
# so that the libdir is the multiarch one (lib/x86_64-linux-gnu).
set(QUORVEX_DEB_RUNTIME libquorvex${PROJECT_VERSION_MAJOR})
set(QUORVEX_DEB_DEV libquorvex-dev)
set(QUORVEX_DEB_TOOLS quorvex-tools)
set(QUORVEX_DEB_GATEWAY quorvex-gateway)
# The gateway's package, when the gateway is built (it needs toml++, libmosquitto, SQLite).
set(_quorvex_deb_components runtime dev tools)
if(TARGET quorvex-gateway)
  list(APPEND _quorvex_deb_components gateway)
endif()

# Each package carries a machine-readable copyright file made from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(FIND "${_license}" "Permission is hereby granted" _at)
string(SUBSTRING "${_license}" ${_at} -1 _grant)
string(STRIP "${_grant}" _grant)
string(REPLACE "\n\n" "\n.\n" _grant "${_grant}")
string(REPLACE "\n" "\n " _grant "${_grant}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quorvex

Files: *
Copyright: The Quorvex authors
License: MIT

License: MIT
 ${_grant}
")
foreach(c ${_quorvex_deb_components})
  string(TOUPPER ${c} _c)
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUORVEX_DEB_${_c}} COMPONENT ${c} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VENDOR "The Quorvex authors")
if(NOT CPACK_PACKAGE_CONTACT)  # a packager passes "Name <address>"
  set(CPACK_PACKAGE_CONTACT "The Quorvex authors")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_quorvex_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools link the library this build made; their dependency on its
# package comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QUORVEX_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Modbus master library (RTU, TCP, USB HID)
Quorvex is a Modbus master library in C++20 with a C interface: it connects
to one device over a serial line (Modbus RTU), TCP (Modbus TCP) or one model
of USB HID device, polls blocks of registers into a register image and
writes registers back. This package holds the shared library.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QUORVEX_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Modbus master library (RTU, TCP, USB HID) - development files
The headers of the C++ class and the C interface, the static library, the
CMake package (find_package(quorvex)) and quorvex.pc for pkg-config.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QUORVEX_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Modbus poller, live view and device simulator
quorvex polls or writes the registers of one Modbus device from the terminal,
with mbpoll-style options; quorvex-web shows one device live in the browser
(register tables, a trend, writes); quorvex-sim is a libmodbus-based Modbus
slave on loopback TCP or a tty, for trying a master out.")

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
cpack_add_component(tools DISPLAY_NAME "Poller and simulator" DEPENDS runtime)
cpack_add_component(gateway DISPLAY_NAME "Modbus to MQTT gateway" DEPENDS runtime)
