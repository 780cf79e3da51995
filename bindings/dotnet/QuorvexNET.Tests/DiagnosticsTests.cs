// The reasons, exception codes, counters and trace from .NET: the outcome
// table against small scripted servers on loopback, an RTU far end on a
// socat pty pair, and the simulator.
using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Threading;
using Xunit;

namespace QuorvexNET.Tests;

/// <summary>A Modbus TCP server on 127.0.0.1 that answers one connection by a script, then stops.</summary>
internal sealed class ScriptedServer : IDisposable
{
    private readonly TcpListener _listener = new(IPAddress.Loopback, 0);
    private readonly Thread _thread;
    private Socket? _conn;

    public ushort Port { get; }

    public ScriptedServer(Action<Socket> script)
    {
        _listener.Start();
        Port = (ushort)((IPEndPoint)_listener.LocalEndpoint).Port;
        _thread = new Thread(() =>
        {
            try
            {
                using Socket s = _listener.AcceptSocket();
                _conn = s;
                s.ReceiveTimeout = 10000;
                script(s);
            }
            catch (SocketException) { }
            catch (ObjectDisposedException) { }
        }) { IsBackground = true };
        _thread.Start();
    }

    // One MBAP frame: the header, then as many bytes as its length says.
    public static byte[] ReadFrame(Socket s)
    {
        byte[] head = Take(s, 6);
        byte[] rest = Take(s, (head[4] << 8) | head[5]);
        var f = new byte[6 + rest.Length];
        head.CopyTo(f, 0);
        rest.CopyTo(f, 6);
        return f;
    }

    private static byte[] Take(Socket s, int n)
    {
        var b = new byte[n];
        for (int got = 0; got < n;)
        {
            int k = s.Receive(b, got, n - got, SocketFlags.None);
            if (k == 0) throw new SocketException((int)SocketError.ConnectionReset);
            got += k;
        }
        return b;
    }

    // The PDU in the envelope of `request`: its transaction id (or `tid`) and unit.
    public static byte[] Reply(byte[] request, byte[] pdu, int? tid = null)
    {
        var f = new byte[7 + pdu.Length];
        int id = tid ?? ((request[0] << 8) | request[1]);
        f[0] = (byte)(id >> 8);
        f[1] = (byte)id;
        f[5] = (byte)(pdu.Length + 1);
        f[6] = request[6];
        pdu.CopyTo(f, 7);
        return f;
    }

    // A read reply PDU with `count` registers holding their address.
    public static byte[] Registers(byte[] request, int count)
    {
        int start = (request[8] << 8) | request[9];
        var pdu = new byte[2 + 2 * count];
        pdu[0] = request[7];
        pdu[1] = (byte)(2 * count);
        for (int i = 0; i < count; i++)
        {
            pdu[2 + 2 * i] = (byte)((start + i) >> 8);
            pdu[3 + 2 * i] = (byte)(start + i);
        }
        return pdu;
    }

    // A script still waiting for the client ends when the server goes.
    public void Dispose()
    {
        _listener.Stop();
        try { _conn?.Shutdown(SocketShutdown.Both); } catch (Exception e) when (e is SocketException or ObjectDisposedException) { }
        _thread.Join(15000);
    }
}

[Collection("sim")]
public sealed class DiagnosticsTests : IDisposable
{
    private readonly SimFixture _sim;
    private readonly Quorvex _q = new();

    public DiagnosticsTests(SimFixture sim) => _sim = sim;

    public void Dispose()
    {
        _q.SetTrace(null);
        _q.SetReplyTimeout(0);
        _q.SetQuickWrites(false);
        _q.Disconnect();
    }

    // Paced, a TCP write waits 100 ms before it looks for the acknowledgement;
    // quick, it ends with it (judged by the fastest of a few).
    [Fact]
    public void QuickWritesEndWithTheAcknowledgement()
    {
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        long Took(Func<ushort> write)
        {
            var sw = System.Diagnostics.Stopwatch.StartNew();
            Assert.Equal(2, write());
            return sw.ElapsedMilliseconds;
        }
        Assert.True(Took(() => _q.WriteReg(1, 40, 7)) >= 95, "paced");
        _q.SetQuickWrites(true);
        long fastest = long.MaxValue;
        for (int i = 0; i < 3; i++) fastest = Math.Min(fastest, Took(() => _q.WriteRegs(1, 40, 2, new ushort[] { 8, 9 })));
        Assert.True(fastest < 60, $"quick: {fastest} ms");
        _q.SetQuickWrites(false);
        Assert.True(Took(() => _q.WriteReg(1, 40, 7)) >= 95, "paced again");
    }

