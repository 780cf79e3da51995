# One folder per kind of system, chosen here for each one explicitly:
# posix/ holds what POSIX gives (sockets, poll, termios, mmap, the OpenSSL
# client over POSIX sockets), linux/ what Linux adds beside it (hidraw and
# sysfs, termios2 rates, RS-485, COM port names, ptys), windows/ Win32,
# Winsock and SetupAPI. A port to another POSIX system writes its own folder
# beside linux/ (platform/posix/system.hpp lists what it must supply) and a
# branch here.
set(_platform ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  file(GLOB _platform_sources CONFIGURE_DEPENDS ${_platform}/windows/*.cpp)
  set(QUORVEX_PLATFORM_LIBS ws2_32 setupapi hid)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  file(GLOB _platform_sources CONFIGURE_DEPENDS ${_platform}/posix/*.cpp ${_platform}/linux/*.cpp)
  set(QUORVEX_PLATFORM_LIBS)
else()
  message(FATAL_ERROR "No platform backend for ${CMAKE_SYSTEM_NAME}: platform/posix/ serves POSIX systems with "
                      "a folder of their own beside platform/linux/ (see ARCHITECTURE.md, adding a platform)")
endif()
# TLS: the OpenSSL backend where it is built in, otherwise calls that fail.
if(QUORVEX_TLS)
  file(GLOB _tls_sources CONFIGURE_DEPENDS ${_platform}/posix/tls/*.cpp)
  list(APPEND _platform_sources ${_tls_sources})
else()
  list(APPEND _platform_sources ${_platform}/tls_off.cpp)
endif()
list(APPEND QUORVEX_SOURCES ${_platform_sources})
