// The argument checks that Quorvex and QuorvexMaster make before anything is
// sent, in one place so that the two classes refuse the same input. Native
// code reads as many elements as a count says and text up to its first NUL:
// an array that holds fewer, or text that would be cut short, goes as null
// instead, which the library refuses (Refused) with nothing sent.
using System;

namespace QuorvexNET;

internal static class Arguments
{
    /// <summary>The text, or null when it is null or holds a NUL.</summary>
    internal static string? Text(string? s) => s is null || s.Contains('\0') ? null : s;

    /// <summary>Register values for a write of <paramref name="count"/> registers.</summary>
    internal static ReadOnlySpan<ushort> Values(ushort[]? values, int count) => Whole(values, count);

    /// <summary>Coil bits for a write of <paramref name="count"/> coils, packed eight to a byte.</summary>
    internal static ReadOnlySpan<byte> CoilBits(byte[]? bits, int count) => Whole(bits, (count + 7) / 8);

    /// <summary>A buffer the library writes <paramref name="size"/> bytes into.</summary>
    internal static Span<byte> Buffer(byte[]? buf, int size) => Whole(buf, size);

    // An empty span pins as a null pointer.
    private static Span<T> Whole<T>(T[]? a, int count) => a is null || a.Length < count ? default : a;
}