    private void Expect(ushort got, ushort result, Reason reason, byte exception = 0)
    {
        Assert.Equal(result, got);
        Assert.Equal((byte)reason, _q.LastReason());
        Assert.Equal(exception, _q.LastException());
    }

    // ---- the outcome table, against scripted servers ----

    public static TheoryData<string, byte, byte[]?> ReadReplies => new()
    {
        // name, the exception code the row gives (0: none), the reply PDU (null: silence)
        { "exception 01", 1, new byte[] { 0x83, 1 } },
        { "exception 02", 2, new byte[] { 0x83, 2 } },
        { "exception 03", 3, new byte[] { 0x83, 3 } },
        { "one register of ten", 0, new byte[] { 3, 2, 0, 7 } },
        { "exception with a byte too many", 0, new byte[] { 0x83, 2, 0 } },
        { "silence", 0, null },
    };

    [Theory]
    [MemberData(nameof(ReadReplies))]
    public void ReadOutcomeGivesItsReasonAndCode(string name, byte code, byte[]? pdu)
    {
        using var server = new ScriptedServer(s =>
        {
            byte[] req = ScriptedServer.ReadFrame(s);
            if (pdu is not null) s.Send(ScriptedServer.Reply(req, pdu));
            ScriptedServer.ReadFrame(s);   // waits until the client goes
        });
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", server.Port));
        _q.SetReplyTimeout(300);
        Expect(_q.RefreshRead(1, 100, 10), 0, Reason.Ok);
        Reason want = pdu is null ? Reason.Timeout : code != 0 ? Reason.Exception : Reason.BadFrame;
        Expect(_q.RefreshRead(1, 100, 10), 1, want, code);
        Assert.False(string.IsNullOrEmpty(name));
        if (code != 0) Assert.NotEqual("unknown exception", Quorvex.ExceptionText(code));
    }

    [Fact]
    public void StaleReplyIsDroppedAndCounted()
    {
        using var server = new ScriptedServer(s =>
        {
            byte[] req = ScriptedServer.ReadFrame(s);
            int tid = (req[0] << 8) | req[1];
            s.Send(ScriptedServer.Reply(req, ScriptedServer.Registers(req, 2), tid + 77));
            s.Send(ScriptedServer.Reply(req, ScriptedServer.Registers(req, 2)));
            ScriptedServer.ReadFrame(s);
        });
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", server.Port));
        Expect(_q.RefreshRead(1, 40, 2), 0, Reason.Ok);
        Expect(_q.RefreshRead(1, 40, 2), 2, Reason.Ok);
        Assert.Equal(41, _q.GetReg(41));
        QuorvexCounters c = _q.GetCounters();
        Assert.Equal((1u, 1u, 1u, 0u), (c.Requests, c.Replies, c.Stale, c.Timeouts));
        _q.ResetCounters();
        Assert.Equal(0u, _q.GetCounters().Requests);
    }

    [Fact]
    public void ResetMidReplyIsClosed()
    {
        using var server = new ScriptedServer(s =>
        {
            byte[] req = ScriptedServer.ReadFrame(s);
            s.Send(ScriptedServer.Reply(req, ScriptedServer.Registers(req, 10)), 0, 8, SocketFlags.None);
            Thread.Sleep(100);
            s.LingerState = new LingerOption(true, 0);
            s.Close();
        });
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", server.Port));
        Expect(_q.RefreshRead(1, 0, 10), 0, Reason.Ok);
        Expect(_q.RefreshRead(1, 0, 10), 1, Reason.Closed);
        Expect(_q.RefreshRead(1, 0, 10), 1, Reason.NoLink);
    }

