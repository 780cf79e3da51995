"""A pymodbus 3.0 server as a peer for the serial framings: Modbus ASCII or
RTU on a tty, or ASCII over TCP at 127.0.0.1 (a free port). Holding
register i holds 7 * i, coil i is on when i % 3 == 0. Prints one ready line,
then serves until its time is up.

    pymodbus_line.py ascii|rtu SECONDS TTY
    pymodbus_line.py asciitcp SECONDS
"""
import asyncio
import os
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer

SIZE = 2000


def context():
    block = lambda f: ModbusSequentialDataBlock(0, [f(i) for i in range(SIZE)])
    slave = ModbusSlaveContext(
        co=block(lambda i: i % 3 == 0),
        di=block(lambda i: i % 2),
        hr=block(lambda i: (7 * i) & 0xFFFF),
        ir=block(lambda i: 0),
        zero_mode=True,
    )
    return ModbusServerContext(slaves=slave, single=True)


async def main():
    kind, seconds = sys.argv[1], float(sys.argv[2])
    identity = ModbusDeviceIdentification(info={0x00: "pymodbus line", 0x01: "PL-1", 0x02: "3.0"})
    if kind == "asciitcp":
        server = ModbusTcpServer(context(), ModbusAsciiFramer, identity, ("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print(f"pymodbus: listening on 127.0.0.1:{server.server.sockets[0].getsockname()[1]}", flush=True)
    else:
        framer = ModbusAsciiFramer if kind == "ascii" else ModbusRtuFramer
        server = ModbusSerialServer(context(), framer, identity, port=sys.argv[3], baudrate=19200)
        await server.start()  # serve_forever does not open the port
        task = asyncio.create_task(server.serve_forever())
        print(f"pymodbus: serving {kind} on {sys.argv[3]}", flush=True)
    try:
        await asyncio.wait_for(task, seconds)
    except asyncio.TimeoutError:
        pass
    os._exit(0)  # its own shutdown sleeps for seconds


asyncio.run(main())
