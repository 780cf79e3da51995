#include "options.hpp"

namespace qvx::cli {

const char *help_text() {
  return R"(usage: quorvex [options] target[,target...] [write values...] [options]
Polls the registers of Modbus devices and prints them, or writes values.
target  -m tcp, rtutcp, udp, tls: host name, IPv4 or IPv6 address, or a list
        polled together, each with its port or -p's: h1,h2:1503,[::1]:1504;
        -m rtu: a tty or COMn; -m usb: none. -m -a -r -0 -t -B --order64 first
values  one per register or 32/64-bit value, to one target: HOST -- -2 -10 7
  -m tcp|rtu|usb|rtutcp|udp|tls  link (tcp)  -a N  slave (1), to read 1,3,5:7
  -r N  start reference (1)   -0  references count from 0   -c N  values (1)
  -t 4  holding registers (default)   -t 3  input registers   -t 4:T  -t 3:T
        T: hex, int (int32), float, int16, uint16, bits, uint32, double;
        -t T alone: holding registers  --fallback-input  input ones if refused
  -t 0  coils   -t 1  discrete inputs (0 or 1)   --id  device identification
  -B    32/64-bit values high word first (default: low word first, CDAB)
  --order64 O  bytes of 64-bit values (default GHEFCDAB); 1.0 lies as
        ABCDEFGH 3FF0 0000 0000 0000 (-B)   GHEFCDAB 0000 0000 0000 3FF0
        EFGHABCD 0000 0000 3FF0 0000 (library)  HGFEDCBA 0000 0000 0000 F03F
  -1    poll once   -l N  period from poll start to poll start, ms (1000)
  -o S  reply time-out, 0.01-10 s (default: network 2 s, RTU 0.1 s past line)
  -p N  port (502, tls 802)  -b N  baud (19200)  -P none -d 8 -s 1: 8N1 only
  --ca F --cert F --key F  -m tls: the device's CA, this client's cert and key
  -q  no header   --json  one JSON object per poll   -V  version   -h  help
  -v, --trace  every frame sent (TX [..]) and received (RX <..>) to stderr
  --paced  writes keep the 100 ms waits (default: end on the acknowledgement)
Failures to stderr. Ctrl-C: statistics. Exit status: 0 ok, 1 failed, 2 bad args
)";
}

}  // namespace qvx::cli
