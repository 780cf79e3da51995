// The Modbus master for .NET callers. Every operation calls the native
// library; the class itself holds nothing.
using System;
using System.Runtime.InteropServices;

namespace QuorvexNET;

/// <summary>
/// A Modbus master: connect to one device, poll blocks of registers into the
/// register image with two calls per read, read typed values out of the image,
/// and write registers and typed values back.
/// </summary>
/// <remarks>
/// Every object works on the one process-wide master state: objects hold
/// nothing, and what one sets (link, word order, register image) all others
/// see. Creating or dropping an object opens, resets and closes nothing; the
/// link stays open until <see cref="Disconnect"/>. Use the master from one
/// thread at a time. Operations report their outcome as a result number and,
/// in more detail, through <see cref="LastReason"/> and <see cref="LastException"/>.
/// </remarks>
public class Quorvex
{
    /// <summary>Creates an object on the shared master state; changes nothing.</summary>
    public Quorvex() { }

    // ---- links ----

    /// <summary>Connects over Modbus RTU to serial port COM<paramref name="nport"/>, 8N1 at <paramref name="baudrate"/>; on Linux COMn is /dev/ttyS(n-1).</summary>
    /// <returns>1 = connected and selected, 0 = failed.</returns>
    public ushort ConnectPort(ushort nport, uint baudrate) => Native.ConnectPort(nport, baudrate);

    /// <summary>Connects over Modbus RTU to a serial device path (/dev/ttyUSB0, a pty), 8N1 at <paramref name="baudrate"/>.</summary>
    /// <returns>1 = connected and selected, 0 = failed (also for a null <paramref name="path"/> or one
    /// with an embedded NUL, which leave the held port alone and give <see cref="Reason.Refused"/>).</returns>
    public ushort ConnectPortPath(string? path, uint baudrate) =>
        Native.ConnectPortPath(Arguments.Text(path), baudrate);

    /// <summary>Connects over Modbus TCP to a server at a dotted IPv4 address, within two seconds.</summary>
    /// <returns>1 = connected and selected, 0 = failed (also for a null <paramref name="ip"/> or one
    /// with an embedded NUL, which give <see cref="Reason.Refused"/>).</returns>
    public ushort ConnectIP(string? ip, ushort port) => Native.ConnectIP(Arguments.Text(ip), port);

    /// <summary>Connects over Modbus TCP to a host name or an IPv4 or IPv6 literal ("plc.local", "::1"), trying each address it resolves to within two seconds in all.</summary>
    /// <returns>1 = connected and selected, 0 = failed (also for a null or empty <paramref name="host"/>, or one with an embedded NUL, which change nothing and give <see cref="Reason.Refused"/>).</returns>
    public ushort ConnectHost(string? host, ushort port) => Native.ConnectHost(Arguments.Text(host), port);

    /// <summary>Connects over Modbus RTU frames (unit, CRC) on a TCP connection, as a serial-to-Ethernet converter in transparent mode carries them; <paramref name="host"/> as for <see cref="ConnectHost"/>.</summary>
    /// <returns>1 = connected and selected, 0 = failed.</returns>
    public ushort ConnectRtuOverTcp(string? host, ushort port) => Native.ConnectRtuOverTcp(Arguments.Text(host), port);

    /// <summary>Connects over Modbus UDP (one request datagram, one reply datagram); <paramref name="host"/> as for <see cref="ConnectHost"/>. UDP has no handshake, so this only fixes the peer.</summary>
    /// <returns>1 = connected and selected, 0 = failed.</returns>
    public ushort ConnectUDP(string? host, ushort port) => Native.ConnectUDP(Arguments.Text(host), port);

