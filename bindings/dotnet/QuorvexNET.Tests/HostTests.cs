// The connects by host name from .NET: a name reaches the simulator, text
// that is no host is refused, and nobody listening is NotFound.
using System;
using Xunit;

namespace QuorvexNET.Tests;

[Collection("sim")]
public sealed class HostTests : IDisposable
{
    private const byte Unit = 1;
    private readonly SimFixture _sim;
    private readonly Quorvex _q = new();

    public HostTests(SimFixture sim) => _sim = sim;

    public void Dispose() => _q.Disconnect();

    [Fact]
    public void ConnectHostReachesTheSimulatorByName()
    {
        Assert.Equal(1, _q.ConnectHost("localhost", _sim.Port));
        Assert.Equal(2, Poll.Read(_q, Unit, 120, 4));
        for (ushort i = 120; i < 124; i++) Assert.Equal(i, _q.GetReg(i));
    }

    // A refused connect and a refused datagram both find no listener.
    [Fact]
    public void NobodyListeningIsNotFound()
    {
        using var free = new System.Net.Sockets.Socket(System.Net.Sockets.AddressFamily.InterNetwork,
            System.Net.Sockets.SocketType.Dgram, System.Net.Sockets.ProtocolType.Udp);
        free.Bind(new System.Net.IPEndPoint(System.Net.IPAddress.Loopback, 0));
        var port = (ushort)((System.Net.IPEndPoint)free.LocalEndPoint!).Port;
        free.Close();
        Assert.Equal(0, _q.ConnectRtuOverTcp("127.0.0.1", port));
        Assert.Equal(Reason.NotFound, (Reason)_q.LastReason());
        Assert.Equal(1, _q.ConnectUDP("127.0.0.1", port));
        Assert.Equal(0, _q.RefreshRead(Unit, 0, 2));
        System.Threading.Thread.Sleep(50);  // the refusal comes back
        Assert.Equal(1, _q.RefreshRead(Unit, 0, 2));
        Assert.Equal(Reason.NotFound, (Reason)_q.LastReason());
    }

    public static TheoryData<string?> NoHosts => new() { null, "", "127.0.0.1\0junk" };

    // The marshaller would cut "127.0.0.1\0junk" short and connect to what is left.
    [Theory]
    [MemberData(nameof(NoHosts))]
    public void TextThatIsNoHostIsRefusedAndKeepsTheHeldLink(string? host)
    {
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        Assert.Equal(0, _q.ConnectHost(host, _sim.Port));
        Assert.Equal(Reason.Refused, (Reason)_q.LastReason());
        Assert.Equal(0, _q.ConnectRtuOverTcp(host, _sim.Port));
        Assert.Equal(Reason.Refused, (Reason)_q.LastReason());
        Assert.Equal(0, _q.ConnectUDP(host, _sim.Port));
        Assert.Equal(Reason.Refused, (Reason)_q.LastReason());
        Assert.Equal(2, Poll.Read(_q, Unit, 130, 2));
        Assert.Equal(131, _q.GetReg(131));
    }
}
