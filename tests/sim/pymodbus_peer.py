"""quorvex-sim seen through pymodbus, a second client independent of libmodbus:
coils, discrete inputs, device identification and the server id over TCP, RTU
over TCP, ASCII over TCP and UDP.

usage: /usr/bin/python3 pymodbus_peer.py PATH-TO-QUORVEX-SIM
"""
import subprocess
import sys

from pymodbus.client import ModbusTcpClient, ModbusUdpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReportSlaveIdRequest
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer

BASIC = {0: b"Quorvex", 1: b"QVX-SIM"}
REGULAR = {4: b"quorvex-sim", 5: b"libmodbus slave"}
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def start(sim, link):
    proc = subprocess.Popen([sim, link, "0", "--seconds", "60"], stdout=subprocess.PIPE, text=True)
    ready = proc.stdout.readline().strip()
    if not ready.startswith("quorvex-sim: "):
        proc.kill()
        raise RuntimeError(f"{link}: no ready line (got {ready!r})")
    return proc, int(ready.rsplit(":", 1)[1])


def device_id(client, code, obj=0):
    reply = client.execute(ReadDeviceInformationRequest(code, obj, unit=1))
    if reply.isError():
        return reply
    info = dict(reply.information)
    info.pop(2, None)  # the revision follows the project's version
    return info


def bits(reply, n):
    return reply.bits[:n] if not reply.isError() else reply


def server_id(client):
    reply = client.execute(ReportSlaveIdRequest(unit=1))
    if reply.isError():
        return reply
    # libmodbus's id byte and run indicator, then "LMB" and its version
    # (pymodbus reads a run indicator at the end, where libmodbus has none).
    return reply.identifier[:5]


def tables(name, client):
    check(f"{name} coils 0..18", bits(client.read_coils(0, 19, slave=1), 19), [i % 3 == 0 for i in range(19)])
    check(f"{name} inputs 3..11", bits(client.read_discrete_inputs(3, 9, slave=1), 9), [bool(i & 1) for i in range(3, 12)])
    check(f"{name} holding 7..9", client.read_holding_registers(7, 3, slave=1).registers, [7, 8, 9])
    check(f"{name} basic identification", device_id(client, 1), BASIC)
    check(f"{name} regular identification", device_id(client, 2), {**BASIC, **REGULAR})
    check(f"{name} model name alone", device_id(client, 4, 5), {5: REGULAR[5]})
    check(f"{name} server id", server_id(client), b"\xb4\xffLMB")


def main(sim):
    procs = []
    try:
        tcp, port = start(sim, "--tcp")
        procs.append(tcp)
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=2)
        check("tcp connect", c.connect(), True)
        tables("tcp", c)
        check("tcp write coil", c.write_coil(7, True, slave=1).isError(), False)
        written = [True, False, True, True, False, False, True, True, True]
        check("tcp write coils", c.write_coils(50, written, slave=1).isError(), False)
        check("tcp coils read back", bits(c.read_coils(6, 3, slave=1), 3), [True, True, False])
        check("tcp nine coils read back", bits(c.read_coils(50, 9, slave=1), 9), written)
        c.close()

        rtutcp, port = start(sim, "--rtutcp")
        procs.append(rtutcp)
        c = ModbusTcpClient("127.0.0.1", port=port, framer=ModbusRtuFramer, timeout=2)
        check("rtutcp connect", c.connect(), True)
        tables("rtutcp", c)
        c.close()

        asciitcp, port = start(sim, "--asciitcp")
        procs.append(asciitcp)
        c = ModbusTcpClient("127.0.0.1", port=port, framer=ModbusAsciiFramer, timeout=2)
        check("asciitcp connect", c.connect(), True)
        tables("asciitcp", c)
        check("asciitcp write register", c.write_register(900, 0xBEEF, slave=1).isError(), False)
        check("asciitcp register read back", c.read_holding_registers(899, 3, slave=1).registers, [899, 0xBEEF, 901])
        c.close()

        udp, port = start(sim, "--udp")
        procs.append(udp)
        c = ModbusUdpClient("127.0.0.1", port=port, timeout=2)
        check("udp connect", c.connect(), True)
        tables("udp", c)
        c.close()
    except Exception as e:  # a failed start or a broken reply ends the run
        failures.append(f"stopped early: {e!r}")
    finally:
        for p in procs:
            p.terminate()
            p.wait(timeout=10)
    for f in failures:
        print("FAIL", f)
    print(f"pymodbus peer: {'failed' if failures else 'all checks passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
