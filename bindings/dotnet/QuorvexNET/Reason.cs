// Why the last operation that talked to a link ended as it did, and the
// counters the master keeps: the same numbers and layout as the native
// library's QuorvexNET::Reason and QuorvexCounters.
using System;
using System.Runtime.InteropServices;

namespace QuorvexNET;

/// <summary>What <see cref="Quorvex.LastReason"/> gives. The numbers are fixed and never renumbered.</summary>
public enum Reason : byte
{
    /// <summary>The operation did what it was asked.</summary>
    Ok = 0,
    /// <summary>Nothing connected, or the link was closed earlier.</summary>
    NoLink = 1,
    /// <summary>The request did not all go out.</summary>
    SendFailed = 2,
    /// <summary>No complete reply within the limit.</summary>
    Timeout = 3,
    /// <summary>The peer closed or reset the connection during the call.</summary>
    Closed = 4,
    /// <summary>A bad CRC, length, byte count, echo, unit or structure.</summary>
    BadFrame = 5,
    /// <summary>The device answered with an exception reply (<see cref="Quorvex.LastException"/> has its code).</summary>
    Exception = 6,
    /// <summary>The arguments were refused before anything was sent: limits, past the image, null.</summary>
    Refused = 7,
    /// <summary>A connect found no such port, device or listener, or could not open it (on UDP
    /// the poll finds it: the peer's port refused the datagram).</summary>
    NotFound = 8,
    /// <summary>The TLS handshake or a certificate check failed, or the secure channel did (an alert, a
    /// record that does not open); <see cref="Quorvex.LastTlsError"/> says which.</summary>
    Tls = 9,
}

/// <summary>The counters since the last connect that succeeded (or <see cref="Quorvex.ResetCounters"/>).</summary>
[StructLayout(LayoutKind.Sequential)]
public struct QuorvexCounters
{
    /// <summary>Request frames sent (USB: request reports).</summary>
    public uint Requests;
    /// <summary>Normal replies accepted.</summary>
    public uint Replies;
    /// <summary>Waits that ended without a complete reply.</summary>
    public uint Timeouts;
    /// <summary>Replies refused: bad CRC, length, byte count, echo, unit or ids.</summary>
    public uint BadFrames;
    /// <summary>Exception replies.</summary>
    public uint Exceptions;
    /// <summary>Replies to earlier requests, dropped (TCP: other transaction ids).</summary>
    public uint Stale;
}

/// <summary>Receives one frame of the trace: <paramref name="dir"/> 0 sent, 1 received, and its exact bytes.</summary>
/// <remarks>Called on the thread of the library call, during it; the span is valid only for the call.
/// It must not call the master.</remarks>
public delegate void TraceHandler(byte dir, ReadOnlySpan<byte> bytes);
