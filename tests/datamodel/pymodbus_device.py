"""A pymodbus 3.0 server as a peer: device identification, coils, discrete
inputs and registers, on Modbus TCP, RTU or ASCII frames over TCP at
127.0.0.1 (a free port), or Modbus RTU or ASCII on a tty. Prints one ready line, then serves
until its time is up.

    pymodbus_device.py tcp|rtutcp|asciitcp SECONDS
    pymodbus_device.py rtu|ascii SECONDS TTY
"""
import asyncio
import os
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer, ModbusSocketFramer

# What the tests expect of this device.
IDENTITY = {
    0x00: "pymodbus peer",
    0x01: "PM-3",
    0x02: "3.0.0",
    0x03: "http://localhost/pm",
    0x04: "Peer of the tests",
    0x05: "model \\ one",
    0x80: "private",
}
SIZE = 65535  # addresses 0..65534


def context():
    block = lambda f: ModbusSequentialDataBlock(0, [f(i) for i in range(SIZE)])
    slave = ModbusSlaveContext(
        co=block(lambda i: i % 4 == 1),
        di=block(lambda i: i % 6 < 2),
        hr=block(lambda i: (i * 11) & 0xFFFF),
        ir=block(lambda i: 0),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=slave, single=True)


async def main():
    kind, seconds = sys.argv[1], float(sys.argv[2])
    identity = ModbusDeviceIdentification(info=IDENTITY)
    if kind in ("tcp", "rtutcp", "asciitcp"):
        framer = {"tcp": ModbusSocketFramer, "rtutcp": ModbusRtuFramer, "asciitcp": ModbusAsciiFramer}[kind]
        server = ModbusTcpServer(context(), framer, identity, ("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"pymodbus: listening on 127.0.0.1:{server.server.sockets[0].getsockname()[1]}", flush=True)
    else:
        framer = ModbusRtuFramer if kind == "rtu" else ModbusAsciiFramer
        server = ModbusSerialServer(context(), framer, identity, port=sys.argv[3], baudrate=19200)
        await server.start()  # serve_forever does not open the port
        task = asyncio.create_task(server.serve_forever())
        print(f"pymodbus: serving {kind.upper()} on {sys.argv[3]}", flush=True)
    try:
        await asyncio.wait_for(task, seconds)
    except asyncio.TimeoutError:
        pass
    os._exit(0)  # its own shutdown sleeps for seconds


asyncio.run(main())
