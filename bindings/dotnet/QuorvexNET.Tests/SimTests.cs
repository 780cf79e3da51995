// The assembly against the simulator over TCP: holding register i holds i,
// and writes change the holding registers.
using System;
using System.Runtime.CompilerServices;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class SimTests : IDisposable
{
    private const byte Unit = 1;
    private readonly SimFixture _sim;
    private readonly Quorvex _q = new();

    public SimTests(SimFixture sim)
    {
        _sim = sim;
        _q.TransTwoRegs(1);
    }

    public void Dispose()
    {
        _q.Disconnect();
        _q.TransTwoRegs(1);
    }

    private void Connect() => Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));

    private void ClearImage(ushort start, ushort count)
    {
        for (int i = start; i < start + count; i++) _q.SetReg((ushort)i, 0);
    }

    [Fact]
    public void TwoCallReadStoresTheDeviceRegisters()
    {
        Connect();
        ClearImage(100, 10);
        Assert.Equal(0, _q.RefreshRead(Unit, 100, 10));   // the first call only sends
        Assert.Equal(0, _q.GetReg(105));
        Assert.Equal(2, Poll.Collect(_q, Unit, 100, 10));
        for (ushort i = 100; i < 110; i++) Assert.Equal(i, _q.GetReg(i));
    }

    [Fact]
    public void LinkHandleAndReplyTimeLeftFollowTheLinkAndTheRead()
    {
        _q.Disconnect();
        Assert.Equal(-1L, _q.LinkHandle());
        Assert.Equal(-1, _q.ReplyTimeLeft());
        Connect();
        Assert.True(_q.LinkHandle() >= 0);
        Assert.Equal(-1, _q.ReplyTimeLeft());                 // no read waits
        Assert.Equal(0, _q.RefreshRead(Unit, 100, 2));
        int left = _q.ReplyTimeLeft();                        // within TCP's 2 s limit
        Assert.InRange(left, 0, 2000);
        Assert.Equal(2, Poll.Collect(_q, Unit, 100, 2));
        Assert.Equal(-1, _q.ReplyTimeLeft());
        _q.Disconnect();
        Assert.Equal(-1L, _q.LinkHandle());
    }

    [Fact]
    public void TypedGettersReadTheImageAfterARead()
    {
        Connect();
        Assert.Equal(2, Poll.Read(_q, Unit, 200, 4));   // words 200 201 202 203

        uint hiFirst = (200u << 16) | 201u;
        ulong dHiFirst = (202ul << 48) | (203ul << 32) | (200ul << 16) | 201ul;   // w1 w0 w3 w2
        Assert.Equal(hiFirst, _q.GetULong(200));
        Assert.Equal(BitConverter.UInt32BitsToSingle(hiFirst), _q.GetFloat(200));
        Assert.Equal(BitConverter.UInt64BitsToDouble(dHiFirst), _q.GetDouble(200));

        _q.TransTwoRegs(0);
        uint loFirst = (201u << 16) | 200u;
        ulong dLoFirst = (203ul << 48) | (202ul << 32) | (201ul << 16) | 200ul;   // w0 w1 w2 w3
        Assert.Equal(loFirst, _q.GetULong(200));
        Assert.Equal(BitConverter.UInt32BitsToSingle(loFirst), _q.GetFloat(200));
        Assert.Equal(BitConverter.UInt64BitsToDouble(dLoFirst), _q.GetDouble(200));

        // 200 = 0b1100_1000
        Assert.Equal(1, _q.GetBit(200, 3));
        Assert.Equal(0, _q.GetBit(200, 0));
        Assert.Equal(0x00C0, _q.GetMaskReg(200, 0x00F0));
    }

    // Each word order on its own block, so a value left by the other order cannot pass for a write.
    [Theory]
    [InlineData(1, 300)]
    [InlineData(0, 400)]
    public void TypedWritesRoundTripThroughTheDevice(ushort trans, ushort b)
    {
        Connect();
        _q.TransTwoRegs(trans);
        Assert.Equal(2, Poll.Read(_q, Unit, b, 20));   // the image's copy for the bit and mask writes

        Assert.Equal(2, _q.WriteULong(Unit, b, 0xDEADBEEF));
        Assert.Equal(2, _q.WriteFloat(Unit, (ushort)(b + 2), -1.5f));
        Assert.Equal(2, _q.WriteDouble(Unit, (ushort)(b + 4), Math.PI));
        Assert.Equal(2, _q.WriteReg(Unit, (ushort)(b + 8), 0xABCD));
        Assert.Equal(2, _q.WriteRegs(Unit, (ushort)(b + 9), 3, new ushort[] { 0x1111, 0x2222, 0x3333, 0x4444 }));
        Assert.Equal(2, _q.WriteBit(Unit, (ushort)(b + 13), 15, 1));
        Assert.Equal(2, _q.WriteMaskReg(Unit, (ushort)(b + 14), 0x0F00, 0x1234));
        _q.SetReg((ushort)(b + 15), 0x5A5A);
        _q.SetReg((ushort)(b + 16), 0xA5A5);
        Assert.Equal(2, _q.UpdateRegs(Unit, (ushort)(b + 15), 2));

        // Only the read back may put values into the image now.
        ClearImage(b, 20);
        Assert.Equal(2, Poll.Read(_q, Unit, b, 20));

        Assert.Equal(0xDEADBEEFu, _q.GetULong(b));
        Assert.Equal(trans != 0 ? 0xDEAD : 0xBEEF, _q.GetReg(b));
        Assert.Equal(-1.5f, _q.GetFloat((ushort)(b + 2)));
        Assert.Equal(Math.PI, _q.GetDouble((ushort)(b + 4)));
        ulong pi = BitConverter.DoubleToUInt64Bits(Math.PI);
        ushort W(int k) => (ushort)(pi >> (16 * k));
        ushort[] onDevice = trans != 0 ? new[] { W(1), W(0), W(3), W(2) } : new[] { W(0), W(1), W(2), W(3) };
        for (int k = 0; k < 4; k++) Assert.Equal(onDevice[k], _q.GetReg((ushort)(b + 4 + k)));

        Assert.Equal(0xABCD, _q.GetReg((ushort)(b + 8)));
        Assert.Equal(new ushort[] { 0x1111, 0x2222, 0x3333, (ushort)(b + 12) },
                     new[] { _q.GetReg((ushort)(b + 9)), _q.GetReg((ushort)(b + 10)),
                             _q.GetReg((ushort)(b + 11)), _q.GetReg((ushort)(b + 12)) });
        Assert.Equal((ushort)((b + 13) | 0x8000), _q.GetReg((ushort)(b + 13)));
        Assert.Equal((ushort)(((b + 14) & ~0x0F00) | 0x0200), _q.GetReg((ushort)(b + 14)));
        Assert.Equal(0x5A5A, _q.GetReg((ushort)(b + 15)));
        Assert.Equal(0xA5A5, _q.GetReg((ushort)(b + 16)));
    }

    [Fact]
    public void SetReadCmdChoosesTheInputRegisters()
    {
        Connect();
        Assert.Equal(3, _q.GetReadCmd());
        _q.SetReadCmd(4);
        _q.SetReadCmd(9);   // ignored
        Assert.Equal(4, _q.GetReadCmd());
        Assert.Equal(2, Poll.Read(_q, Unit, 10, 2));
        Assert.Equal(0xFFFF - 10, _q.GetReg(10));   // input register i holds 0xFFFF - i
        Assert.Equal(4, _q.GetReadCmd());
        Connect();
        Assert.Equal(3, _q.GetReadCmd());
    }

    // On a master of its own, so that the process-wide master keeps code 6.
    [Fact]
    public void SetWriteCmd16SendsOneRegisterAsWriteMultiple()
    {
        using var m = new QuorvexMaster();
        Assert.Equal(1, m.ConnectIP("127.0.0.1", _sim.Port));
        var sent = new System.Collections.Generic.List<byte[]>();
        m.SetTrace((dir, bytes) => { if (dir == 0) sent.Add(bytes.ToArray()); });
        Assert.Equal(6, m.GetWriteCmd());
        m.SetWriteCmd(9);   // ignored
        Assert.Equal(6, m.GetWriteCmd());
        m.SetWriteCmd(16);
        Assert.Equal(16, m.GetWriteCmd());
        // Register 300 keeps its value (i), which the other tests read.
        Assert.Equal(2, m.WriteReg(Unit, 300, 300));
        Assert.Equal(new byte[] { 0, 0, 0, 9, Unit, 16, 0x01, 0x2C, 0, 1, 2, 0x01, 0x2C }, sent[^1][2..]);
        Assert.Equal(2, Poll.Read(m, Unit, 300, 2));
        Assert.Equal(300, m.GetReg(300));
    }

    [Fact]
    public void ObjectsShareOneMasterState()
    {
        var a = new Quorvex();
        var b = new Quorvex();
        a.SetReg(500, 0x1357);
        Assert.Equal(0x1357, b.GetReg(500));
        a.TransTwoRegs(0);
        b.SetULong(502, 0x11112222);
        Assert.Equal(0x2222, a.GetReg(502));
        b.TransTwoRegs(1);

        // One object connects and sends, another collects.
        Assert.Equal(1, a.ConnectIP("127.0.0.1", _sim.Port));
        Assert.Equal(0, a.RefreshRead(Unit, 600, 4));
        Assert.Equal(2, Poll.Collect(b, Unit, 600, 4));
        Assert.Equal(603, a.GetReg(603));

        // An object that was dropped and collected closed nothing.
        ConnectThroughDroppedObject(_sim.Port);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Assert.Equal(2, Poll.Read(b, Unit, 610, 2));
        Assert.Equal(611, b.GetReg(611));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static void ConnectThroughDroppedObject(ushort port) => Assert.Equal(1, new Quorvex().ConnectIP("127.0.0.1", port));

    public static TheoryData<ushort[]?, ushort> MissingOrShortArrays => new()
    {
        { null, 2 },
        { Array.Empty<ushort>(), 1 },
        { new ushort[] { 9, 9 }, 3 },
    };

    [Theory]
    [MemberData(nameof(MissingOrShortArrays))]
    public void WriteRegsRefusesAMissingOrShortArray(ushort[]? prvals, ushort regscnt)
    {
        Connect();
        Assert.Equal(0, _q.WriteRegs(Unit, 700, regscnt, prvals));
        Assert.Equal(2, Poll.Read(_q, Unit, 700, 4));   // nothing reached the device
        for (ushort i = 700; i < 704; i++) Assert.Equal(i, _q.GetReg(i));
    }

    [Fact]
    public void NullIpFailsAndKeepsTheHeldLink()
    {
        Connect();
        Assert.Equal(0, _q.ConnectIP(null, _sim.Port));
        Assert.Equal(2, Poll.Read(_q, Unit, 710, 2));
        Assert.Equal(711, _q.GetReg(711));
    }
}
