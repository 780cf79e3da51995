list(APPEND QUORVEX_SOURCES
  api/quorvex.cpp
  api/quorvex_master.cpp
  api/link_ops.cpp
  api/diagnostics.cpp
  api/local_access.cpp
  api/bit_access.cpp)