    /// <summary>
    /// Connects over Modbus/TCP Security: Modbus TCP inside TLS 1.2 or 1.3, <paramref name="host"/> as for
    /// <see cref="ConnectHost"/> (802 is the usual port). The server's certificate must come from the CA in
    /// <paramref name="cafile"/> and be for <paramref name="host"/>; this client's certificate (which carries
    /// its role) and key are presented. All three files are PEM. The TCP connect and the handshake share one
    /// two-second limit. <see cref="Disconnect"/> sends close_notify.
    /// </summary>
    /// <returns>1 = connected and selected, 0 = failed: <see cref="Reason.Refused"/> for a file that cannot be
    /// used (nothing changes; on Windows, where there is no TLS backend yet, always), <see cref="Reason.Tls"/>
    /// for a failed handshake or certificate check, <see cref="Reason.NotFound"/> for nobody there;
    /// <see cref="LastTlsError"/> says what TLS found.</returns>
    public ushort ConnectTLS(string? host, ushort port, string? cafile, string? certfile, string? keyfile) =>
        Native.ConnectTLS(Arguments.Text(host), port, Arguments.Text(cafile), Arguments.Text(certfile),
                          Arguments.Text(keyfile));
    /// <summary>Connects over Modbus ASCII (':', hex, LRC, CR LF) on a serial device path, the line set up as
    /// <see cref="ConnectPortPath"/> sets it.</summary>
    /// <returns>1 = connected and selected, 0 = failed (<see cref="LastOsError"/> says why a port did not open).</returns>
    public ushort ConnectAsciiPath(string? path, uint baudrate) => Native.ConnectAsciiPath(Arguments.Text(path), baudrate);

    /// <summary>Connects over Modbus ASCII frames on a TCP connection; <paramref name="host"/> as for <see cref="ConnectHost"/>.</summary>
    /// <returns>1 = connected and selected, 0 = failed.</returns>
    public ushort ConnectAsciiOverTcp(string? host, ushort port) => Native.ConnectAsciiOverTcp(Arguments.Text(host), port);

    /// <summary>Connects to the supported USB HID device (vendor 0x1867, product 0x1459), the first one present.</summary>
    /// <returns>1 = connected and selected, 0 = failed.</returns>
    public ushort ConnectUSB() => Native.ConnectUSB();

    /// <summary>Closes the held serial port or USB device and the held TCP socket.</summary>
    public void Disconnect() => Native.Disconnect();

    /// <summary>
    /// The operating system's handle of the link in use: the socket, or the serial port's or USB
    /// device's descriptor (on Windows the SOCKET or HANDLE), for callers that wait in an event
    /// loop of their own (wrap it without taking ownership: the master closes it).
    /// </summary>
    /// <returns>The handle, -1 when no link is held.</returns>
    public long LinkHandle() => Native.LinkHandle();

    /// <summary>
    /// How long the read that waits for its reply may still wait: its limit is counted from when
    /// its request went out. With <see cref="LinkHandle"/>, what an event loop of its own needs.
    /// </summary>
    /// <returns>Milliseconds until its limit passes, 0 when it has passed or the reply can be
    /// collected without a wait, -1 when no read waits.</returns>
    public int ReplyTimeLeft() => Native.ReplyTimeLeft();

    // ---- the serial line's settings ----

    /// <summary>The character format of every serial connect from now on, and of a held port at once:
    /// 7 or 8 data bits, parity 'N', 'E' or 'O', 1 or 2 stop bits (8, 'N', 1 at load).</summary>
    /// <returns>1 = applied, 0 = refused with nothing changed (out of range, or the driver did not
    /// take it: <see cref="LastOsError"/>).</returns>
    public ushort SetLineFormat(byte databits, char parity, byte stopbits) =>
        Native.SetLineFormat(databits, Arguments.Parity(parity), stopbits);

    /// <summary>The driver's RS-485 direction control: 0 (at load) makes no call, 1 RTS on while
    /// sending, 2 RTS off while sending; the delays are the driver's. Applied at every serial
    /// connect (which fails when the port has no such mode) and at once to a held port.</summary>
    /// <returns>1 = applied, 0 = refused with nothing changed (<see cref="LastOsError"/>: the system's reason).</returns>
    public ushort SetRS485(byte mode, ushort delay_before_ms, ushort delay_after_ms) =>
        Native.SetRS485(mode, delay_before_ms, delay_after_ms);

    /// <summary>How long a broadcast write (unit 0 on RTU and ASCII frames) waits, once sent, for the
    /// devices to carry it out: 100 ms at load.</summary>
    public void SetTurnaround(ushort ms) => Native.SetTurnaround(ms);

    // ---- the two-call read ----

