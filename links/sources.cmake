list(APPEND QUORVEX_SOURCES
  links/selected.cpp
  links/ipv4.cpp
  links/tcp_frame.cpp
  links/tcp_transfer.cpp
  links/tcp_link.cpp
  links/port_name.cpp
  links/rtu_reply.cpp
  links/serial_link.cpp
  links/usb_report.cpp
  links/usb_link.cpp
  links/usb_connect.cpp)
