#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets (layout: fuzz_input.hpp, and
fuzz_usb_reply.cpp for the USB target). Each seed reaches one of the cases a
master must get right: replies that are not this request's, stale and late
replies, noise and echoes left on the line, slow dribbles."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WRITE, RECONNECT = 1, 8
UNIT2 = 1 << 1  # unit 2 instead of 1
NO_STALL = 0xFF
TIME_OUT_AT_END = 0x10


def crc16(b):
    c = 0xFFFF
    for x in b:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return bytes([c & 0xFF, c >> 8])


def op(kind, start, count, post=b"", pre=b"", stall=NO_STALL, gap=0):
    return struct.pack(">BHBBHBB", kind, start, count, len(pre), len(post), stall, gap) + pre + post


def mbap(pdu, unit=1, d=0):
    """A TCP frame; d is the transaction id's difference to its request's."""
    return struct.pack(">HHH", d, 0, len(pdu) + 1) + bytes([unit]) + pdu


def rtu(pdu, unit=1):
    f = bytes([unit]) + pdu
    return f + crc16(f)


def regs(n, base=0):
    return b"".join(struct.pack(">H", (base + 7 * i) & 0xFFFF) for i in range(n))


def rd(n, fc=3, base=0):
    return bytes([fc, 2 * n]) + regs(n, base)


def ack6(reg, value):
    return struct.pack(">BHH", 6, reg, value)


def ack16(reg, count):
    return struct.pack(">BHH", 16, reg, count)


def exc(fc, code):
    return bytes([fc | 0x80, code])


def read_req(start, count, fc=3, unit=1):
    return rtu(struct.pack(">BHH", fc, start, count), unit)


# The words a write sends (fuzz_input.hpp): 0x0101 * i + 7.
W0 = 7

# The rest of the data model (fuzz_input.hpp, data_model_ops.hpp): the
# operation in bits 4-6 of an op's first byte.
COILS, INPUTS, WCOIL, WCOILS, MASK, RW, DEVID = (k << 4 for k in range(1, 8))
ON = WRITE  # a coil write: on instead of off
BIT_BYTES = bytes([0xA5, 0x3C, 0x0F, 0xF0, 0x81, 0x7E, 0x55, 0xAA])


