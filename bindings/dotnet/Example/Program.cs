// Polls a Modbus TCP server on this machine (by default quorvex-sim --tcp 1502),
// prints live values, then writes two values and reads them back.
using System;
using QuorvexNET;

ushort port = args.Length > 0 ? ushort.Parse(args[0]) : (ushort)1502;
var mb = new Quorvex();
if (mb.ConnectIP("127.0.0.1", port) != 1)
{
    Console.Error.WriteLine($"cannot connect to 127.0.0.1:{port}");
    return 1;
}

// A read takes two calls with the same arguments: the first sends the request
// (0), the second waits for the reply and stores it in the register image
// (2), or says that nothing was stored (1). Nothing has to happen in between:
// the gap is room for work of your own while the reply travels.
bool Read(ushort startreg, ushort regscnt)
{
    mb.RefreshRead(1, startreg, regscnt);
    // ... work of your own here ...
    return mb.RefreshRead(1, startreg, regscnt) == 2;
}

for (int poll = 1; poll <= 3; poll++)
{
    if (!Read(1000, 8)) { Console.Error.WriteLine("read failed"); return 1; }
    Console.WriteLine($"poll {poll}: counter {mb.GetReg(1000)}, sine {mb.GetFloat(1002):F3}, double {mb.GetDouble(1004)}");
}

// Writes go to the device at once (2 = acknowledged) and leave the image
// alone; quick writes end as soon as the acknowledgement is in.
mb.SetQuickWrites(true);
if (mb.WriteFloat(1, 20, 3.25f) != 2 || mb.WriteRegs(1, 30, 3, new ushort[] { 7, 8, 9 }) != 2 || !Read(20, 13))
{
    Console.Error.WriteLine("write failed");
    return 1;
}
Console.WriteLine($"float at 20: {mb.GetFloat(20)}, registers 30..32: {mb.GetReg(30)} {mb.GetReg(31)} {mb.GetReg(32)}");
mb.Disconnect();
return 0;