    /// <summary>
    /// One step of a read: call repeatedly with the same arguments. The first call
    /// sends the request, the next ones collect the reply into the register image.
    /// </summary>
    /// <returns>0 = request sent, 2 = reply stored in the image, 1 = nothing stored by this call.</returns>
    public ushort RefreshRead(ushort adr, ushort startreg, ushort regscnt) =>
        Native.RefreshRead(adr, startreg, regscnt);

    /// <summary>
    /// Sets the function code the next read sends: 3 (holding registers) or 4 (input registers).
    /// Any other value is ignored, and so is a call while a read is collecting its reply.
    /// </summary>
    public void SetReadCmd(byte fc) => Native.SetReadCmd(fc);

    /// <summary>The function code the next read sends: after a read that stored its reply, the table it used;
    /// after a refused one, the other table. Connects set 3.</summary>
    public byte GetReadCmd() => Native.GetReadCmd();

    // ---- device writes: 2 = acknowledged, 1 or 0 = failed; the image is not changed ----

    /// <summary>
    /// Sets the function code a write of one register sends (WriteReg, WriteBit, WriteMaskReg, and
    /// WriteRegs or UpdateRegs of one register): 6 at load, or 16 for devices that take only
    /// "write multiple registers". Any other value is ignored. Two or more registers always go with 16.
    /// </summary>
    public void SetWriteCmd(byte fc) => Native.SetWriteCmd(fc);

    /// <summary>The function code a write of one register sends: 6 or 16.</summary>
    public byte GetWriteCmd() => Native.GetWriteCmd();

    /// <summary>Writes one register on the device.</summary>
    public ushort WriteReg(byte adr, ushort numreg, ushort rval) => Native.WriteReg(adr, numreg, rval);

    /// <summary>Writes the first <paramref name="regscnt"/> values of <paramref name="prvals"/> from <paramref name="numreg"/> on.</summary>
    /// <returns>2 = acknowledged, 1 or 0 = failed; 0 without sending anything when
    /// <paramref name="prvals"/> is null or holds fewer than <paramref name="regscnt"/> values
    /// (<see cref="Reason.Refused"/>).</returns>
    public unsafe ushort WriteRegs(byte adr, ushort numreg, ushort regscnt, ushort[]? prvals)
    {
        fixed (ushort* p = Arguments.Values(prvals, regscnt)) return Native.WriteRegs(adr, numreg, regscnt, p);
    }

    /// <summary>Sends image words <paramref name="numreg"/> .. <paramref name="numreg"/> + <paramref name="regscnt"/> - 1 to the device.</summary>
    public ushort UpdateRegs(byte adr, ushort numreg, ushort regscnt) => Native.UpdateRegs(adr, numreg, regscnt);

    /// <summary>Writes a 32-bit unsigned value to two registers in the configured word order.</summary>
    public ushort WriteULong(byte adr, ushort numreg, uint uval) => Native.WriteULong(adr, numreg, uval);

    /// <summary>Writes a float's bit pattern to two registers in the configured word order.</summary>
    public ushort WriteFloat(byte adr, ushort numreg, float fval) => Native.WriteFloat(adr, numreg, fval);

    /// <summary>Writes a double's bit pattern to four registers in the configured word order.</summary>
    public ushort WriteDouble(byte adr, ushort numreg, double dval) => Native.WriteDouble(adr, numreg, dval);

    /// <summary>Sets or clears one bit of the image's copy of the register and writes the result.</summary>
    public ushort WriteBit(byte adr, ushort numreg, byte numbit, byte bval) =>
        Native.WriteBit(adr, numreg, numbit, bval);

    /// <summary>Replaces the bits under <paramref name="mask"/> in the image's copy of the register and writes the result.</summary>
    public ushort WriteMaskReg(byte adr, ushort numreg, ushort mask, ushort rval) =>
        Native.WriteMaskReg(adr, numreg, mask, rval);

    // ---- coils, discrete inputs and what the device does itself (not over USB) ----

    /// <summary>
    /// One step of a read of <paramref name="count"/> (1..2000) coils into the bit image, with
    /// its own phase: call repeatedly with the same arguments, as <see cref="RefreshRead"/>.
    /// </summary>
    /// <returns>0 = request sent, 2 = reply stored in the bit image, 1 = nothing stored by this call.</returns>
    public ushort RefreshCoils(ushort adr, ushort start, ushort count) => Native.RefreshCoils(adr, start, count);

