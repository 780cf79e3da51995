// Masters of their own from .NET, against the simulator (holding register i
// holds i): several at once, each with its own image, reason, word order,
// link and trace, and on threads of their own; WaitAny collecting a cycle in
// which one device is silent, and passing over null and disposed entries;
// what every operation gives after Dispose; that Dispose and the finalizer
// close the link; and the argument checks, run through both classes.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Threading;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class MasterTests
{
    private const byte Unit = 1;
    private readonly SimFixture _sim;

    public MasterTests(SimFixture sim) => _sim = sim;

    private static QuorvexMaster Connected(ushort port)
    {
        var m = new QuorvexMaster();
        Assert.Equal(1, m.ConnectIP("127.0.0.1", port));
        return m;
    }

    [Fact]
    public void SeveralMastersKeepTheirOwnStateSideBySide()
    {
        using QuorvexMaster a = Connected(_sim.Port), b = Connected(_sim.Port), c = Connected(_sim.Port);
        var shared = new Quorvex();
        shared.SetReg(1500, 0x4242);

        // Three reads in flight at once, one per master.
        Assert.Equal(0, a.RefreshRead(Unit, 1500, 4));
        Assert.Equal(0, b.RefreshRead(Unit, 1510, 4));
        Assert.Equal(0, c.RefreshRead(Unit, 1520, 4));
        Assert.Equal(2, Poll.Collect(c, Unit, 1520, 4));
        Assert.Equal(2, Poll.Collect(a, Unit, 1500, 4));
        Assert.Equal(2, Poll.Collect(b, Unit, 1510, 4));
        Assert.Equal((1500, 0, 0), (a.GetReg(1500), a.GetReg(1510), a.GetReg(1520)));
        Assert.Equal((0, 1513, 0), (b.GetReg(1500), b.GetReg(1513), b.GetReg(1520)));
        Assert.Equal((0, 0, 1521), (c.GetReg(1500), c.GetReg(1510), c.GetReg(1521)));
        Assert.Equal(0x4242, shared.GetReg(1500));   // the process-wide image is apart from them all

        a.TransTwoRegs(0);
        Assert.Equal((1501u << 16) | 1500u, a.GetULong(1500));
        Assert.Equal((1510u << 16) | 1511u, b.GetULong(1510));

        // A refusal is the reason of the master that met it only.
        Assert.Equal(1, a.RefreshRead(Unit, 65534, 2));
        Assert.Equal((byte)Reason.Refused, a.LastReason());
        Assert.Equal((byte)Reason.Ok, b.LastReason());
        Assert.Equal((1u, 1u, 1u), (a.GetCounters().Requests, b.GetCounters().Requests, c.GetCounters().Requests));

        long handleB = b.LinkHandle(), handleC = c.LinkHandle();
        Assert.True(handleB >= 0 && handleC >= 0 && handleB != handleC, $"{handleB} {handleC}");
        Assert.Equal(-1, a.ReplyTimeLeft());
        a.Disconnect();
        Assert.Equal(-1, a.LinkHandle());
        Assert.Equal(2, Poll.Read(b, Unit, 1530, 2));
        Assert.Equal(1531, b.GetReg(1531));
        Assert.Equal(handleC, c.LinkHandle());
    }

    [Fact]
    public void MastersOnThreadsOfTheirOwnKeepTheirOwnImages()
    {
        const int Threads = 4;
        var errors = new ConcurrentQueue<string>();
        Thread[] threads = Enumerable.Range(0, Threads).Select(k => new Thread(() =>
        {
            using var m = new QuorvexMaster();
            if (m.ConnectIP("127.0.0.1", _sim.Port) != 1)
            {
                errors.Enqueue($"{k}: no connect");
                return;
            }
            ushort block = (ushort)(3000 + 100 * k), other = (ushort)(3000 + 100 * ((k + 1) % Threads));
            for (int poll = 0; poll < 40; poll++)
            {
                if (Poll.Read(m, Unit, block, 10) != 2) errors.Enqueue($"{k}: read {poll} gave reason {m.LastReason()}");
                for (int i = 0; i < 10; i++)
                    if (m.GetReg((ushort)(block + i)) != block + i) errors.Enqueue($"{k}: register {block + i}");
                if (m.GetReg(other) != 0) errors.Enqueue($"{k}: another thread's block in this image");
            }
        })).ToArray();
        foreach (Thread t in threads) t.Start();
        foreach (Thread t in threads) Assert.True(t.Join(60000), "a polling thread did not finish");
        Assert.Empty(errors);
    }

    [Fact]
    public void WaitAnyCollectsACycleInWhichOneDeviceIsSilent()
    {
        // This simulator leaves its fourth client unanswered.
        using var sim = new SimFixture("--mute-every", "4");
        const ushort Limit = 400;
        var ms = new QuorvexMaster[4];
        try
        {
            for (int i = 0; i < ms.Length; i++)
            {
                ms[i] = Connected(sim.Port);   // one after another, so the fourth to connect is the silent one
                ms[i].SetReplyTimeout(Limit);
            }
            var sw = Stopwatch.StartNew();
            for (int i = 0; i < ms.Length; i++) Assert.Equal(0, ms[i].RefreshRead(Unit, (ushort)(10 * i), 5));
            Assert.InRange(ms[3].ReplyTimeLeft(), 0, Limit);

            var order = new List<int>();
            var outcome = new (ushort Result, byte Reason)[ms.Length];
            int k;
            while ((k = QuorvexMaster.WaitAny(ms, 5000)) >= 0)
            {
                Assert.True(order.Count < ms.Length, $"reported again: {k} after {string.Join(",", order)}");
                order.Add(k);
                outcome[k] = (ms[k].RefreshRead(Unit, (ushort)(10 * k), 5), ms[k].LastReason());
            }
            long took = sw.ElapsedMilliseconds;

            Assert.Equal(-2, k);
            Assert.Equal(3, order[^1]);   // the live replies first, the silent one when its limit passed
            Assert.Equal(new[] { 0, 1, 2 }, order.Take(3).OrderBy(i => i));
            for (int i = 0; i < 3; i++)
            {
                Assert.Equal((2, (byte)Reason.Ok), outcome[i]);
                Assert.Equal(10 * i + 4, ms[i].GetReg((ushort)(10 * i + 4)));
            }
            Assert.Equal((1, (byte)Reason.Timeout), outcome[3]);
            Assert.Equal(-1, ms[3].ReplyTimeLeft());
            // One limit for the whole cycle, not one per device (bound generous for a loaded machine).
            Assert.True(took >= Limit - 50 && took < Limit + 2500, $"cycle took {took} ms");
        }
        finally
        {
            foreach (QuorvexMaster? m in ms) m?.Dispose();
        }
    }

    [Fact]
    public void WaitAnyPassesOverNullAndDisposedEntries()
    {
        using QuorvexMaster live = Connected(_sim.Port), idle = Connected(_sim.Port);
        QuorvexMaster gone = Connected(_sim.Port);
        Assert.Equal(0, gone.RefreshRead(Unit, 0, 2));   // a read waits, then its master goes
        gone.Dispose();

        Assert.Equal(-2, QuorvexMaster.WaitAny(null, 1000));
        Assert.Equal(-2, QuorvexMaster.WaitAny(Array.Empty<QuorvexMaster>(), 1000));
        Assert.Equal(-2, QuorvexMaster.WaitAny(new QuorvexMaster?[] { null, gone, idle }, 1000));

        Assert.Equal(0, live.RefreshRead(Unit, 50, 3));
        var mixed = new QuorvexMaster?[] { null, gone, live, idle, live };
        Assert.Equal(2, QuorvexMaster.WaitAny(mixed, 5000));   // a master twice is found at its first place
        // More than the stack holds: the index is still the caller's.
        var many = new QuorvexMaster?[200];
        many[3] = gone;
        many[150] = idle;
        many[197] = live;
        Assert.Equal(197, QuorvexMaster.WaitAny(many, 5000));
        // The native count is 16 bits wide: one entry more is refused, without a wait.
        var most = new QuorvexMaster?[ushort.MaxValue];
        most[^1] = live;
        Assert.Equal(ushort.MaxValue - 1, QuorvexMaster.WaitAny(most, 5000));
        var tooMany = new QuorvexMaster?[ushort.MaxValue + 1];
        tooMany[0] = live;
        Assert.Equal(-2, QuorvexMaster.WaitAny(tooMany, 5000));

        Assert.Equal(2, live.RefreshRead(Unit, 50, 3));
        Assert.Equal(52, live.GetReg(52));
        Assert.Equal(-2, QuorvexMaster.WaitAny(mixed, 1000));
        Assert.Equal(-2, QuorvexMaster.WaitAny(many, 1000));
    }

    [Fact]
    public void WaitAnyAllocatesNothingPerCall()
    {
        using QuorvexMaster a = Connected(_sim.Port), b = new QuorvexMaster();
        var few = new QuorvexMaster?[] { a, null, b };
        var many = new QuorvexMaster?[1000];
        many[10] = a;
        many[999] = b;
        foreach (QuorvexMaster?[] ms in new[] { few, many })
        {
            QuorvexMaster.WaitAny(ms, 0);   // the first call may fill the pool
            long before = GC.GetAllocatedBytesForCurrentThread();
            int none = 0;
            for (int i = 0; i < 100; i++) none += QuorvexMaster.WaitAny(ms, 0) == -2 ? 1 : 0;
            long allocated = GC.GetAllocatedBytesForCurrentThread() - before;
            Assert.Equal((100, 0L), (none, allocated));
        }
    }

    // An argument for any parameter type of the class; values that would do
    // something on a live master (the arrays as long as any count), so that
    // only the disposal stops them.
    private static object? Argument(Type t, ushort port) =>
        t == typeof(string) ? "127.0.0.1"
        : t == typeof(ushort[]) ? new ushort[ushort.MaxValue]
        : t == typeof(byte[]) ? Enumerable.Repeat((byte)0xAA, ushort.MaxValue).ToArray()
        : t == typeof(TraceHandler) ? (TraceHandler)((_, _) => throw new InvalidOperationException("traced after Dispose"))
        : t == typeof(bool) ? true
        : t == typeof(ushort) ? port
        : Convert.ChangeType(1, t);

    [Fact]
    public void EveryOperationAfterDisposeGivesNoLinkAndNoFault()
    {
        QuorvexMaster m = Connected(_sim.Port);
        m.SetReg(10, 77);
        m.SetTrace((_, _) => { });
        Assert.Equal(0, m.RefreshRead(Unit, 0, 2));
        m.Dispose();
        m.Dispose();   // a second Dispose does nothing

        MethodInfo[] ops = typeof(QuorvexMaster).GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)
            .Where(o => o.Name != nameof(IDisposable.Dispose)).ToArray();
        Assert.True(ops.Length > 50, $"{ops.Length} operations");
        foreach (MethodInfo op in ops)
        {
            object?[] args = op.GetParameters().Select(p => Argument(p.ParameterType, _sim.Port)).ToArray();
            object? got = op.Invoke(m, args);
            switch (got)
            {
                case ushort or byte:
                    Assert.True(Convert.ToInt32(got) is 0 or 1, $"{op.Name} gave {got}");
                    break;
                case long or int:
                    Assert.True(Convert.ToInt64(got) == -1, $"{op.Name} gave {got}");
                    break;
                case uint or float or double:
                    Assert.True(Convert.ToDouble(got) == 0, $"{op.Name} gave {got}");
                    break;
                case QuorvexCounters c:
                    Assert.Equal(default, c);
                    break;
                case string text:
                    Assert.True(text == "", $"{op.Name} gave '{text}'");
                    break;
                case null:
                    break;
                default:
                    Assert.Fail($"{op.Name} gave a {got.GetType()}");
                    break;
            }
            Assert.True(m.LastReason() == (byte)Reason.NoLink, $"after {op.Name}: reason {m.LastReason()}");
            byte[]? buf = args.OfType<byte[]>().FirstOrDefault();
            if (op.Name == nameof(QuorvexMaster.ReadDeviceId)) Assert.Equal(0, buf![0]);   // empty text, as for every failure
        }
        Assert.Equal(1, m.RefreshRead(Unit, 0, 2));
        Assert.Equal(0, m.ConnectIP("127.0.0.1", _sim.Port));
        Assert.Equal(0, m.GetReg(10));
        Assert.Equal(-1, m.LinkHandle());
        Assert.Equal(-2, QuorvexMaster.WaitAny(new[] { m }, 1000));
    }

    // A loopback server that signals when its one client closes the connection.
    private static ScriptedServer ClosingServer(ManualResetEventSlim closed) =>
        new(s =>
        {
            if (s.Receive(new byte[1]) == 0) closed.Set();
        });

    [Fact]
    public void DisposeClosesTheLink()
    {
        using var closed = new ManualResetEventSlim();
        using ScriptedServer server = ClosingServer(closed);
        QuorvexMaster m = Connected(server.Port);
        Assert.False(closed.Wait(100));
        m.Dispose();
        Assert.True(closed.Wait(10000), "Dispose left the link open");
    }

    // WaitAny holds every master it waits on: a Dispose meanwhile frees the
    // master only when the wait is over, never under the native call.
    [Fact]
    public void DisposeDuringWaitAnyWaitsForTheWait()
    {
        using var closed = new ManualResetEventSlim();
        using var server = new ScriptedServer(s =>
        {
            ScriptedServer.ReadFrame(s);   // the request, never answered
            if (s.Receive(new byte[1]) == 0) closed.Set();
        });
        QuorvexMaster m = Connected(server.Port);
        m.SetReplyTimeout(3000);
        Assert.Equal(0, m.RefreshRead(Unit, 0, 2));
        using var waiting = new ManualResetEventSlim();
        int got = int.MinValue;
        var t = new Thread(() =>
        {
            waiting.Set();
            got = QuorvexMaster.WaitAny(new[] { m }, 10000);
        });
        t.Start();
        waiting.Wait();
        Thread.Sleep(500);
        m.Dispose();
        bool openAfterDispose = !closed.Wait(300);
        Assert.True(t.Join(15000), "WaitAny did not return");
        // 0: the wait held the master and saw its limit pass; -2 only if the Dispose came before the wait began.
        Assert.True(got is 0 or -2, $"WaitAny gave {got}");
        if (got == 0) Assert.True(openAfterDispose, "the master was freed during the wait");
        Assert.True(closed.Wait(10000), "the link stayed open");
        Assert.Equal((byte)Reason.NoLink, m.LastReason());
    }

    [Fact]
    public void AForgottenMasterIsFreedByTheFinalizer()
    {
        using var closed = new ManualResetEventSlim();
        using ScriptedServer server = ClosingServer(closed);
        WeakReference forgotten = ConnectAndForget(server.Port);
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        Assert.False(forgotten.IsAlive);
        // The finalizers have run: the native master is freed, and with it its link.
        Assert.True(closed.Wait(10000), "the forgotten master's link is still open");
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static WeakReference ConnectAndForget(ushort port)
    {
        QuorvexMaster m = Connected(port);
        // A handler that holds its own master must not keep the master from the finalizer.
        m.SetTrace((_, _) => GC.KeepAlive(m));
        return new WeakReference(m);
    }

    [Fact]
    public void EachMasterHasItsOwnTraceKeptAliveWhileSet()
    {
        using QuorvexMaster a = Connected(_sim.Port), b = Connected(_sim.Port);
        var shared = new Quorvex();
        var fa = new List<(byte Dir, byte[] Bytes)>();
        var fb = new List<(byte Dir, byte[] Bytes)>();
        var fs = new List<(byte Dir, byte[] Bytes)>();
        Record(a, fa);
        Record(b, fb);
        shared.SetTrace((dir, bytes) => fs.Add((dir, bytes.ToArray())));
        try
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
            Assert.Equal(2, Poll.Read(a, Unit, 100, 2));
            Assert.Equal(2, fa.Count);
            Assert.Equal(0, fa[0].Dir);
            Assert.Equal(new byte[] { 0, 0, 0, 6, 1, 3, 0, 100, 0, 2 }, fa[0].Bytes[2..]);
            Assert.Equal(1, fa[1].Dir);
            Assert.Equal(new byte[] { 0, 0, 0, 7, 1, 3, 4, 0, 100, 0, 101 }, fa[1].Bytes[2..]);
            Assert.Empty(fb);
            Assert.Equal(2, Poll.Read(b, Unit, 200, 1));
            Assert.Equal((2, 2), (fa.Count, fb.Count));
            Assert.Empty(fs);

            a.SetTrace(null);
            Assert.Equal(2, Poll.Read(a, Unit, 100, 2));
            Assert.Equal(2, fa.Count);
        }
        finally
        {
            shared.SetTrace(null);
        }
    }

    // The handler is made here, so that only the master holds it afterwards.
    private static void Record(QuorvexMaster m, List<(byte, byte[])> frames) =>
        m.SetTrace((dir, bytes) => frames.Add((dir, bytes.ToArray())));

    // Input that must stop in .NET before anything is sent: each row goes through both classes.
    public static TheoryData<string, object?[]> Refusals => new()
    {
        { "ConnectPortPath", new object?[] { null, 19200u } },
        { "ConnectPortPath", new object?[] { "/dev/null\0junk", 19200u } },
        { "ConnectIP", new object?[] { null, (ushort)1 } },
        { "ConnectIP", new object?[] { "127.0.0.1\0junk", (ushort)1 } },
        { "ConnectHost", new object?[] { null, (ushort)1 } },
        { "ConnectHost", new object?[] { "localhost\0junk", (ushort)1 } },
        { "ConnectRtuOverTcp", new object?[] { "localhost\0junk", (ushort)1 } },
        { "ConnectUDP", new object?[] { "localhost\0junk", (ushort)1 } },
        { "WriteRegs", new object?[] { Unit, (ushort)1700, (ushort)2, null } },
        { "WriteRegs", new object?[] { Unit, (ushort)1700, (ushort)1, Array.Empty<ushort>() } },
        { "WriteRegs", new object?[] { Unit, (ushort)1700, (ushort)3, new ushort[] { 9, 9 } } },
        { "WriteCoils", new object?[] { Unit, (ushort)0, (ushort)9, null } },
        { "WriteCoils", new object?[] { Unit, (ushort)0, (ushort)9, new byte[1] } },
        { "ReadWriteRegs", new object?[] { Unit, (ushort)1700, (ushort)2, (ushort)1700, (ushort)2, null } },
        { "ReadWriteRegs", new object?[] { Unit, (ushort)1700, (ushort)2, (ushort)1700, (ushort)3, new ushort[] { 1, 2 } } },
        { "ReadDeviceId", new object?[] { Unit, null, (ushort)64 } },
        { "ReadDeviceId", new object?[] { Unit, new byte[10], (ushort)64 } },
    };

    [Theory]
    [MemberData(nameof(Refusals))]
    public void BothClassesRefuseTheSameInputBeforeSending(string op, object?[] args)
    {
        var shared = new Quorvex();
        using QuorvexMaster own = Connected(_sim.Port);
        Assert.Equal(1, shared.ConnectIP("127.0.0.1", _sim.Port));
        try
        {
            foreach (object target in new object[] { shared, own })
            {
                object? Call(string name, object?[] a) => target.GetType().GetMethod(name)!.Invoke(target, a);
                string what = $"{target.GetType().Name}.{op}";
                Assert.Equal((ushort)0, Call(op, (object?[])args.Clone()));
                Assert.True(Call("LastReason", []) is (byte)Reason.Refused, $"{what}: reason {Call("LastReason", [])}");
                Assert.True(Call("GetCounters", []) is QuorvexCounters { Requests: 0 }, $"{what} sent a request");
            }
            // The held links are as they were, and nothing reached the device.
            Assert.Equal(2, Poll.Read(shared, Unit, 1700, 3));
            Assert.Equal(2, Poll.Read(own, Unit, 1700, 3));
            Assert.Equal((1700, 1701, 1702), (own.GetReg(1700), own.GetReg(1701), own.GetReg(1702)));
        }
        finally
        {
            shared.Disconnect();
        }
    }
}
