// A Modbus master of its own for .NET callers: every operation of Quorvex on
// a native master that this object alone holds, so that one thread can poll
// many devices and collect their replies in the order they come (WaitAny).
using System;

namespace QuorvexNET;

/// <summary>
/// A whole Modbus master of its own: its own link, read phases, register and bit images, word
/// order, reason, counters, trace and settings. It has every operation of <see cref="Quorvex"/>,
/// with the same names, arguments and results; <see cref="WaitAny"/> collects the replies of many
/// masters from one thread in the order they come.
/// </summary>
/// <remarks>
/// Nothing is shared between masters: different masters may be used from different threads at
/// once, one master from one thread at a time. <see cref="Dispose"/> disconnects and frees the
/// native master; a master that is never disposed of is freed by the finalizer. A call after
/// <see cref="Dispose"/> sends nothing and gives 0 or 1 (getters 0, <see cref="LinkHandle"/> -1,
/// <see cref="ReplyTimeLeft"/> -1), and <see cref="LastReason"/> gives <see cref="Reason.NoLink"/>;
/// it never throws. Should the native master's memory not be had, every operation gives 0 or 1 and
/// <see cref="LastReason"/> gives <see cref="Reason.Refused"/>.
/// </remarks>
public sealed partial class QuorvexMaster : IDisposable
{
    private readonly MasterHandle _h;

    /// <summary>Creates a master of its own, with no link; its memory is taken here and nowhere else.</summary>
    public QuorvexMaster() => _h = NativeMaster.New();

    /// <summary>Disconnects and frees the native master; later calls give 0 or 1 with <see cref="Reason.NoLink"/>. A second call does nothing.</summary>
    public void Dispose() => _h.Dispose();

    // ---- links ----