    [Fact]
    public void SendThatFailsIsSendFailed()
    {
        // The reset comes a moment after the accept, so that the connect itself has finished.
        using var server = new ScriptedServer(s =>
        {
            Thread.Sleep(100);
            s.LingerState = new LingerOption(true, 0);
            s.Close();
        });
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", server.Port));
        Thread.Sleep(500);   // the reset has arrived
        Expect(_q.WriteReg(1, 0, 1), 0, Reason.SendFailed);
        Expect(_q.WriteReg(1, 0, 1), 0, Reason.NoLink);
    }

    [Fact]
    public void ConnectsThatFindNothingAndRefusedArguments()
    {
        var l = new TcpListener(IPAddress.Loopback, 0);
        l.Start();
        ushort closed = (ushort)((IPEndPoint)l.LocalEndpoint).Port;
        l.Stop();
        Expect(_q.ConnectIP("127.0.0.1", closed), 0, Reason.NotFound);
        Expect(_q.ConnectPortPath("/nonexistent/tty", 19200), 0, Reason.NotFound);
        Expect(_q.ConnectUSB(), 0, Reason.NotFound);
        Expect(_q.ConnectIP("localhost", _sim.Port), 0, Reason.Refused);
        Expect(_q.ConnectIP(null, _sim.Port), 0, Reason.Refused);
        Expect(_q.ConnectPortPath(null, 19200), 0, Reason.Refused);

        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        // The native text would end at the NUL and connect: refused here instead.
        Expect(_q.ConnectIP("127.0.0.1\0junk", _sim.Port), 0, Reason.Refused);
        Expect(_q.ConnectPortPath("/dev/null\0junk", 19200), 0, Reason.Refused);
        Expect(_q.RefreshRead(1, 65534, 2), 1, Reason.Refused);
        Expect(_q.WriteRegs(1, 0, 3, new ushort[] { 1 }), 0, Reason.Refused);
        Expect(_q.WriteRegs(1, 0, 2, null), 0, Reason.Refused);
        Assert.Equal(2, Poll.Read(_q, 1, 10, 2));   // the held link still works
        _q.Disconnect();
        Expect(_q.RefreshRead(1, 0, 2), 1, Reason.NoLink);
        Expect(_q.WriteReg(1, 0, 1), 0, Reason.NoLink);
    }

    [Fact]
    public void SimulatorsExceptionsComeWithTheirNames()
    {
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        Expect(_q.WriteReg(1, 65535, 1), 1, Reason.Exception, 2);   // past the simulator's table
        Assert.Equal("illegal data address", Quorvex.ExceptionText(_q.LastException()));
        Assert.Equal("exception reply", Quorvex.ReasonText(_q.LastReason()));
        Expect(_q.RefreshRead(1, 0, 126), 0, Reason.Ok);
        Expect(_q.RefreshRead(1, 0, 126), 1, Reason.Exception, 3);   // more than a reply can carry
        Assert.Equal(3, _q.GetReadCmd());   // a bad count is no refusal of the table
        Assert.Equal("no reply in time", Quorvex.ReasonText((byte)Reason.Timeout));
        Assert.Equal("unknown reason", Quorvex.ReasonText(99));
    }

    // ---- the trace ----

    [Fact]
    public void TraceShowsTheExactRequestAndReplyAndOutlivesACollection()
    {
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        var frames = new List<(byte Dir, byte[] Bytes)>();
        SetRecorder(frames);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        Assert.Equal(2, Poll.Read(_q, 1, 100, 2));
        Assert.Equal(2, frames.Count);
        (byte dir, byte[] sent) = frames[0];
        Assert.Equal(0, dir);
        Assert.Equal(new byte[] { 0, 0, 0, 6, 1, 3, 0, 100, 0, 2 }, sent[2..]);
        (dir, byte[] got) = frames[1];
        Assert.Equal(1, dir);
        Assert.Equal(new byte[] { sent[0], sent[1], 0, 0, 0, 7, 1, 3, 4, 0, 100, 0, 101 }, got);
        _q.SetTrace(null);
        Assert.Equal(2, Poll.Read(_q, 1, 100, 2));
        Assert.Equal(2, frames.Count);
    }

    // The handler is made here, so that only the library holds it afterwards.
    private void SetRecorder(List<(byte, byte[])> frames) =>
        _q.SetTrace((dir, bytes) => frames.Add((dir, bytes.ToArray())));
}

