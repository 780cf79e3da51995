// The connects by host name from .NET: a name reaches the simulator, and
// text that is no host is refused before it reaches native code.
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

    public static TheoryData<string?> NoHosts => new() { null, "", "127.0.0.1\0junk" };

    // The marshaller would cut "127.0.0.1\0junk" short and connect to what is left.
    [Theory]
    [MemberData(nameof(NoHosts))]
    public void TextThatIsNoHostIsRefusedAndKeepsTheHeldLink(string? host)
    {
        Assert.Equal(1, _q.ConnectIP("127.0.0.1", _sim.Port));
        Assert.Equal(0, _q.ConnectHost(host, _sim.Port));
        Assert.Equal(0, _q.ConnectRtuOverTcp(host, _sim.Port));
        Assert.Equal(0, _q.ConnectUDP(host, _sim.Port));
        Assert.Equal(2, Poll.Read(_q, Unit, 130, 2));
        Assert.Equal(131, _q.GetReg(131));
    }
}
