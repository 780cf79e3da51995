// The data-model operations from .NET against the simulator, over TCP and
// over RTU: coils, discrete inputs, read/write in one exchange and the
// device's mask write round trip, the device identification comes back as
// text, the bit image is the native one, and missing or short arrays and
// buffers stop in .NET without reaching the device. Against scripted
// servers: each operation's exception and malformed replies give their
// reason, exception code and counters.
using System;
using System.Text;
using System.Threading;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class DataModelTests : IClassFixture<RtuSimFixture>, IDisposable
{
    private const byte Unit = 1;
    private readonly SimFixture _sim;
    private readonly RtuSimFixture _rtu;
    private readonly Quorvex _q = new();

    public DataModelTests(SimFixture sim, RtuSimFixture rtu)
    {
        _sim = sim;
        _rtu = rtu;
    }

    public void Dispose() => _q.Disconnect();

    private void Connect(string link) => Assert.Equal(1, link == "tcp"
        ? _q.ConnectIP("127.0.0.1", _sim.Port)
        : _q.ConnectPortPath(_rtu.MasterPath, RtuSimFixture.Baud));

    // Both calls of a bit read; the collecting one is repeated while it gives 1, for two seconds.
    private ushort ReadBits(bool coils, ushort start, ushort count)
    {
        Func<ushort> once = coils ? () => _q.RefreshCoils(Unit, start, count) : () => _q.RefreshInputs(Unit, start, count);
        if (once() != 0) return 100;
        var until = DateTime.UtcNow.AddSeconds(2);
        ushort r;
        do
        {
            Thread.Sleep(5);
            r = once();
        } while (r == 1 && DateTime.UtcNow < until);
        return r;
    }

    [Theory]
    [InlineData("tcp", 3000)]
    [InlineData("rtu", 4000)]
    public void CoilsAndDiscreteInputsRoundTrip(string link, ushort b)
    {
        Connect(link);
        Assert.Equal(2, ReadBits(true, b, 20));
        for (int i = b; i < b + 20; i++) Assert.Equal(i % 3 == 0 ? 1 : 0, _q.GetCoil((ushort)i));
        Assert.Equal(2, ReadBits(false, b, 9));
        for (int i = b; i < b + 9; i++) Assert.Equal(i & 1, _q.GetInput((ushort)i));

        byte[] pattern = { 0b1010_0110, 0b0000_0011 };   // 10 coils, LSB first
        Assert.Equal(2, _q.WriteCoils(Unit, b, 10, pattern));
        Assert.Equal(2, _q.WriteCoil(Unit, (ushort)(b + 12), 1));
        Assert.Equal(2, ReadBits(true, b, 13));
        for (int i = 0; i < 10; i++) Assert.Equal((pattern[i / 8] >> (i % 8)) & 1, _q.GetCoil((ushort)(b + i)));
        Assert.Equal(1, _q.GetCoil((ushort)(b + 12)));
    }

    [Theory]
    [InlineData("tcp")]
    [InlineData("rtu")]
    public void DeviceIdentificationComesBackAsText(string link)
    {
        Connect(link);
        var buf = new byte[256];
        Assert.Equal(2, _q.ReadDeviceId(Unit, buf, (ushort)buf.Length));
        string text = Encoding.ASCII.GetString(buf, 0, Array.IndexOf(buf, (byte)0));
        Assert.StartsWith("VendorName=Quorvex\nProductCode=QVX-SIM\nMajorMinorRevision=", text);
        Assert.EndsWith("ProductName=quorvex-sim\nModelName=libmodbus slave\n", text);
        // Too small a buffer: 1, and an empty text.
        Assert.Equal(1, _q.ReadDeviceId(Unit, buf, 20));
        Assert.Equal(0, buf[0]);
    }

    [Theory]
    [InlineData("tcp", 900)]
    [InlineData("rtu", 1100)]
    public void ReadWriteRegsWritesAndReadsInOneExchange(string link, ushort b)
    {
        Connect(link);
        Assert.Equal(2, _q.ReadWriteRegs(Unit, b, 3, (ushort)(b + 50), 2, new ushort[] { 7, 8, 9 }));
        for (ushort i = b; i < b + 3; i++) Assert.Equal(i, _q.GetReg(i));
        Assert.Equal(2, Poll.Read(_q, Unit, (ushort)(b + 50), 2));
        Assert.Equal(7, _q.GetReg((ushort)(b + 50)));
        Assert.Equal(8, _q.GetReg((ushort)(b + 51)));
    }

    [Theory]
    [InlineData("tcp", 960)]
    [InlineData("rtu", 1160)]
    public void WriteMaskRegDeviceChangesTheMaskedBitsOnTheDevice(string link, ushort r)
    {
        Connect(link);
        Assert.Equal(2, _q.WriteMaskRegDevice(Unit, r, 0xFF0F, 0x0050));
        Assert.Equal(2, Poll.Read(_q, Unit, r, 2));
        Assert.Equal((r & 0xFF0F) | (0x0050 & ~0xFF0F), _q.GetReg(r));
    }

    [Fact]
    public void MissingOrShortArraysAndBuffersStopInDotNet()
    {
        Connect("tcp");
        _q.ResetCounters();
        Func<ushort>[] refused =
        {
            () => _q.WriteCoils(Unit, 0, 9, null),
            () => _q.WriteCoils(Unit, 0, 9, new byte[1]),
            () => _q.ReadWriteRegs(Unit, 990, 2, 980, 2, null),
            () => _q.ReadWriteRegs(Unit, 990, 2, 980, 3, new ushort[] { 1, 2 }),
            () => _q.ReadDeviceId(Unit, null, 64),
            () => _q.ReadDeviceId(Unit, new byte[10], 64),
        };
        foreach (var call in refused)
        {
            Assert.Equal(0, call());
            Assert.Equal((byte)Reason.Refused, _q.LastReason());
        }
        Assert.Equal(0u, _q.GetCounters().Requests);
        // Nothing reached the device: its registers and the image are as they were.
        Assert.Equal(0, _q.GetReg(990));
        Assert.Equal(2, Poll.Read(_q, Unit, 980, 3));
        for (ushort i = 980; i < 983; i++) Assert.Equal(i, _q.GetReg(i));
    }

    // Each operation against a server that answers its first request with
    // exception 01 and its second with an exception reply one byte too long.
    public static TheoryData<string> Operations => new()
    {
        "RefreshCoils", "RefreshInputs", "WriteCoil", "WriteCoils", "WriteMaskRegDevice", "ReadWriteRegs", "ReadDeviceId",
    };

    private ushort Run(string op)
    {
        var buf = new byte[64];
        return op switch
        {
            "RefreshCoils" => _q.RefreshCoils(Unit, 0, 8) == 0 ? _q.RefreshCoils(Unit, 0, 8) : (ushort)100,
            "RefreshInputs" => _q.RefreshInputs(Unit, 0, 8) == 0 ? _q.RefreshInputs(Unit, 0, 8) : (ushort)100,
            "WriteCoil" => _q.WriteCoil(Unit, 3, 1),
            "WriteCoils" => _q.WriteCoils(Unit, 3, 8, new byte[] { 0x5A }),
            "WriteMaskRegDevice" => _q.WriteMaskRegDevice(Unit, 3, 0xFF00, 0x0012),
            "ReadWriteRegs" => _q.ReadWriteRegs(Unit, 0, 2, 10, 1, new ushort[] { 7 }),
            _ => _q.ReadDeviceId(Unit, buf, (ushort)buf.Length),
        };
    }

    [Theory]
    [MemberData(nameof(Operations))]
    public void ExceptionAndMalformedRepliesGiveTheirReason(string op)
    {
        using var server = new ScriptedServer(s =>
        {
            for (int n = 0; ; n++)
            {
                byte[] req = ScriptedServer.ReadFrame(s);
                byte fc = (byte)(req[7] | 0x80);
                s.Send(ScriptedServer.Reply(req, n == 0 ? new byte[] { fc, 1 } : new byte[] { fc, 2, 0 }));
            }
        });
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", server.Port));
        Assert.Equal(1, Run(op));
        Assert.Equal((byte)Reason.Exception, _q.LastReason());
        Assert.Equal(1, _q.LastException());
        Assert.Equal(1, Run(op));
        Assert.Equal((byte)Reason.BadFrame, _q.LastReason());
        Assert.Equal(0, _q.LastException());
        QuorvexCounters c = _q.GetCounters();
        Assert.Equal(2u, c.Requests);
        Assert.Equal(1u, c.Exceptions);
        Assert.Equal(1u, c.BadFrames);
        Assert.Equal(0u, c.Replies);
    }

    [Fact]
    public void TheBitImageIsTheNativeOne()
    {
        _q.SetCoil(65534, 1);
        Assert.Equal(1, new Quorvex().GetCoil(65534));
        Assert.Equal(0, _q.GetInput(65534));
        _q.SetCoil(65535, 1);
        Assert.Equal(0, _q.GetCoil(65535));
        _q.SetCoil(65534, 0);
        Assert.Equal(0, _q.GetCoil(65534));
    }
}