    /// <summary>The same as <see cref="RefreshCoils"/> for discrete inputs.</summary>
    /// <returns>0 = request sent, 2 = reply stored in the bit image, 1 = nothing stored by this call.</returns>
    public ushort RefreshInputs(ushort adr, ushort start, ushort count) => Native.RefreshInputs(adr, start, count);

    /// <summary>Switches coil <paramref name="n"/> on the device on (<paramref name="v"/> nonzero) or off.</summary>
    /// <returns>2 = acknowledged with the exact echo, 1 = exception or no acknowledgement, 0 = nothing sent.</returns>
    public ushort WriteCoil(byte adr, ushort n, byte v) => Native.WriteCoil(adr, n, v);

    /// <summary>Writes <paramref name="count"/> (1..1968) coils from <paramref name="start"/>, packed LSB first in <paramref name="bits"/>.</summary>
    /// <returns>2 = acknowledged with the exact echo, 1 = exception or no acknowledgement, 0 = nothing sent
    /// (also when <paramref name="bits"/> is null or shorter than (<paramref name="count"/> + 7) / 8 bytes,
    /// <see cref="Reason.Refused"/>).</returns>
    public unsafe ushort WriteCoils(byte adr, ushort start, ushort count, byte[]? bits)
    {
        fixed (byte* p = Arguments.CoilBits(bits, count)) return Native.WriteCoils(adr, start, count, p);
    }

    /// <summary>The device sets register <paramref name="numreg"/> to (value AND <paramref name="andmask"/>) OR (<paramref name="ormask"/> AND NOT <paramref name="andmask"/>).</summary>
    /// <returns>2 = acknowledged with the exact echo, 1 = exception or no acknowledgement, 0 = nothing sent.</returns>
    public ushort WriteMaskRegDevice(byte adr, ushort numreg, ushort andmask, ushort ormask) =>
        Native.WriteMaskRegDevice(adr, numreg, andmask, ormask);

    /// <summary>
    /// Writes the first <paramref name="wcount"/> (1..121) values of <paramref name="prvals"/> from
    /// <paramref name="wstart"/> on and reads <paramref name="rcount"/> (1..125) registers from
    /// <paramref name="rstart"/> into the register image, in one exchange.
    /// </summary>
    /// <returns>2 = stored, 1 = exception or no usable reply, 0 = nothing sent (also when
    /// <paramref name="prvals"/> is null or holds fewer than <paramref name="wcount"/> values,
    /// <see cref="Reason.Refused"/>).</returns>
    public unsafe ushort ReadWriteRegs(byte adr, ushort rstart, ushort rcount, ushort wstart, ushort wcount, ushort[]? prvals)
    {
        fixed (ushort* p = Arguments.Values(prvals, wcount)) return Native.ReadWriteRegs(adr, rstart, rcount, wstart, wcount, p);
    }

    /// <summary>
    /// Reads the device identification into <paramref name="buf"/> as "key=value" lines of ASCII
    /// (VendorName, ProductCode, MajorMinorRevision and what else the device offers), ended by a
    /// NUL byte; <c>Encoding.ASCII.GetString(buf, 0, Array.IndexOf(buf, (byte)0))</c> gives the text.
    /// </summary>
    /// <returns>2 = read, 1 = exception, no or a malformed reply, or more text than
    /// <paramref name="bufsize"/> bytes hold, 0 = nothing sent (also when <paramref name="buf"/> is
    /// null or shorter than <paramref name="bufsize"/>, <see cref="Reason.Refused"/>). The text is empty unless 2.</returns>
    public unsafe ushort ReadDeviceId(byte adr, byte[]? buf, ushort bufsize)
    {
        fixed (byte* p = Arguments.Buffer(buf, bufsize)) return Native.ReadDeviceId(adr, p, bufsize);
    }

