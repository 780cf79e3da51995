// The serial line's settings, Modbus ASCII, report server id and the
// system's reason for a failed open, from .NET: the same arguments reach the
// native library, and a parity that is no ASCII letter is refused, not cut
// to a byte.
using System;
using System.IO;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class LineTests : IClassFixture<RtuSimFixture>
{
    private readonly RtuSimFixture _rtu;

    public LineTests(RtuSimFixture rtu) => _rtu = rtu;

    [Fact]
    public void LineFormatsAreCheckedAndAPtyTakesEvenParity()
    {
        using var m = new QuorvexMaster();
        Assert.Equal(0, m.SetLineFormat(8, 'X', 1));
        Assert.Equal((byte)Reason.Refused, m.LastReason());
        Assert.Equal(0, m.SetLineFormat(8, '\u0145', 1));  // its low byte would read as 'E'
        Assert.Equal(0, m.SetLineFormat(9, 'N', 1));
        Assert.Equal(1, m.SetLineFormat(8, 'E', 1));
        Assert.Equal(1, m.ConnectPortPath(_rtu.MasterPath, RtuSimFixture.Baud));
        Assert.Equal(2, Poll.Read(m, 1, 830, 2));
        Assert.Equal(831, m.GetReg(831));
        Assert.Equal(0, m.SetRS485(1, 0, 0));  // a pty has no RS-485 mode
        Assert.NotEqual(0, m.LastOsError());
    }

    [Fact]
    public void AsciiOverTcpAndTheServerId()
    {
        var sim = new Child(Sim.Program, "quorvex-sim: serving ASCII over TCP on 127.0.0.1:", "--asciitcp", "0", "--seconds", "60");
        using (sim)
        {
            ushort port = ushort.Parse(sim.ReadyLine.AsSpan(sim.ReadyLine.LastIndexOf(':') + 1));
            var q = new Quorvex();
            Assert.Equal(1, q.ConnectAsciiOverTcp("127.0.0.1", port));
            Assert.Equal(2, Poll.Read(q, 1, 40, 3));
            Assert.Equal(42, q.GetReg(42));
            var id = new byte[64];
            Assert.Equal(2, q.ReportServerId(1, id, (ushort)id.Length, out ushort len));
            Assert.True(len >= 5);
            Assert.Equal(0xB4, id[0]);
            Assert.Equal(0, q.ReportServerId(1, new byte[2], 8, out len));  // shorter than it says
            Assert.Equal((byte)Reason.Refused, q.LastReason());
            Assert.Equal(0, len);
            q.SetTurnaround(10);
            Assert.Equal(2, q.WriteReg(0, 60, 6060));  // a broadcast: carried out, unanswered
            Assert.Equal(2, Poll.Read(q, 1, 60, 2));
            Assert.Equal(6060, q.GetReg(60));
            q.Disconnect();
        }
    }

    [Fact]
    public void APortThatWillNotOpenSaysWhy()
    {
        if (!OperatingSystem.IsLinux()) return;
        var q = new Quorvex();
        Assert.Equal(0, q.ConnectAsciiPath("/dev/qvx-no-such-port", 19200));
        Assert.Equal(2, q.LastOsError());  // ENOENT
        string file = Path.GetTempFileName();
        try
        {
            Assert.Equal(0, q.ConnectPortPath(file, 19200));
            Assert.Equal(25, q.LastOsError());  // ENOTTY: not a serial port
        }
        finally
        {
            File.Delete(file);
        }
    }
}