def bits(count, seed=0x5A):
    """A reply's packed bits: whatever the device holds."""
    return bytes([(seed * (i + 1)) & 0xFF for i in range((count + 7) // 8)])


def bits_reply(fc, count):
    return bytes([fc, (count + 7) // 8]) + bits(count)


def coil_echo(n, on):
    return struct.pack(">BHH", 5, n, 0xFF00 if on else 0)


def ack15(start, count):
    return struct.pack(">BHH", 15, start, count)


def mask_echo(reg):
    return struct.pack(">BHHH", 22, reg, (reg * 3 + 0x0F0F) & 0xFFFF, ~reg & 0xFFFF)


def rw_reply(count, base=0):
    return bytes([23, 2 * count]) + regs(count, base)


def dev_id(code, objects, more=False, nxt=0, conformity=0x83):
    body = b"".join(bytes([i, len(v)]) + v for i, v in objects)
    return bytes([43, 0x0E, code, conformity, 0xFF if more else 0, nxt, len(objects)]) + body


BASIC = [(0, b"Quorvex"), (1, b"QX-1"), (2, b"1.0")]

tcp = {
    "read10": b"\0" + op(0, 0, 10, mbap(rd(10))),
    "read1_widened": b"\0" + op(0, 100, 1, mbap(rd(2))),
    "read125": b"\0" + op(0, 1000, 125, mbap(rd(125))),
    "unsolicited_before_the_reply": b"\0" + op(0, 0, 10, mbap(rd(10, base=0xDE00), d=0x1234) + mbap(rd(10)))
    + op(0, 100, 10, mbap(rd(10, base=100))),
    "unsolicited_after_the_reply": b"\0" + op(0, 0, 10, mbap(rd(10)) + mbap(rd(10, base=0xDE00), d=1))
    + op(0, 100, 10, mbap(rd(10, base=100))),
    "late_write_ack_then_refused_write": b"\x10" + op(WRITE, 10, 1, mbap(ack6(10, W0)), stall=0)
    + op(WRITE, 11, 1, mbap(exc(6, 2))) + op(WRITE, 12, 1, mbap(ack6(12, W0))),
    "late_read_reply_then_other_block": b"\x10" + op(0, 100, 10, mbap(rd(10, base=100)), stall=0)
    + op(0, 200, 10, mbap(rd(10, base=200))),
    "late_read_reply_same_block": b"\x10" + op(0, 100, 10, mbap(rd(10, base=100)), stall=0) + op(0, 100, 10),
    "one_register_of_ten": b"\0" + op(0, 0, 10, mbap(rd(1))) + op(0, 0, 10, mbap(rd(10))),
    "three_register_bytes": b"\0" + op(0, 0, 10, mbap(b"\x03\x03\x12\x34\x56")) + op(0, 0, 2, mbap(rd(2))),
    "byte_count_disagrees": b"\0" + op(0, 0, 10, mbap(b"\x03\x14" + regs(9))) + op(0, 0, 2, mbap(rd(2))),
    "protocol_id_beef": b"\0" + op(0, 0, 2, struct.pack(">HHH", 0, 0xBEEF, 7) + b"\x01" + rd(2)) + op(0, 0, 2, mbap(rd(2))),
    "other_unit": b"\0" + op(0, 0, 2, mbap(rd(2), unit=2)) + op(UNIT2, 0, 2, mbap(rd(2), unit=2)),
    "input_registers_for_holding": b"\0" + op(0, 0, 2, mbap(rd(2, fc=4))) + op(0, 0, 2, mbap(rd(2))),
    "exception_01_switches": b"\0" + op(0, 0, 2, mbap(exc(3, 1))) + op(0, 0, 2, mbap(rd(2, fc=4))),
    "exception_02_switches": b"\0" + op(0, 0, 2, mbap(exc(3, 2))) + op(0, 0, 2, mbap(rd(2, fc=4)))
    + op(0, 0, 2, mbap(exc(4, 2))) + op(0, 0, 2, mbap(rd(2))),
    "exception_06_keeps": b"\0" + op(0, 0, 2, mbap(exc(3, 6))) + op(0, 0, 2, mbap(rd(2))),
    "exception_too_long": b"\0" + op(0, 0, 2, mbap(exc(3, 2) + b"\0")) + op(0, 0, 2, mbap(rd(2))),
    "dribbled_reply": b"\x11" + op(0, 0, 2, mbap(rd(2)), gap=190) + op(0, 0, 2, mbap(rd(2))),
    "dribbled_ack": b"\x11" + op(WRITE, 5, 1, mbap(ack6(5, W0)), gap=190) + op(WRITE, 5, 1, mbap(ack6(5, W0))),
    "stale_flood": b"\0" + op(0, 0, 2, b"".join(mbap(rd(2), d=0x100 + i) for i in range(60)) + mbap(rd(2))),
    "endless_stale_flood": b"\0" + op(0, 0, 2, b"".join(mbap(rd(2), d=0x100 + i % 60000) for i in range(1500)) + mbap(rd(2))),
    "stale_every_1500": b"\x10" + op(0, 0, 2, b"".join(mbap(ack6(1, 3), d=0x100 + i) for i in range(4)) + mbap(rd(2)), gap=150),
    "write_between_the_calls": b"\x10" + op(0, 10, 2, mbap(rd(2, base=10)), stall=0)
    + op(WRITE, 50, 1, mbap(ack6(50, W0))) + op(0, 10, 2) + op(0, 10, 2, mbap(rd(2, base=10))),
    "write6": b"\0" + op(WRITE, 1, 1, mbap(ack6(1, W0))),
    "write16": b"\0" + op(WRITE, 1, 2, mbap(ack16(1, 2))),
    "write_echo_of_another_register": b"\0" + op(WRITE, 1, 1, mbap(ack6(2, W0))) + op(WRITE, 1, 1, mbap(ack6(1, W0))),
    "write_echo_of_another_count": b"\0" + op(WRITE, 1, 3, mbap(ack16(1, 2))) + op(WRITE, 1, 3, mbap(ack16(1, 3))),
    "write_exception": b"\0" + op(WRITE, 1, 2, mbap(exc(16, 2))),
    "stale_read_reply_before_write_ack": b"\0" + op(WRITE, 1, 1, mbap(rd(2), d=0xFFFF) + mbap(ack6(1, W0))),
    "length0": b"\0" + op(0, 0, 10, b"\x00\x00\x00\x00\x00\x00\x01\x03"),
    "length1": b"\0" + op(0, 0, 10, b"\x00\x00\x00\x00\x00\x01\x01\x03"),
    "length65535": b"\0" + op(0, 0, 10, b"\x00\x00\x00\x00\xff\xff\x01\x03" + bytes(64)),
    "reconnect": b"\0" + op(0, 0, 2, mbap(rd(2)), stall=3) + op(RECONNECT, 0, 2, mbap(rd(2))),
    "split_reply": b"\x03" + op(0, 0, 10, mbap(rd(10))),
    "coils12": b"\0" + op(COILS, 10, 12, mbap(bits_reply(1, 12))),
    "inputs9_exception_then_good": b"\0" + op(INPUTS, 40, 9, mbap(exc(2, 2))) + op(INPUTS, 40, 9, mbap(bits_reply(2, 9))),
    "coils_byte_count_short": b"\0" + op(COILS, 0, 16, mbap(bytes([1, 1, 0xFF]))) + op(COILS, 0, 16, mbap(bits_reply(1, 16))),
    "coils_stale_then_reply": b"\0" + op(COILS, 0, 8, mbap(bits_reply(1, 8), d=0xFFFF) + mbap(bits_reply(1, 8))),
    "coil_read_between_register_calls": b"\x10" + op(0, 10, 2, mbap(rd(2, base=10)), stall=0)
    + op(COILS, 0, 8, mbap(bits_reply(1, 8))) + op(0, 10, 2),
    "write_coil": b"\0" + op(WCOIL | ON, 7, 1, mbap(coil_echo(7, True))),
    "write_coil_echo_of_off": b"\0" + op(WCOIL | ON, 7, 1, mbap(coil_echo(7, False))) + op(WCOIL, 7, 1, mbap(coil_echo(7, False))),
    "write_coils": b"\0" + op(WCOILS, 20, 19, mbap(ack15(20, 19))),
    "write_coils_exception": b"\0" + op(WCOILS, 20, 19, mbap(exc(15, 3))),
    "mask_write": b"\0" + op(MASK, 4, 1, mbap(mask_echo(4))),
    "read_write": b"\0" + op(RW, 30, 3, mbap(rw_reply(3, base=30))),
    "read_write_short": b"\0" + op(RW, 30, 3, mbap(rw_reply(2))) + op(RW, 30, 3, mbap(rw_reply(3))),
    "device_id_past_the_largest_pdu": b"\0" + op(DEVID, 0, 0, mbap(dev_id(3, [(i, bytes([i])) for i in range(255)])))
    + op(0, 0, 2, mbap(rd(2))),
    "read0": b"\0" + op(0, 0, 0, mbap(b"\x03\x00")),
    "device_id": b"\0" + op(DEVID, 0, 0, mbap(dev_id(3, BASIC))),
    "device_id_basic_after_refusal": b"\0" + op(DEVID, 0, 0, mbap(exc(43, 2)) + mbap(dev_id(1, BASIC), d=1)),
    "device_id_more": b"\0" + op(DEVID, 0, 0, mbap(dev_id(3, BASIC[:2], True, 2)) + mbap(dev_id(3, BASIC[2:]), d=1)),
    "device_id_bad_structure": b"\0" + op(DEVID, 0, 0, mbap(dev_id(3, BASIC)[:-1])) + op(DEVID, 0, 0, mbap(dev_id(3, BASIC))),
}

rtu_seeds = {
    "read10": b"\0" + op(0, 0, 10, rtu(rd(10))),
    "read1_widened": b"\0" + op(0, 100, 1, rtu(rd(2))),
    "one_register_of_ten": b"\0" + op(0, 0, 10, rtu(rd(1))) + op(0, 0, 10, rtu(rd(10))),
    "three_register_bytes": b"\0" + op(0, 0, 2, rtu(b"\x03\x03\x00\x01\x02")) + op(0, 0, 2, rtu(rd(2))),
    "byte_count_disagrees": b"\0" + op(0, 0, 10, rtu(b"\x03\x12" + regs(10))) + op(0, 0, 10, rtu(rd(10))),
    "other_unit": b"\0" + op(0, 0, 2, rtu(rd(2), unit=2)) + op(0, 0, 2, rtu(rd(2))),
    "garbage_from_unit_55": b"\0" + op(0, 0, 10, rtu(b"\x03\xee" + bytes(20), unit=0x55)) + op(0, 0, 10, rtu(rd(10))),
    "bad_crc": b"\0" + op(0, 0, 2, rtu(rd(2))[:-1] + b"\0") + op(0, 0, 2, rtu(rd(2))),
    "exception_02_switches": b"\0" + op(0, 0, 2, rtu(exc(3, 2))) + op(0, 0, 2, rtu(rd(2, fc=4))),
    "exception_04_keeps": b"\0" + op(0, 0, 2, rtu(exc(3, 4))) + op(0, 0, 2, rtu(rd(2))),
    "noise_before_the_request": b"\0" + op(0, 0, 2, rtu(rd(2)), pre=b"\x00\xff\x55") + op(0, 0, 2, rtu(rd(2))),
    "noise_before_a_connect": b"\0" + op(RECONNECT, 0, 2, rtu(rd(2)), pre=b"\x11\x22\x33"),
    "cut_reply_then_the_rest": b"\0" + op(0, 0, 10, rtu(rd(10)), stall=5) + op(0, 0, 10, rtu(rd(10))),
    "late_reply": b"\0" + op(0, 0, 10, rtu(rd(10)), stall=0) + op(0, 0, 10, rtu(rd(10))) + op(0, 0, 10, rtu(rd(10))),
    "echo_then_reply": b"\0" + op(0, 0, 10, read_req(0, 10) + rtu(rd(10))),
    "echo_of_a_widened_read_alone": b"\0" + op(0, 100, 1, read_req(100, 2)) + op(0, 100, 1, rtu(rd(2))),
    "echo_then_exception": b"\0" + op(0, 0, 10, read_req(0, 10) + rtu(exc(3, 1))),
    "echo_of_a_write_alone": b"\0" + op(WRITE, 1, 2, rtu(struct.pack(">BHHBHH", 16, 1, 2, 4, W0, 0x0101 + W0))),
    "echo_then_write6_ack": b"\0" + op(WRITE, 1, 1, rtu(ack6(1, W0)) * 2),
    "split_reply": b"\x04" + op(0, 0, 10, rtu(rd(10))),
    "image_end": b"\0" + op(0, 65533, 2, rtu(rd(2))),
    "write6": b"\0" + op(WRITE, 1, 1, rtu(ack6(1, W0))),
    "write16": b"\0" + op(WRITE, 1, 2, rtu(ack16(1, 2))),
    "write_exception": b"\0" + op(WRITE, 1, 2, rtu(exc(16, 2))),
    "write_echo_of_another_value": b"\0" + op(WRITE, 1, 1, rtu(ack6(1, W0 + 1))) + op(WRITE, 1, 1, rtu(ack6(1, W0))),
    "write_between_reads": b"\0" + op(0, 10, 2, rtu(rd(2))) + op(WRITE, 50, 1, rtu(ack6(50, W0)), pre=rtu(rd(2)))
    + op(0, 10, 2, rtu(rd(2))),
    "coils12": b"\0" + op(COILS, 10, 12, rtu(bits_reply(1, 12))),
    "coils1": b"\0" + op(COILS, 65534, 1, rtu(bits_reply(1, 1))),
    "inputs9_exception_then_good": b"\0" + op(INPUTS, 40, 9, rtu(exc(2, 2))) + op(INPUTS, 40, 9, rtu(bits_reply(2, 9))),
    "coils_byte_count_short": b"\0" + op(COILS, 0, 16, rtu(bytes([1, 1, 0xFF]))) + op(COILS, 0, 16, rtu(bits_reply(1, 16))),
    "coils_other_unit": b"\0" + op(COILS, 0, 8, rtu(bits_reply(1, 8), unit=2)) + op(COILS, 0, 8, rtu(bits_reply(1, 8))),
    "coils_echo_then_reply": b"\0" + op(COILS, 0, 8, read_req(0, 8, fc=1) + rtu(bits_reply(1, 8))),
    "write_coil": b"\0" + op(WCOIL | ON, 7, 1, rtu(coil_echo(7, True))),
    "write_coil_echo_then_ack": b"\0" + op(WCOIL | ON, 7, 1, rtu(coil_echo(7, True)) * 2),
    "write_coil_noise_queued": b"\0" + op(WCOIL, 7, 1, rtu(coil_echo(7, False)), pre=b"\x01\x05\x00"),
    "write_coils": b"\0" + op(WCOILS, 20, 19, rtu(ack15(20, 19))),
    "write_coils_echo_alone": b"\0" + op(WCOILS, 20, 8, rtu(struct.pack(">BHHB", 15, 20, 8, 1) + BIT_BYTES[:1])),
    "mask_write": b"\0" + op(MASK, 4, 1, rtu(mask_echo(4))),
    "mask_write_exception": b"\0" + op(MASK, 4, 1, rtu(exc(22, 2))) + op(MASK, 4, 1, rtu(mask_echo(4))),
    "read_write": b"\0" + op(RW, 30, 3, rtu(rw_reply(3, base=30))),
    "read_write_long_tail": b"\0" + op(RW, 30, 3, rtu(rw_reply(3)) + b"\x00\x17") + op(RW, 30, 3, rtu(rw_reply(3))),
    "device_id": b"\0" + op(DEVID, 0, 0, rtu(dev_id(3, BASIC))),
    "device_id_cut": b"\0" + op(DEVID, 0, 0, rtu(dev_id(3, BASIC)), stall=12) + op(DEVID, 0, 0, rtu(dev_id(3, BASIC))),
    "device_id_basic_after_refusal": b"\0" + op(DEVID, 0, 0, rtu(exc(43, 2))),
    "device_id_more": b"\0" + op(DEVID, 0, 0, rtu(dev_id(3, BASIC[:2], True, 2))),
    "device_id_object_past_the_end": b"\0" + op(DEVID, 0, 0, rtu(dev_id(3, BASIC)[:-2] + b"\x09")),
    "device_id_past_the_largest_pdu": b"\0" + op(DEVID, 0, 0, rtu(dev_id(3, [(i, bytes([i])) for i in range(255)])))
    + op(0, 0, 2, rtu(rd(2))),
    "read0_refused": b"\0" + op(0, 0, 0, rtu(b"\x03\x00")) + op(0, 0, 2, rtu(rd(2))),
}


def report(body, flags=0):
    """One HID record: flags (1: late, 2: already waiting), length, the report (ID at byte 0)."""
    return bytes([flags, len(body)]) + body


def usb_reply(values):
    r = bytearray(65)
    for i, v in enumerate(values):
        r[11 + 3 * i:13 + 3 * i] = struct.pack(">H", v)
    return bytes(r)


def uop(kind, start, count, records=b""):
    return struct.pack(">BHBH", kind, start, count, len(records)) + records


usb = {
    "read2": b"\0" + uop(0, 100, 2, report(usb_reply([7, 8]))),
    "read40": b"\0" + uop(0, 0, 40, report(usb_reply(range(18))) + report(usb_reply(range(18, 36)))
                          + report(usb_reply([36, 37, 38, 39]))),
    "read_short_report": b"\0" + uop(0, 0, 10, report(usb_reply(range(10))[:20])),
    "read_missing_chunk": b"\0" + uop(0, 0, 20, report(b"") + report(usb_reply([1, 2]))),
    "read_image_end": b"\0" + uop(0, 65530, 5, report(usb_reply(range(5)))),
    "late_report_then_read": b"\0" + uop(0, 0, 2, report(usb_reply([1, 2]), 1)) + uop(0, 100, 2, report(usb_reply([9, 9]))),
    "late_chunk_report": b"\0" + uop(0, 0, 20, report(usb_reply(range(18)), 1) + report(usb_reply([5, 6]))),
    "report_already_waiting": b"\0" + uop(0, 100, 2, report(usb_reply([1, 1]), 2) + report(usb_reply([7, 8]))),
    "late_report_then_write": b"\0" + uop(0, 0, 2, report(usb_reply([1, 2]), 1)) + uop(WRITE, 5, 1, report(b"")),
    "write3": b"\0" + uop(WRITE, 1, 3, report(bytes(65)) + report(bytes(65))),
    "write_unanswered": b"\0" + uop(WRITE, 1, 4, report(b"")),
    "reconnect": b"\0" + uop(0, 0, 2, report(usb_reply([3, 4]), 1)) + uop(RECONNECT, 0, 2, report(usb_reply([5, 6]))),
    "data_model_refused": b"\0" + b"".join(uop(k, 0, 8) for k in (COILS, INPUTS, WCOIL, WCOILS, MASK, RW, DEVID))
    + uop(0, 0, 2, report(usb_reply([1, 2]))),
}

for name, seeds in (("tcp_reply", tcp), ("rtu_reply", rtu_seeds), ("usb_reply", usb)):
    d = os.path.join(HERE, "corpus", name)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        if f.startswith("seed-"):
            os.remove(os.path.join(d, f))
    for k, v in seeds.items():
        with open(os.path.join(d, "seed-" + k), "wb") as f:
            f.write(v)
