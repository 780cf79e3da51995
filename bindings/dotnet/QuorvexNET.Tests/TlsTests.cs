// ConnectTLS from .NET: a file that cannot be used refuses the connect
// before anything changes, and LastTlsError says which, on both classes.
using System;
using System.IO;
using Xunit;

namespace QuorvexNET.Tests;

public sealed class TlsTests : IDisposable
{
    private readonly Quorvex _q = new();
    private readonly QuorvexMaster _m = new();
    private readonly string _missing = Path.Combine(Path.GetTempPath(), $"quorvex-no-such-{Guid.NewGuid():N}.pem");

    public void Dispose()
    {
        _q.Disconnect();
        _m.Dispose();
    }

    [Fact]
    public void AMissingFileIsRefusedAndNamed()
    {
        Assert.Equal(0, _q.ConnectTLS("localhost", 802, _missing, _missing, _missing));
        Assert.Equal(Reason.Refused, (Reason)_q.LastReason());
        Assert.Equal("cannot read the CA file", _q.LastTlsError());

        Assert.Equal("", _m.LastTlsError());
        Assert.Equal(0, _m.ConnectTLS("localhost", 802, _missing, _missing, _missing));
        Assert.Equal(Reason.Refused, (Reason)_m.LastReason());
        Assert.Equal("cannot read the CA file", _m.LastTlsError());
    }

    [Fact]
    public void TextThatIsNoHostOrNoFileIsRefused()
    {
        Assert.Equal(0, _q.ConnectTLS(null, 802, _missing, _missing, _missing));
        Assert.Equal(Reason.Refused, (Reason)_q.LastReason());
        Assert.Equal(0, _m.ConnectTLS("localhost", 802, "ca.pem\0junk", _missing, _missing));
        Assert.Equal(Reason.Refused, (Reason)_m.LastReason());
        Assert.Equal("cannot read the CA file", _m.LastTlsError());
    }

    [Fact]
    public void TheReasonHasItsText() =>
        Assert.Equal("TLS handshake, certificate check or secure channel failed", Quorvex.ReasonText((byte)Reason.Tls));
}
