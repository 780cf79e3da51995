list(APPEND QUORVEX_SOURCES
  core/master_state.cpp
  core/report.cpp
  core/register_image.cpp
  core/byte_order.cpp
  core/crc.cpp
  core/pdu.cpp
  core/pdu_judge.cpp
  core/rtu_frame.cpp
  core/ascii_frame.cpp
  core/mbap_frame.cpp
  core/bit_image.cpp
  core/device_id_text.cpp)
