// The native master behind a QuorvexMaster. As a SafeHandle it is freed
// once, by Dispose or by the finalizer of a master the caller forgot, and
// never while a call is using it: every call holds a lease (a reference
// count) for its duration, so a Dispose from another thread waits for the
// call to end instead of freeing the master under it.
using System;
using System.Runtime.InteropServices;

namespace QuorvexNET;

internal sealed class MasterHandle : SafeHandle
{
    // A weak handle to this object, the trace's user pointer: weak, so that a
    // handler that holds its master keeps neither alive.
    private GCHandle _self;

    /// <summary>Made by the marshaller around qvx_master_new.</summary>
    public MasterHandle() : base(IntPtr.Zero, ownsHandle: true) { }

    /// <summary>No native master: its memory could not be had.</summary>
    public override bool IsInvalid => handle == IntPtr.Zero;

    /// <summary>The trace handler, held here for as long as it is set.</summary>
    internal TraceHandler? Trace { get; set; }

    /// <summary>The user pointer that leads the trace back to this handle; made on first use.</summary>
    internal IntPtr WeakSelf
    {
        get
        {
            if (!_self.IsAllocated) _self = GCHandle.Alloc(this, GCHandleType.Weak);
            return GCHandle.ToIntPtr(_self);
        }
    }

    protected override bool ReleaseHandle()
    {
        NativeMaster.Free(handle);
        if (_self.IsAllocated) _self.Free();
        return true;
    }

    /// <summary>
    /// Takes a reference for the length of one native call: true with the native pointer (zero
    /// for an invalid handle), false once the handle is disposed of.
    /// </summary>
    internal bool TryAddRef(out IntPtr m)
    {
        m = IntPtr.Zero;
        if (IsClosed) return false;
        bool added = false;
        try
        {
            DangerousAddRef(ref added);
        }
        catch (ObjectDisposedException)
        {
            // Disposed of between the check and here.
        }
        if (added) m = handle;
        return added;
    }

    /// <summary>A lease for one call; a disposed handle gives one with a null pointer.</summary>
    internal Lease Use() => TryAddRef(out IntPtr m) ? new Lease(this, m) : default;

    internal readonly ref struct Lease
    {
        private readonly MasterHandle? _held;

        internal Lease(MasterHandle held, IntPtr m)
        {
            _held = held;
            Ptr = m;
        }

        /// <summary>The native master, or zero, which every native call takes as no master.</summary>
        internal IntPtr Ptr { get; }

        /// <summary>True when the handle was disposed of before this call.</summary>
        internal bool Disposed => _held is null;

        public void Dispose() => _held?.DangerousRelease();
    }
}
