// The bridge from the native trace to a TraceHandler. The native library
// calls one static method, which never moves or goes away; the handler it
// forwards to is held here for as long as it is set, so the garbage
// collector cannot take it from under a native call.
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace QuorvexNET;

internal static unsafe class TraceBridge
{
    private static TraceHandler? _handler;

    internal static void Set(TraceHandler? handler)
    {
        if (handler is null)
        {
            Native.SetTrace(null, IntPtr.Zero);
            _handler = null;
            return;
        }
        _handler = handler;
        Native.SetTrace(&OnFrame, IntPtr.Zero);
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void OnFrame(IntPtr user, byte dir, byte* bytes, ushort count)
    {
        TraceHandler? h = _handler;
        if (h is null) return;
        try
        {
            h(dir, new ReadOnlySpan<byte>(bytes, count));
        }
        catch (Exception)
        {
            // An exception must not unwind into native code; the frame is lost to the handler only.
        }
    }
}
