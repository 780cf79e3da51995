// QuorvexMaster.WaitAny: the native wait over many masters, with each
// master's handle held for the length of the call and nothing allocated per
// call (the pointers and leases on the stack, or in pooled arrays for many).
using System;
using System.Buffers;
using System.Runtime.CompilerServices;

namespace QuorvexNET;

public sealed partial class QuorvexMaster
{
    // Up to this many masters, WaitAny keeps its native pointers and leases on the stack.
    private const int OnStack = 64;

    /// <summary>
    /// Of <paramref name="masters"/>, the index of one whose read waits for its reply and can be
    /// collected without blocking: its reply is in, its link failed, or its own reply limit, counted
    /// from when its request went out, has passed. Its next collecting call (<see cref="RefreshRead"/>,
    /// <see cref="RefreshCoils"/> or <see cref="RefreshInputs"/> with the same arguments) waits for
    /// nothing: a passed limit gives 1 with <see cref="Reason.Timeout"/> at once and ends the read.
    /// Null entries and disposed masters are passed over. So
    /// <c>while ((i = QuorvexMaster.WaitAny(ms, 2000)) >= 0) ms[i].RefreshRead(...)</c> collects a whole cycle.
    /// </summary>
    /// <returns>The index; -1 when none became ready within <paramref name="timeoutMs"/>; -2 when none of
    /// them has a read waiting, and at once for a null or empty array or one of more than 65,535 entries.</returns>
    public static unsafe int WaitAny(QuorvexMaster?[]? masters, uint timeoutMs)
    {
        if (masters is null || masters.Length == 0 || masters.Length > ushort.MaxValue) return -2;
        int n = masters.Length;
        // Every master's handle is held until the native call returns, so that a Dispose meanwhile
        // cannot free a master the native side is waiting on.
        IntPtr[]? pooledPtrs = null;
        MasterHandle?[]? pooledHeld = null;
        Stacked stacked = default;
        Span<IntPtr> ptrs = n <= OnStack ? stackalloc IntPtr[OnStack] : (pooledPtrs = ArrayPool<IntPtr>.Shared.Rent(n));
        Span<MasterHandle?> held = n <= OnStack ? stacked : (pooledHeld = ArrayPool<MasterHandle?>.Shared.Rent(n));
        int taken = 0;
        try
        {
            for (; taken < n; taken++)
            {
                MasterHandle? h = masters[taken]?._h;
                ptrs[taken] = IntPtr.Zero;
                held[taken] = h is not null && h.TryAddRef(out ptrs[taken]) ? h : null;
            }
            fixed (IntPtr* p = ptrs) return NativeMaster.WaitAny(p, (ushort)n, timeoutMs);
        }
        finally
        {
            for (int i = 0; i < taken; i++) held[i]?.DangerousRelease();
            if (pooledPtrs is not null) ArrayPool<IntPtr>.Shared.Return(pooledPtrs);
            if (pooledHeld is not null) ArrayPool<MasterHandle?>.Shared.Return(pooledHeld, clearArray: true);
        }
    }

    [InlineArray(OnStack)]
    private struct Stacked
    {
        private MasterHandle? _first;
    }
}