    /// <summary>Report server id (function code 17): the reply's bytes after its byte count go to
    /// <paramref name="buf"/>, their number to <paramref name="len"/>.</summary>
    /// <returns>2 = read, 1 = exception, no or a malformed reply, or more bytes than
    /// <paramref name="bufsize"/> (<see cref="Reason.Refused"/>, <paramref name="len"/> says how many),
    /// 0 = nothing sent (also for a <paramref name="buf"/> shorter than <paramref name="bufsize"/>).</returns>
    public unsafe ushort ReportServerId(byte adr, byte[]? buf, ushort bufsize, out ushort len)
    {
        len = 0;
        fixed (byte* p = Arguments.Buffer(buf, bufsize))
        fixed (ushort* l = &len)
            return Native.ReportServerId(adr, p, bufsize, l);
    }

    // ---- why: the outcome of the last operation that talked to a link ----

    /// <summary>
    /// The <see cref="Reason"/> number of the last operation that talked to a link (connects,
    /// <see cref="RefreshRead"/>, the device writes, <see cref="Disconnect"/>); the local image
    /// accessors leave it alone. A sending call of a read that sent gives Ok; a collecting call
    /// still waiting on TCP gives Timeout.
    /// </summary>
    public byte LastReason() => Native.LastReason();

    /// <summary>The code of that operation's exception reply (1 illegal function, 2 illegal data address, ...), 0 when it got none.</summary>
    public byte LastException() => Native.LastException();

    /// <summary>
    /// A short text of the last TLS failure since the last <see cref="ConnectTLS"/> ("certificate has expired",
    /// "host name mismatch", "unknown CA", "no client certificate accepted", "protocol version",
    /// "stream truncated", "cannot read the key file", ...), "" when there was none.
    /// </summary>
    public unsafe string LastTlsError() => Text(Native.LastTlsError());
    /// <summary>The operating system's error code behind that operation's failure (errno on Linux,
    /// GetLastError on Windows): a port that would not open or take its settings, a network connect
    /// (refused, unreachable, ETIMEDOUT when nothing answered in time; 0 for a name not found), a send
    /// or receive that failed; 0 when it succeeded or failed for another reason.</summary>
    public int LastOsError() => Native.LastOsError();

    /// <summary>A short English phrase for a <see cref="Reason"/> number, such as "no reply in time".</summary>
    public static unsafe string ReasonText(byte reason) => Text(Native.ReasonText(reason));

    /// <summary>The Modbus name of an exception code, such as "illegal data address"; "unknown exception" for others.</summary>
    public static unsafe string ExceptionText(byte code) => Text(Native.ExceptionText(code));

    internal static unsafe string Text(byte* s) => Marshal.PtrToStringUTF8((IntPtr)s) ?? "";

    /// <summary>
    /// Hands every frame sent (dir 0) and received (dir 1) to <paramref name="handler"/>, with its
    /// exact bytes; null turns the trace off. Process-wide; the handler is kept alive while it is set.
    /// </summary>
    public void SetTrace(TraceHandler? handler) => TraceBridge.Set(handler);

    /// <summary>The counters since the last connect that succeeded.</summary>
    public unsafe QuorvexCounters GetCounters()
    {
        QuorvexCounters c;
        Native.GetCounters(&c);
        return c;
    }

    /// <summary>Sets every counter back to 0.</summary>
    public void ResetCounters() => Native.ResetCounters();

    /// <summary>
    /// How long a reply may take. 0 (at load; connects leave it alone): each link's own limits,
    /// two seconds for a reply on TCP, RTU over TCP and UDP, N + 100 ms for an N-byte RTU reply on a
    /// serial line, 1 s for a USB report. Otherwise <paramref name="ms"/> in their place; on a serial
    /// line a reply still ends 100 ms after its last byte.
    /// </summary>
    public void SetReplyTimeout(ushort ms) => Native.SetReplyTimeout(ms);

    /// <summary>
    /// Off (at load; connects leave it alone): every write keeps its original pacing, a 100 ms pause
    /// before a TCP write looks for its acknowledgement, and an RTU write that reads on until the line
    /// is quiet for 100 ms. On: a write takes its acknowledgement as soon as the whole of it is in
    /// (on RTU the 8-byte echo or the 5-byte exception frame), with the same checks and time-out limits.
    /// </summary>
    public void SetQuickWrites(bool on) => Native.SetQuickWrites(on ? 1 : 0);

