list(APPEND QUORVEX_SOURCES
  bindings/c/c_abi.cpp)