/// <summary>RTU outcomes with a far end played from .NET on a socat pty pair.</summary>
[Collection("sim")]
public sealed class RtuDiagnosticsTests : IDisposable
{
    private readonly string _dir = Directory.CreateTempSubdirectory("quorvex-rtu-far-").FullName;
    private readonly Child _socat;
    private readonly Quorvex _q = new();

    private string Master => Path.Combine(_dir, "master");
    private string Far => Path.Combine(_dir, "far");

    public RtuDiagnosticsTests()
    {
        _socat = new Child("timeout", null, "60", "socat", $"pty,raw,echo=0,link={Master}", $"pty,raw,echo=0,link={Far}");
        var until = DateTime.UtcNow.AddSeconds(5);
        while (!(File.Exists(Master) && File.Exists(Far)))
        {
            if (DateTime.UtcNow > until) throw new InvalidOperationException("socat made no pty pair");
            Thread.Sleep(20);
        }
    }

    public void Dispose()
    {
        _q.Disconnect();
        _socat.Dispose();
        try { Directory.Delete(_dir, recursive: true); } catch (IOException) { }
    }

    private static ushort Crc(byte[] b, int n)
    {
        ushort c = 0xFFFF;
        for (int i = 0; i < n; i++)
        {
            c ^= b[i];
            for (int k = 0; k < 8; k++) c = (c & 1) != 0 ? (ushort)((c >> 1) ^ 0xA001) : (ushort)(c >> 1);
        }
        return c;
    }

    private static byte[] Frame(params byte[] unitAndPdu)
    {
        var f = new byte[unitAndPdu.Length + 2];
        unitAndPdu.CopyTo(f, 0);
        ushort c = Crc(f, unitAndPdu.Length);
        f[^2] = (byte)c;
        f[^1] = (byte)(c >> 8);
        return f;
    }

    // Reads the 8-byte request at the far end, then sends `reply`.
    private Thread Answer(byte[] reply)
    {
        var t = new Thread(() =>
        {
            using var far = new FileStream(Far, FileMode.Open, FileAccess.ReadWrite);
            var req = new byte[8];
            for (int got = 0; got < req.Length;)
            {
                int k = far.Read(req, got, req.Length - got);
                if (k <= 0) return;
                got += k;
            }
            far.Write(reply);
            far.Flush();
        }) { IsBackground = true };
        t.Start();
        return t;
    }

    public static TheoryData<string, byte[], byte, byte> Replies => new()
    {
        // name, the reply to a read of 2 registers at 0 from unit 1, the reason, the code
        { "exception 02", Frame(1, 0x83, 2), (byte)Reason.Exception, 2 },
        { "bad CRC", new byte[] { 1, 3, 4, 0, 0, 0, 1, 0, 0 }, (byte)Reason.BadFrame, 0 },
        { "another unit", Frame(9, 3, 4, 0, 0, 0, 1), (byte)Reason.BadFrame, 0 },
        { "short reply", Frame(1, 3, 2, 0, 0), (byte)Reason.BadFrame, 0 },
    };

    [Theory]
    [MemberData(nameof(Replies))]
    public void ReplyGivesItsReasonAndCode(string name, byte[] reply, byte reason, byte code)
    {
        Assert.Equal(1, _q.ConnectPortPath(Master, 19200));
        Thread far = Answer(reply);
        Thread.Sleep(200);   // the far end has the pty open before the request goes out
        Assert.Equal(0, _q.RefreshRead(1, 0, 2));
        Assert.True(far.Join(5000), name);
        Thread.Sleep(50);
        Assert.Equal(1, _q.RefreshRead(1, 0, 2));
        Assert.Equal(reason, _q.LastReason());
        Assert.Equal(code, _q.LastException());
    }

    [Fact]
    public void SilentDeviceIsATimeout()
    {
        Assert.Equal(1, _q.ConnectPortPath(Master, 19200));
        Assert.Equal(0, _q.RefreshRead(1, 0, 2));
        Assert.Equal(1, _q.RefreshRead(1, 0, 2));
        Assert.Equal((byte)Reason.Timeout, _q.LastReason());
        Assert.Equal(0, _q.WriteReg(1, 0, 1));
        Assert.Equal((byte)Reason.Timeout, _q.LastReason());
    }
}