    /// <summary>
    /// Whether the line copies every request back, on the links with RTU frames: 0 learn it from
    /// the replies (at load and after every connect), 1 the line echoes, 2 it never does; other
    /// values are ignored. On a line that echoes only a second copy acknowledges a coil, register
    /// or mask write (function codes 5, 6, 22), whose acknowledgement is the request's own bytes.
    /// </summary>
    public void SetLineEcho(byte mode) => Native.SetLineEcho(mode);

    /// <summary>What holds for the line's echo: 0 not known yet, 1 it echoes, 2 it is clean.</summary>
    public byte GetLineEcho() => Native.GetLineEcho();

    // ---- local access to the register image (no I/O) ----

    /// <summary>
    /// Word order of 32/64-bit values: nonzero (the default) puts the high word
    /// first, a double then lies as w1 w0 w3 w2; 0 puts the low word first.
    /// </summary>
    public void TransTwoRegs(ushort trans) => Native.TransTwoRegs(trans);

    /// <summary>Returns the image word at <paramref name="numreg"/>.</summary>
    public ushort GetReg(ushort numreg) => Native.GetReg(numreg);

    /// <summary>Stores <paramref name="rval"/> as the image word at <paramref name="numreg"/>.</summary>
    public void SetReg(ushort numreg, ushort rval) => Native.SetReg(numreg, rval);

    /// <summary>Returns 1 if bit <paramref name="numbit"/> (0 = least significant) of the word is set, else 0.</summary>
    public byte GetBit(ushort numreg, byte numbit) => Native.GetBit(numreg, numbit);

    /// <summary>Sets the bit when <paramref name="bval"/> is nonzero, clears it when 0.</summary>
    public void SetBit(ushort numreg, byte numbit, byte bval) => Native.SetBit(numreg, numbit, bval);

    /// <summary>Returns the word AND <paramref name="mask"/>, unshifted.</summary>
    public ushort GetMaskReg(ushort numreg, ushort mask) => Native.GetMaskReg(numreg, mask);

    /// <summary>Takes the bits under <paramref name="mask"/> from <paramref name="rval"/>; the others keep their values.</summary>
    public void SetMaskReg(ushort numreg, ushort mask, ushort rval) => Native.SetMaskReg(numreg, mask, rval);

    /// <summary>Returns the 32-bit value of words <paramref name="numreg"/> and <paramref name="numreg"/> + 1.</summary>
    public uint GetULong(ushort numreg) => Native.GetULong(numreg);

    /// <summary>Stores a 32-bit value into words <paramref name="numreg"/> and <paramref name="numreg"/> + 1.</summary>
    public void SetULong(ushort numreg, uint uval) => Native.SetULong(numreg, uval);

    /// <summary>Returns the float whose bit pattern lies in words <paramref name="numreg"/> and <paramref name="numreg"/> + 1.</summary>
    public float GetFloat(ushort numreg) => Native.GetFloat(numreg);

    /// <summary>Stores a float's bit pattern into words <paramref name="numreg"/> and <paramref name="numreg"/> + 1.</summary>
    public void SetFloat(ushort numreg, float fval) => Native.SetFloat(numreg, fval);

    /// <summary>Returns the double whose bit pattern lies in words <paramref name="numreg"/> .. <paramref name="numreg"/> + 3.</summary>
    public double GetDouble(ushort numreg) => Native.GetDouble(numreg);

    /// <summary>Stores a double's bit pattern into words <paramref name="numreg"/> .. <paramref name="numreg"/> + 3.</summary>
    public void SetDouble(ushort numreg, double dval) => Native.SetDouble(numreg, dval);

    // ---- local access to the bit image (no I/O) ----

    /// <summary>Returns 1 when coil <paramref name="n"/> of the bit image is on, else 0 (also past the image).</summary>
    public byte GetCoil(ushort n) => Native.GetCoil(n);

    /// <summary>Sets coil <paramref name="n"/> of the bit image on (<paramref name="v"/> nonzero) or off; not sent to the device.</summary>
    public void SetCoil(ushort n, byte v) => Native.SetCoil(n, v);

    /// <summary>Returns 1 when discrete input <paramref name="n"/> of the bit image is on, else 0 (also past the image).</summary>
    public byte GetInput(ushort n) => Native.GetInput(n);
}
