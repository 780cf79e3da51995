// The C interface of masters of their own: qvx_master_<Operation> for every
// qvx_<Operation> of Native, on the master that m points to. A null m (a
// master whose memory could not be had, or one disposed of) gives 0 or 1
// (getters 0) and does nothing.
using System;
using System.Runtime.InteropServices;

namespace QuorvexNET;

internal static unsafe partial class NativeMaster
{
    private const string Library = Native.Library;

    [LibraryImport(Library, EntryPoint = "qvx_master_new")]
    internal static partial MasterHandle New();
    [LibraryImport(Library, EntryPoint = "qvx_master_free")]
    internal static partial void Free(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_WaitAny")]
    internal static partial int WaitAny(IntPtr* ms, ushort n, uint timeoutMs);

    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectPort")]
    internal static partial ushort ConnectPort(IntPtr m, ushort nport, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectPortPath", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectPortPath(IntPtr m, string? path, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectIP", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectIP(IntPtr m, string? ip, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectHost", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectHost(IntPtr m, string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectRtuOverTcp", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectRtuOverTcp(IntPtr m, string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectUDP", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectUDP(IntPtr m, string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectTLS", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectTLS(IntPtr m, string? host, ushort port, string? cafile, string? certfile,
                                              string? keyfile);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectAsciiPath", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectAsciiPath(IntPtr m, string? path, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectAsciiOverTcp", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectAsciiOverTcp(IntPtr m, string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetLineFormat")]
    internal static partial ushort SetLineFormat(IntPtr m, byte databits, byte parity, byte stopbits);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetRS485")]
    internal static partial ushort SetRS485(IntPtr m, byte mode, ushort delay_before_ms, ushort delay_after_ms);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetTurnaround")]
    internal static partial void SetTurnaround(IntPtr m, ushort ms);
    [LibraryImport(Library, EntryPoint = "qvx_master_ReportServerId")]
    internal static partial ushort ReportServerId(IntPtr m, byte adr, byte* buf, ushort bufsize, ushort* len);
    [LibraryImport(Library, EntryPoint = "qvx_master_LastOsError")]
    internal static partial int LastOsError(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_ConnectUSB")]
    internal static partial ushort ConnectUSB(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_Disconnect")]
    internal static partial void Disconnect(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_LinkHandle")]
    internal static partial long LinkHandle(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_ReplyTimeLeft")]
    internal static partial int ReplyTimeLeft(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_RefreshRead")]
    internal static partial ushort RefreshRead(IntPtr m, ushort adr, ushort startreg, ushort regscnt);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetReadCmd")]
    internal static partial void SetReadCmd(IntPtr m, byte fc);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetReadCmd")]
    internal static partial byte GetReadCmd(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetWriteCmd")]
    internal static partial void SetWriteCmd(IntPtr m, byte fc);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetWriteCmd")]
    internal static partial byte GetWriteCmd(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteReg")]
    internal static partial ushort WriteReg(IntPtr m, byte adr, ushort numreg, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteRegs")]
    internal static partial ushort WriteRegs(IntPtr m, byte adr, ushort numreg, ushort regscnt, ushort* prvals);
    [LibraryImport(Library, EntryPoint = "qvx_master_UpdateRegs")]
    internal static partial ushort UpdateRegs(IntPtr m, byte adr, ushort numreg, ushort regscnt);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteULong")]
    internal static partial ushort WriteULong(IntPtr m, byte adr, ushort numreg, uint uval);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteFloat")]
    internal static partial ushort WriteFloat(IntPtr m, byte adr, ushort numreg, float fval);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteDouble")]
    internal static partial ushort WriteDouble(IntPtr m, byte adr, ushort numreg, double dval);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteBit")]
    internal static partial ushort WriteBit(IntPtr m, byte adr, ushort numreg, byte numbit, byte bval);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteMaskReg")]
    internal static partial ushort WriteMaskReg(IntPtr m, byte adr, ushort numreg, ushort mask, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_master_RefreshCoils")]
    internal static partial ushort RefreshCoils(IntPtr m, ushort adr, ushort start, ushort count);
    [LibraryImport(Library, EntryPoint = "qvx_master_RefreshInputs")]
    internal static partial ushort RefreshInputs(IntPtr m, ushort adr, ushort start, ushort count);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteCoil")]
    internal static partial ushort WriteCoil(IntPtr m, byte adr, ushort n, byte v);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteCoils")]
    internal static partial ushort WriteCoils(IntPtr m, byte adr, ushort start, ushort count, byte* bits);
    [LibraryImport(Library, EntryPoint = "qvx_master_WriteMaskRegDevice")]
    internal static partial ushort WriteMaskRegDevice(IntPtr m, byte adr, ushort numreg, ushort andmask, ushort ormask);
    [LibraryImport(Library, EntryPoint = "qvx_master_ReadWriteRegs")]
    internal static partial ushort ReadWriteRegs(IntPtr m, byte adr, ushort rstart, ushort rcount, ushort wstart, ushort wcount, ushort* prvals);
    [LibraryImport(Library, EntryPoint = "qvx_master_ReadDeviceId")]
    internal static partial ushort ReadDeviceId(IntPtr m, byte adr, byte* buf, ushort bufsize);
    [LibraryImport(Library, EntryPoint = "qvx_master_LastReason")]
    internal static partial byte LastReason(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_LastException")]
    internal static partial byte LastException(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_LastTlsError")]
    internal static partial byte* LastTlsError(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetTrace")]
    internal static partial void SetTrace(IntPtr m, delegate* unmanaged[Cdecl]<IntPtr, byte, byte*, ushort, void> fn, IntPtr user);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetCounters")]
    internal static partial void GetCounters(IntPtr m, QuorvexCounters* counters);
    [LibraryImport(Library, EntryPoint = "qvx_master_ResetCounters")]
    internal static partial void ResetCounters(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetReplyTimeout")]
    internal static partial void SetReplyTimeout(IntPtr m, ushort ms);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetQuickWrites")]
    internal static partial void SetQuickWrites(IntPtr m, int on);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetLineEcho")]
    internal static partial void SetLineEcho(IntPtr m, byte mode);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetLineEcho")]
    internal static partial byte GetLineEcho(IntPtr m);
    [LibraryImport(Library, EntryPoint = "qvx_master_TransTwoRegs")]
    internal static partial void TransTwoRegs(IntPtr m, ushort trans);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetReg")]
    internal static partial ushort GetReg(IntPtr m, ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetReg")]
    internal static partial void SetReg(IntPtr m, ushort numreg, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetBit")]
    internal static partial byte GetBit(IntPtr m, ushort numreg, byte numbit);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetBit")]
    internal static partial void SetBit(IntPtr m, ushort numreg, byte numbit, byte bval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetMaskReg")]
    internal static partial ushort GetMaskReg(IntPtr m, ushort numreg, ushort mask);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetMaskReg")]
    internal static partial void SetMaskReg(IntPtr m, ushort numreg, ushort mask, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetULong")]
    internal static partial uint GetULong(IntPtr m, ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetULong")]
    internal static partial void SetULong(IntPtr m, ushort numreg, uint uval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetFloat")]
    internal static partial float GetFloat(IntPtr m, ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetFloat")]
    internal static partial void SetFloat(IntPtr m, ushort numreg, float fval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetDouble")]
    internal static partial double GetDouble(IntPtr m, ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetDouble")]
    internal static partial void SetDouble(IntPtr m, ushort numreg, double dval);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetCoil")]
    internal static partial byte GetCoil(IntPtr m, ushort n);
    [LibraryImport(Library, EntryPoint = "qvx_master_SetCoil")]
    internal static partial void SetCoil(IntPtr m, ushort n, byte v);
    [LibraryImport(Library, EntryPoint = "qvx_master_GetInput")]
    internal static partial byte GetInput(IntPtr m, ushort n);
}
