// The serial connects from .NET: a path reaches the native link intact, and
// RTU reads and writes work over a pty pair with the simulator on the far end.
using System;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class SerialTests : IClassFixture<RtuSimFixture>, IDisposable
{
    private const byte Unit = 1;
    private readonly RtuSimFixture _rtu;
    private readonly Quorvex _q = new();

    public SerialTests(RtuSimFixture rtu)
    {
        _rtu = rtu;
        _q.TransTwoRegs(1);
    }

    public void Dispose() => _q.Disconnect();

    [Fact]
    public void PathConnectReadsAndWritesOverRtu()
    {
        Assert.Equal(1, _q.ConnectPortPath(_rtu.MasterPath, RtuSimFixture.Baud));
        Assert.Equal(2, Poll.Read(_q, Unit, 800, 4));
        for (ushort i = 800; i < 804; i++) Assert.Equal(i, _q.GetReg(i));

        Assert.Equal(2, _q.WriteDouble(Unit, 810, -0.125));
        _q.SetDouble(810, 0);
        Assert.Equal(2, Poll.Read(_q, Unit, 810, 4));
        Assert.Equal(-0.125, _q.GetDouble(810));
    }

    [Fact]
    public void NullPathFailsAndKeepsTheHeldPort()
    {
        Assert.Equal(1, _q.ConnectPortPath(_rtu.MasterPath, RtuSimFixture.Baud));
        Assert.Equal(0, _q.ConnectPortPath(null, RtuSimFixture.Baud));
        Assert.Equal(2, Poll.Read(_q, Unit, 820, 2));
        Assert.Equal(821, _q.GetReg(821));
    }
}
