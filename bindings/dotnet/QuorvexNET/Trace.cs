// The bridge from the native trace to a TraceHandler. The native library
// calls a static method, which never moves or goes away; the handler it
// forwards to is held in managed memory for as long as it is set (here for
// the process-wide master, in its MasterHandle for a master of its own), so
// the garbage collector cannot take it from under a native call.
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

    /// <summary>Sets the trace of the master <paramref name="m"/>, which <paramref name="h"/> holds.</summary>
    internal static void Set(MasterHandle h, IntPtr m, TraceHandler? handler)
    {
        if (m == IntPtr.Zero) return;
        if (handler is null)
        {
            NativeMaster.SetTrace(m, null, IntPtr.Zero);
            h.Trace = null;
            return;
        }
        h.Trace = handler;
        NativeMaster.SetTrace(m, &OnMasterFrame, h.WeakSelf);
    }

    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void OnFrame(IntPtr user, byte dir, byte* bytes, ushort count) =>
        Deliver(_handler, dir, bytes, count);

    // user is the weak handle of the master's MasterHandle.
    [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
    private static void OnMasterFrame(IntPtr user, byte dir, byte* bytes, ushort count) =>
        Deliver((GCHandle.FromIntPtr(user).Target as MasterHandle)?.Trace, dir, bytes, count);

    private static void Deliver(TraceHandler? h, byte dir, byte* bytes, ushort count)
    {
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
