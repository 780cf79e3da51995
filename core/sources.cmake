list(APPEND QUORVEX_SOURCES
  core/master_state.cpp
  core/master_reset.cpp
  core/register_image.cpp
  core/byte_order.cpp
  core/crc.cpp
  core/envelope.cpp
  core/local_access.cpp
  core/quorvex.cpp)
