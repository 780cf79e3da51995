list(APPEND QUORVEX_SOURCES
  links/links.cpp
  links/framed_link.cpp
  links/rtu_framing.cpp
  links/mbap_framing.cpp
  links/serial_line.cpp
  links/tcp_stream.cpp
  links/hid_reports.cpp
  links/usb_link.cpp
  links/usb_report.cpp
  links/serial_connect.cpp
  links/tcp_connect.cpp
  links/host_connect.cpp
  links/udp_datagrams.cpp
  links/usb_connect.cpp
  links/port_name.cpp
  links/ipv4.cpp)
