// The C interface of the native library, one entry point per operation.
// "quorvex" resolves to libquorvex.so or quorvex.dll, looked for in the
// application's native folders (where a package reference puts it), beside
// this assembly, then on the loader path.
using System;
using System.Runtime.InteropServices;

namespace QuorvexNET;

internal static unsafe partial class Native
{
    internal const string Library = "quorvex";

    [LibraryImport(Library, EntryPoint = "qvx_ConnectPort")]
    internal static partial ushort ConnectPort(ushort nport, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectPortPath", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectPortPath(string? path, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectIP", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectIP(string? ip, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectHost", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectHost(string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectRtuOverTcp", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectRtuOverTcp(string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectUDP", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectUDP(string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectTLS", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectTLS(string? host, ushort port, string? cafile, string? certfile, string? keyfile);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectAsciiPath", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectAsciiPath(string? path, uint baudrate);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectAsciiOverTcp", StringMarshalling = StringMarshalling.Utf8)]
    internal static partial ushort ConnectAsciiOverTcp(string? host, ushort port);
    [LibraryImport(Library, EntryPoint = "qvx_ConnectUSB")]
    internal static partial ushort ConnectUSB();
    [LibraryImport(Library, EntryPoint = "qvx_Disconnect")]
    internal static partial void Disconnect();
    [LibraryImport(Library, EntryPoint = "qvx_LinkHandle")]
    internal static partial long LinkHandle();
    [LibraryImport(Library, EntryPoint = "qvx_ReplyTimeLeft")]
    internal static partial int ReplyTimeLeft();
    [LibraryImport(Library, EntryPoint = "qvx_SetLineFormat")]
    internal static partial ushort SetLineFormat(byte databits, byte parity, byte stopbits);
    [LibraryImport(Library, EntryPoint = "qvx_SetRS485")]
    internal static partial ushort SetRS485(byte mode, ushort delay_before_ms, ushort delay_after_ms);
    [LibraryImport(Library, EntryPoint = "qvx_SetTurnaround")]
    internal static partial void SetTurnaround(ushort ms);

    [LibraryImport(Library, EntryPoint = "qvx_RefreshRead")]
    internal static partial ushort RefreshRead(ushort adr, ushort startreg, ushort regscnt);
    [LibraryImport(Library, EntryPoint = "qvx_SetReadCmd")]
    internal static partial void SetReadCmd(byte fc);
    [LibraryImport(Library, EntryPoint = "qvx_GetReadCmd")]
    internal static partial byte GetReadCmd();
    [LibraryImport(Library, EntryPoint = "qvx_SetWriteCmd")]
    internal static partial void SetWriteCmd(byte fc);
    [LibraryImport(Library, EntryPoint = "qvx_GetWriteCmd")]
    internal static partial byte GetWriteCmd();

    [LibraryImport(Library, EntryPoint = "qvx_WriteReg")]
    internal static partial ushort WriteReg(byte adr, ushort numreg, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_WriteRegs")]
    internal static partial ushort WriteRegs(byte adr, ushort numreg, ushort regscnt, ushort* prvals);
    [LibraryImport(Library, EntryPoint = "qvx_UpdateRegs")]
    internal static partial ushort UpdateRegs(byte adr, ushort numreg, ushort regscnt);
    [LibraryImport(Library, EntryPoint = "qvx_WriteULong")]
    internal static partial ushort WriteULong(byte adr, ushort numreg, uint uval);
    [LibraryImport(Library, EntryPoint = "qvx_WriteFloat")]
    internal static partial ushort WriteFloat(byte adr, ushort numreg, float fval);
    [LibraryImport(Library, EntryPoint = "qvx_WriteDouble")]
    internal static partial ushort WriteDouble(byte adr, ushort numreg, double dval);
    [LibraryImport(Library, EntryPoint = "qvx_WriteBit")]
    internal static partial ushort WriteBit(byte adr, ushort numreg, byte numbit, byte bval);
    [LibraryImport(Library, EntryPoint = "qvx_WriteMaskReg")]
    internal static partial ushort WriteMaskReg(byte adr, ushort numreg, ushort mask, ushort rval);

    [LibraryImport(Library, EntryPoint = "qvx_RefreshCoils")]
    internal static partial ushort RefreshCoils(ushort adr, ushort start, ushort count);
    [LibraryImport(Library, EntryPoint = "qvx_RefreshInputs")]
    internal static partial ushort RefreshInputs(ushort adr, ushort start, ushort count);
    [LibraryImport(Library, EntryPoint = "qvx_WriteCoil")]
    internal static partial ushort WriteCoil(byte adr, ushort n, byte v);
    [LibraryImport(Library, EntryPoint = "qvx_WriteCoils")]
    internal static partial ushort WriteCoils(byte adr, ushort start, ushort count, byte* bits);
    [LibraryImport(Library, EntryPoint = "qvx_WriteMaskRegDevice")]
    internal static partial ushort WriteMaskRegDevice(byte adr, ushort numreg, ushort andmask, ushort ormask);
    [LibraryImport(Library, EntryPoint = "qvx_ReadWriteRegs")]
    internal static partial ushort ReadWriteRegs(byte adr, ushort rstart, ushort rcount, ushort wstart, ushort wcount, ushort* prvals);
    [LibraryImport(Library, EntryPoint = "qvx_ReadDeviceId")]
    internal static partial ushort ReadDeviceId(byte adr, byte* buf, ushort bufsize);
    [LibraryImport(Library, EntryPoint = "qvx_ReportServerId")]
    internal static partial ushort ReportServerId(byte adr, byte* buf, ushort bufsize, ushort* len);
    [LibraryImport(Library, EntryPoint = "qvx_LastReason")]
    internal static partial byte LastReason();
    [LibraryImport(Library, EntryPoint = "qvx_LastException")]
    internal static partial byte LastException();
    [LibraryImport(Library, EntryPoint = "qvx_LastTlsError")]
    internal static partial byte* LastTlsError();
    [LibraryImport(Library, EntryPoint = "qvx_LastOsError")]
    internal static partial int LastOsError();
    [LibraryImport(Library, EntryPoint = "qvx_ReasonText")]
    internal static partial byte* ReasonText(byte reason);
    [LibraryImport(Library, EntryPoint = "qvx_ExceptionText")]
    internal static partial byte* ExceptionText(byte code);
    [LibraryImport(Library, EntryPoint = "qvx_SetTrace")]
    internal static partial void SetTrace(delegate* unmanaged[Cdecl]<IntPtr, byte, byte*, ushort, void> fn, IntPtr user);
    [LibraryImport(Library, EntryPoint = "qvx_GetCounters")]
    internal static partial void GetCounters(QuorvexCounters* counters);
    [LibraryImport(Library, EntryPoint = "qvx_ResetCounters")]
    internal static partial void ResetCounters();
    [LibraryImport(Library, EntryPoint = "qvx_SetReplyTimeout")]
    internal static partial void SetReplyTimeout(ushort ms);

    [LibraryImport(Library, EntryPoint = "qvx_SetQuickWrites")]
    internal static partial void SetQuickWrites(int on);
    [LibraryImport(Library, EntryPoint = "qvx_SetLineEcho")]
    internal static partial void SetLineEcho(byte mode);
    [LibraryImport(Library, EntryPoint = "qvx_GetLineEcho")]
    internal static partial byte GetLineEcho();

    [LibraryImport(Library, EntryPoint = "qvx_TransTwoRegs")]
    internal static partial void TransTwoRegs(ushort trans);
    [LibraryImport(Library, EntryPoint = "qvx_GetReg")]
    internal static partial ushort GetReg(ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_SetReg")]
    internal static partial void SetReg(ushort numreg, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_GetBit")]
    internal static partial byte GetBit(ushort numreg, byte numbit);
    [LibraryImport(Library, EntryPoint = "qvx_SetBit")]
    internal static partial void SetBit(ushort numreg, byte numbit, byte bval);
    [LibraryImport(Library, EntryPoint = "qvx_GetMaskReg")]
    internal static partial ushort GetMaskReg(ushort numreg, ushort mask);
    [LibraryImport(Library, EntryPoint = "qvx_SetMaskReg")]
    internal static partial void SetMaskReg(ushort numreg, ushort mask, ushort rval);
    [LibraryImport(Library, EntryPoint = "qvx_GetULong")]
    internal static partial uint GetULong(ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_SetULong")]
    internal static partial void SetULong(ushort numreg, uint uval);
    [LibraryImport(Library, EntryPoint = "qvx_GetFloat")]
    internal static partial float GetFloat(ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_SetFloat")]
    internal static partial void SetFloat(ushort numreg, float fval);
    [LibraryImport(Library, EntryPoint = "qvx_GetDouble")]
    internal static partial double GetDouble(ushort numreg);
    [LibraryImport(Library, EntryPoint = "qvx_SetDouble")]
    internal static partial void SetDouble(ushort numreg, double dval);

    [LibraryImport(Library, EntryPoint = "qvx_GetCoil")]
    internal static partial byte GetCoil(ushort n);
    [LibraryImport(Library, EntryPoint = "qvx_SetCoil")]
    internal static partial void SetCoil(ushort n, byte v);
    [LibraryImport(Library, EntryPoint = "qvx_GetInput")]
    internal static partial byte GetInput(ushort n);
}