    /// <inheritdoc cref="Quorvex.ConnectPort"/>
    public ushort ConnectPort(ushort nport, uint baudrate)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectPort(m.Ptr, nport, baudrate);
    }

    /// <inheritdoc cref="Quorvex.ConnectPortPath"/>
    public ushort ConnectPortPath(string? path, uint baudrate)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectPortPath(m.Ptr, Arguments.Text(path), baudrate);
    }

    /// <inheritdoc cref="Quorvex.ConnectIP"/>
    public ushort ConnectIP(string? ip, ushort port)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectIP(m.Ptr, Arguments.Text(ip), port);
    }

    /// <inheritdoc cref="Quorvex.ConnectHost"/>
    public ushort ConnectHost(string? host, ushort port)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectHost(m.Ptr, Arguments.Text(host), port);
    }

    /// <inheritdoc cref="Quorvex.ConnectRtuOverTcp"/>
    public ushort ConnectRtuOverTcp(string? host, ushort port)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectRtuOverTcp(m.Ptr, Arguments.Text(host), port);
    }

    /// <inheritdoc cref="Quorvex.ConnectUDP"/>
    public ushort ConnectUDP(string? host, ushort port)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectUDP(m.Ptr, Arguments.Text(host), port);
    }

    /// <inheritdoc cref="Quorvex.ConnectTLS"/>
    public ushort ConnectTLS(string? host, ushort port, string? cafile, string? certfile, string? keyfile)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectTLS(m.Ptr, Arguments.Text(host), port, Arguments.Text(cafile),
                                       Arguments.Text(certfile), Arguments.Text(keyfile));
    }

    /// <inheritdoc cref="Quorvex.ConnectAsciiPath"/>
    public ushort ConnectAsciiPath(string? path, uint baudrate)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectAsciiPath(m.Ptr, Arguments.Text(path), baudrate);
    }

    /// <inheritdoc cref="Quorvex.ConnectAsciiOverTcp"/>
    public ushort ConnectAsciiOverTcp(string? host, ushort port)
    {
        using var m = _h.Use();
        return NativeMaster.ConnectAsciiOverTcp(m.Ptr, Arguments.Text(host), port);
    }

    /// <inheritdoc cref="Quorvex.ConnectUSB"/>
    public ushort ConnectUSB()
    {
        using var m = _h.Use();
        return NativeMaster.ConnectUSB(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.Disconnect"/>
    public void Disconnect()
    {
        using var m = _h.Use();
        NativeMaster.Disconnect(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.LinkHandle"/>
    public long LinkHandle()
    {
        using var m = _h.Use();
        return NativeMaster.LinkHandle(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.ReplyTimeLeft"/>
    public int ReplyTimeLeft()
    {
        using var m = _h.Use();
        return NativeMaster.ReplyTimeLeft(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.SetLineFormat"/>
    public ushort SetLineFormat(byte databits, char parity, byte stopbits)
    {
        using var m = _h.Use();
        return NativeMaster.SetLineFormat(m.Ptr, databits, Arguments.Parity(parity), stopbits);
    }

    /// <inheritdoc cref="Quorvex.SetRS485"/>
    public ushort SetRS485(byte mode, ushort delay_before_ms, ushort delay_after_ms)
    {
        using var m = _h.Use();
        return NativeMaster.SetRS485(m.Ptr, mode, delay_before_ms, delay_after_ms);
    }

    /// <inheritdoc cref="Quorvex.SetTurnaround"/>
    public void SetTurnaround(ushort ms)
    {
        using var m = _h.Use();
        NativeMaster.SetTurnaround(m.Ptr, ms);
    }

    // ---- the two-call read ----

    /// <inheritdoc cref="Quorvex.RefreshRead"/>
    public ushort RefreshRead(ushort adr, ushort startreg, ushort regscnt)
    {
        using var m = _h.Use();
        return NativeMaster.RefreshRead(m.Ptr, adr, startreg, regscnt);
    }

    /// <inheritdoc cref="Quorvex.SetReadCmd"/>
    public void SetReadCmd(byte fc)
    {
        using var m = _h.Use();
        NativeMaster.SetReadCmd(m.Ptr, fc);
    }

    /// <inheritdoc cref="Quorvex.GetReadCmd"/>
    public byte GetReadCmd()
    {
        using var m = _h.Use();
        return NativeMaster.GetReadCmd(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.SetWriteCmd"/>
    public void SetWriteCmd(byte fc)
    {
        using var m = _h.Use();
        NativeMaster.SetWriteCmd(m.Ptr, fc);
    }

    /// <inheritdoc cref="Quorvex.GetWriteCmd"/>
    public byte GetWriteCmd()
    {
        using var m = _h.Use();
        return NativeMaster.GetWriteCmd(m.Ptr);
    }

    // ---- device writes: 2 = acknowledged, 1 or 0 = failed; the image is not changed ----

    /// <inheritdoc cref="Quorvex.WriteReg"/>
    public ushort WriteReg(byte adr, ushort numreg, ushort rval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteReg(m.Ptr, adr, numreg, rval);
    }

    /// <inheritdoc cref="Quorvex.WriteRegs"/>
    public unsafe ushort WriteRegs(byte adr, ushort numreg, ushort regscnt, ushort[]? prvals)
    {
        using var m = _h.Use();
        fixed (ushort* p = Arguments.Values(prvals, regscnt)) return NativeMaster.WriteRegs(m.Ptr, adr, numreg, regscnt, p);
    }

    /// <inheritdoc cref="Quorvex.UpdateRegs"/>
    public ushort UpdateRegs(byte adr, ushort numreg, ushort regscnt)
    {
        using var m = _h.Use();
        return NativeMaster.UpdateRegs(m.Ptr, adr, numreg, regscnt);
    }

    /// <inheritdoc cref="Quorvex.WriteULong"/>
    public ushort WriteULong(byte adr, ushort numreg, uint uval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteULong(m.Ptr, adr, numreg, uval);
    }

    /// <inheritdoc cref="Quorvex.WriteFloat"/>
    public ushort WriteFloat(byte adr, ushort numreg, float fval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteFloat(m.Ptr, adr, numreg, fval);
    }

    /// <inheritdoc cref="Quorvex.WriteDouble"/>
    public ushort WriteDouble(byte adr, ushort numreg, double dval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteDouble(m.Ptr, adr, numreg, dval);
    }

    /// <inheritdoc cref="Quorvex.WriteBit"/>
    public ushort WriteBit(byte adr, ushort numreg, byte numbit, byte bval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteBit(m.Ptr, adr, numreg, numbit, bval);
    }

    /// <inheritdoc cref="Quorvex.WriteMaskReg"/>
    public ushort WriteMaskReg(byte adr, ushort numreg, ushort mask, ushort rval)
    {
        using var m = _h.Use();
        return NativeMaster.WriteMaskReg(m.Ptr, adr, numreg, mask, rval);
    }

    // ---- coils, discrete inputs and what the device does itself (not over USB) ----

    /// <inheritdoc cref="Quorvex.RefreshCoils"/>
    public ushort RefreshCoils(ushort adr, ushort start, ushort count)
    {
        using var m = _h.Use();
        return NativeMaster.RefreshCoils(m.Ptr, adr, start, count);
    }

    /// <inheritdoc cref="Quorvex.RefreshInputs"/>
    public ushort RefreshInputs(ushort adr, ushort start, ushort count)
    {
        using var m = _h.Use();
        return NativeMaster.RefreshInputs(m.Ptr, adr, start, count);
    }

    /// <inheritdoc cref="Quorvex.WriteCoil"/>
    public ushort WriteCoil(byte adr, ushort n, byte v)
    {
        using var m = _h.Use();
        return NativeMaster.WriteCoil(m.Ptr, adr, n, v);
    }

    /// <inheritdoc cref="Quorvex.WriteCoils"/>
    public unsafe ushort WriteCoils(byte adr, ushort start, ushort count, byte[]? bits)
    {
        using var m = _h.Use();
        fixed (byte* p = Arguments.CoilBits(bits, count)) return NativeMaster.WriteCoils(m.Ptr, adr, start, count, p);
    }

    /// <inheritdoc cref="Quorvex.WriteMaskRegDevice"/>
    public ushort WriteMaskRegDevice(byte adr, ushort numreg, ushort andmask, ushort ormask)
    {
        using var m = _h.Use();
        return NativeMaster.WriteMaskRegDevice(m.Ptr, adr, numreg, andmask, ormask);
    }

    /// <inheritdoc cref="Quorvex.ReadWriteRegs"/>
    public unsafe ushort ReadWriteRegs(byte adr, ushort rstart, ushort rcount, ushort wstart, ushort wcount, ushort[]? prvals)
    {
        using var m = _h.Use();
        fixed (ushort* p = Arguments.Values(prvals, wcount)) return NativeMaster.ReadWriteRegs(m.Ptr, adr, rstart, rcount, wstart, wcount, p);
    }

    /// <inheritdoc cref="Quorvex.ReadDeviceId"/>
    public unsafe ushort ReadDeviceId(byte adr, byte[]? buf, ushort bufsize)
    {
        using var m = _h.Use();
        fixed (byte* p = Arguments.Buffer(buf, bufsize)) return NativeMaster.ReadDeviceId(m.Ptr, adr, p, bufsize);
    }

    /// <inheritdoc cref="Quorvex.ReportServerId"/>
    public unsafe ushort ReportServerId(byte adr, byte[]? buf, ushort bufsize, out ushort len)
    {
        len = 0;
        using var m = _h.Use();
        fixed (byte* p = Arguments.Buffer(buf, bufsize))
        fixed (ushort* l = &len)
            return NativeMaster.ReportServerId(m.Ptr, adr, p, bufsize, l);
    }

    // ---- why: the outcome of the last operation that talked to a link ----

    /// <inheritdoc cref="Quorvex.LastReason"/>
    /// <remarks>After <see cref="Dispose"/>, <see cref="Reason.NoLink"/>; for a master whose memory could not be had,
    /// <see cref="Reason.Refused"/>.</remarks>
    public byte LastReason()
    {
        using var m = _h.Use();
        return m.Disposed ? (byte)Reason.NoLink : NativeMaster.LastReason(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.LastOsError"/>
    public int LastOsError()
    {
        using var m = _h.Use();
        return NativeMaster.LastOsError(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.LastException"/>
    public byte LastException()
    {
        using var m = _h.Use();
        return NativeMaster.LastException(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.LastTlsError"/>
    public unsafe string LastTlsError()
    {
        using var m = _h.Use();
        return Quorvex.Text(NativeMaster.LastTlsError(m.Ptr));
    }

    /// <inheritdoc cref="Quorvex.ReasonText"/>
    public static string ReasonText(byte reason) => Quorvex.ReasonText(reason);

    /// <inheritdoc cref="Quorvex.ExceptionText"/>
    public static string ExceptionText(byte code) => Quorvex.ExceptionText(code);

    /// <summary>
    /// Hands every frame this master sends (dir 0) and receives (dir 1) to <paramref name="handler"/>,
    /// with its exact bytes; null turns the trace off. The handler is kept alive while it is set.
    /// </summary>
    public void SetTrace(TraceHandler? handler)
    {
        using var m = _h.Use();
        TraceBridge.Set(_h, m.Ptr, handler);
    }

    /// <inheritdoc cref="Quorvex.GetCounters"/>
    public unsafe QuorvexCounters GetCounters()
    {
        using var m = _h.Use();
        QuorvexCounters c;
        NativeMaster.GetCounters(m.Ptr, &c);
        return c;
    }

    /// <inheritdoc cref="Quorvex.ResetCounters"/>
    public void ResetCounters()
    {
        using var m = _h.Use();
        NativeMaster.ResetCounters(m.Ptr);
    }

    /// <inheritdoc cref="Quorvex.SetReplyTimeout"/>
    public void SetReplyTimeout(ushort ms)
    {
        using var m = _h.Use();
        NativeMaster.SetReplyTimeout(m.Ptr, ms);
    }

    /// <inheritdoc cref="Quorvex.SetQuickWrites"/>
    public void SetQuickWrites(bool on)
    {
        using var m = _h.Use();
        NativeMaster.SetQuickWrites(m.Ptr, on ? 1 : 0);
    }

    /// <inheritdoc cref="Quorvex.SetLineEcho"/>
    public void SetLineEcho(byte mode)
    {
        using var m = _h.Use();
        NativeMaster.SetLineEcho(m.Ptr, mode);
    }

    /// <inheritdoc cref="Quorvex.GetLineEcho"/>
    public byte GetLineEcho()
    {
        using var m = _h.Use();
        return NativeMaster.GetLineEcho(m.Ptr);
    }

    // ---- local access to the register image (no I/O) ----

    /// <inheritdoc cref="Quorvex.TransTwoRegs"/>
    public void TransTwoRegs(ushort trans)
    {
        using var m = _h.Use();
        NativeMaster.TransTwoRegs(m.Ptr, trans);
    }

    /// <inheritdoc cref="Quorvex.GetReg"/>
    public ushort GetReg(ushort numreg)
    {
        using var m = _h.Use();
        return NativeMaster.GetReg(m.Ptr, numreg);
    }

    /// <inheritdoc cref="Quorvex.SetReg"/>
    public void SetReg(ushort numreg, ushort rval)
    {
        using var m = _h.Use();
        NativeMaster.SetReg(m.Ptr, numreg, rval);
    }

    /// <inheritdoc cref="Quorvex.GetBit"/>
    public byte GetBit(ushort numreg, byte numbit)
    {
        using var m = _h.Use();
        return NativeMaster.GetBit(m.Ptr, numreg, numbit);
    }

    /// <inheritdoc cref="Quorvex.SetBit"/>
    public void SetBit(ushort numreg, byte numbit, byte bval)
    {
        using var m = _h.Use();
        NativeMaster.SetBit(m.Ptr, numreg, numbit, bval);
    }

    /// <inheritdoc cref="Quorvex.GetMaskReg"/>
    public ushort GetMaskReg(ushort numreg, ushort mask)
    {
        using var m = _h.Use();
        return NativeMaster.GetMaskReg(m.Ptr, numreg, mask);
    }

    /// <inheritdoc cref="Quorvex.SetMaskReg"/>
    public void SetMaskReg(ushort numreg, ushort mask, ushort rval)
    {
        using var m = _h.Use();
        NativeMaster.SetMaskReg(m.Ptr, numreg, mask, rval);
    }

    /// <inheritdoc cref="Quorvex.GetULong"/>
    public uint GetULong(ushort numreg)
    {
        using var m = _h.Use();
        return NativeMaster.GetULong(m.Ptr, numreg);
    }

    /// <inheritdoc cref="Quorvex.SetULong"/>
    public void SetULong(ushort numreg, uint uval)
    {
        using var m = _h.Use();
        NativeMaster.SetULong(m.Ptr, numreg, uval);
    }

    /// <inheritdoc cref="Quorvex.GetFloat"/>
    public float GetFloat(ushort numreg)
    {
        using var m = _h.Use();
        return NativeMaster.GetFloat(m.Ptr, numreg);
    }

    /// <inheritdoc cref="Quorvex.SetFloat"/>
    public void SetFloat(ushort numreg, float fval)
    {
        using var m = _h.Use();
        NativeMaster.SetFloat(m.Ptr, numreg, fval);
    }

    /// <inheritdoc cref="Quorvex.GetDouble"/>
    public double GetDouble(ushort numreg)
    {
        using var m = _h.Use();
        return NativeMaster.GetDouble(m.Ptr, numreg);
    }

    /// <inheritdoc cref="Quorvex.SetDouble"/>
    public void SetDouble(ushort numreg, double dval)
    {
        using var m = _h.Use();
        NativeMaster.SetDouble(m.Ptr, numreg, dval);
    }

    // ---- local access to the bit image (no I/O) ----

    /// <inheritdoc cref="Quorvex.GetCoil"/>
    public byte GetCoil(ushort n)
    {
        using var m = _h.Use();
        return NativeMaster.GetCoil(m.Ptr, n);
    }

    /// <inheritdoc cref="Quorvex.SetCoil"/>
    public void SetCoil(ushort n, byte v)
    {
        using var m = _h.Use();
        NativeMaster.SetCoil(m.Ptr, n, v);
    }

    /// <inheritdoc cref="Quorvex.GetInput"/>
    public byte GetInput(ushort n)
    {
        using var m = _h.Use();
        return NativeMaster.GetInput(m.Ptr, n);
    }
}
