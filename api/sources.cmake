list(APPEND QUORVEX_SOURCES
  api/quorvex.cpp
  api/local_access.cpp)
