#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets (layout: fuzz_input.hpp)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(b):
    c = 0xFFFF
    for x in b:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return bytes([c & 0xFF, c >> 8])


def pre(flags, start, count, stall=0xFF):
    return struct.pack(">BHHB", flags, start, count, stall)


def mbap(pdu, unit=1, tid=0):
    return struct.pack(">HHH", tid, 0, len(pdu) + 1) + bytes([unit]) + pdu


def rtu(pdu, unit=1):
    f = bytes([unit]) + pdu
    return f + crc16(f)


regs10 = bytes(range(20))
tcp = {
    "read10": pre(0, 0, 10) + mbap(b"\x03\x14" + regs10),
    "read1_widened": pre(0, 100, 1) + mbap(b"\x03\x04\x00\x07\x00\x08"),
    "read_fc4": pre(4, 65533, 2) + mbap(b"\x04\x04\xff\xff\x00\x01"),
    "stale_then_read": pre(0, 0, 10) + mbap(b"\x06\x00\x01\x00\x03") + mbap(b"\x03\x14" + regs10),
    "exception": pre(0, 0, 10) + mbap(b"\x83\x02") + mbap(b"\x04\x14" + regs10),
    "split_reply": pre(0x30, 0, 10) + mbap(b"\x03\x14" + regs10, tid=7),
    "stall_mid_header": pre(0, 0, 10, 3) + mbap(b"\x03\x14" + regs10) * 2,
    "length0": pre(0, 0, 10) + b"\x00\x00\x00\x00\x00\x00\x01\x03",
    "length1": pre(0, 0, 10) + b"\x00\x00\x00\x00\x00\x01\x01\x03",
    "length65535": pre(0, 0, 10) + b"\x00\x00\x00\x00\xff\xff\x01\x03" + bytes(64),
    "write6": pre(1, 1, 1) + mbap(b"\x06\x00\x01\x00\x03"),
    "write16_stale": pre(3, 1, 2) + mbap(b"\x03\x04\x00\x01\x00\x02") + mbap(b"\x10\x00\x01\x00\x02"),
    "write_exception": pre(1, 1, 2) + mbap(b"\x90\x02"),
}
rtu_seeds = {
    "read10": pre(0, 0, 10) + rtu(b"\x03\x14" + regs10),
    "read_short": pre(0, 0, 10) + rtu(b"\x03\x04\x00\x01\x00\x02"),
    "read_odd": pre(0, 5, 10) + rtu(b"\x03\x03\x00\x01\x02"),
    "exception": pre(0, 0, 10) + rtu(b"\x83\x02") + rtu(b"\x04\x14" + regs10),
    "split_reply": pre(0x40, 0, 10) + rtu(b"\x03\x14" + regs10),
    "image_end": pre(0, 65533, 2) + rtu(b"\x03\x04\x00\x01\x00\x02"),
    "write6": pre(1, 1, 1) + rtu(b"\x06\x00\x01\x00\x03"),
    "write16": pre(1, 1, 2) + rtu(b"\x10\x00\x01\x00\x02"),
    "write_exception": pre(1, 1, 2) + rtu(b"\x90\x02"),
}
for name, seeds in (("tcp_reply", tcp), ("rtu_reply", rtu_seeds)):
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for k, v in seeds.items():
        with open(os.path.join(d, "seed-" + k), "wb") as f:
            f.write(v)


def report(body):
    """One HID reply record: the length byte, then the report (ID at byte 0)."""
    return bytes([len(body)]) + body


def read_reply(values):
    r = bytearray(65)
    for i, v in enumerate(values):
        r[11 + 3 * i:13 + 3 * i] = struct.pack(">H", v)
    return bytes(r)


usb = {
    "read2": pre(0, 100, 2) + report(read_reply([7, 8])),
    "read40": pre(0, 0, 40) + report(read_reply(range(18))) + report(read_reply(range(18, 36))) + report(read_reply([36, 37, 38, 39])),
    "read_short_report": pre(0, 0, 10) + report(read_reply(range(10))[:20]),
    "read_missing_chunk": pre(0, 0, 20) + b"\x00" + report(read_reply([1, 2])),
    "read_image_end": pre(0, 65530, 5) + report(read_reply(range(5))),
    "write3": pre(1, 1, 3) + report(bytes(65)) + report(bytes(65)),
    "write0": pre(1, 1, 0) + report(bytes(1)),
    "write_unanswered": pre(1, 1, 4) + b"\x00",
}
d = os.path.join(HERE, "corpus", "usb_reply")
os.makedirs(d, exist_ok=True)
for k, v in usb.items():
    with open(os.path.join(d, "seed-" + k), "wb") as f:
        f.write(v)
