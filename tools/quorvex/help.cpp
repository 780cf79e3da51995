#include "options.hpp"

namespace qvx::cli {

const char *help_text() {
  return R"(usage: quorvex [options] target[,target...] [write values...] [options]
Polls the registers of Modbus devices and prints them, or writes values.
target  -m tcp, rtutcp, asciitcp, udp, tls: host, IPv4 or IPv6 address, or a
        list polled together, h1,h2:1503,[::1]:1504; -m rtu, ascii: serial
        device or COMn; -m usb: none. -m -a -r -0 -t -B --order64 go first
values  one per register or 32/64-bit value, to one target: HOST -- -2 -10 7
  -m tcp|rtu|ascii|usb|rtutcp|asciitcp|udp|tls  link (tcp)   -c N  values (1)
  -a N  slave (1), to read also 1,3,5:7; 0: broadcast write on RTU/ASCII
  -r N  start reference (1)   -0  references count from 0
  -t 4  holding registers (default)   -t 3  input registers   -t 4:T  -t 3:T
        T: hex, int (int32), float, int16, uint16, bits, uint32, double;
        -t T alone: holding registers  --fallback-input  input ones if refused
  -t 0  coils  -t 1  discrete inputs  --id  identification and server id
  -B    32/64-bit values high word first (default: low word first, CDAB)
  --order64 O  64-bit byte order: ABCDEFGH (-B; 1.0 as 3FF0 0000 0000 0000),
        GHEFCDAB (default), EFGHABCD (the library's own), HGFEDCBA
  -1  poll once   -l N  period, ms (1000)   -o S  reply time-out, 0.01-10 s
        (network 2 s, serial 1 s)   -p N  TCP or UDP port (502, tls 802)
  -b N  baud (19200)  -P none|even|odd (even)  -d 7|8  -s 1|2 (RTU 8E1,
        ASCII 7E1)  -R, -F  RS-485: RTS on, off while sending
  --echo, --no-echo  the line copies requests or not (else a read learns it)
  --paced  writes keep the 100 ms waits  -q no header  --json  -V  -h  help
  --ca F --cert F --key F  -m tls: CA, cert and key   -v, --trace  frames
Failures to stderr. Ctrl-C: statistics. Exit status: 0 ok, 1 failed, 2 bad args
)";
}

}  // namespace qvx::cli
