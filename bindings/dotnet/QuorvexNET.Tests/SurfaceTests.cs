// The .NET class against the native class: every operation that the C++
// header declares is bound, with its name, parameter names and widths, to a
// C function that the native library exports.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using Xunit;

namespace QuorvexNET.Tests;

public sealed class SurfaceTests
{
    private static readonly Dictionary<string, Type> NativeTypes = new()
    {
        ["void"] = typeof(void),
        ["uint8_t"] = typeof(byte),
        ["uint16_t"] = typeof(ushort),
        ["uint32_t"] = typeof(uint),
        ["float"] = typeof(float),
        ["double"] = typeof(double),
        ["const char *"] = typeof(string),
        ["const uint16_t *"] = typeof(ushort[]),
        ["const uint8_t *"] = typeof(byte[]),
        ["char *"] = typeof(byte[]),
    };

    private sealed record Op(string Name, Type Result, (string Name, Type Type)[] Params);

    private static Type Map(string cType) =>
        NativeTypes.TryGetValue(cType, out Type? t) ? t : throw new InvalidOperationException($"no .NET type for '{cType}'");

    private static List<Op> NativeOperations()
    {
        string text = File.ReadAllText(Path.Combine(Repo.Root, "include", "quorvex", "quorvex.hpp"));
        text = Regex.Replace(text, @"//[^\n]*", "");
        text = Regex.Replace(text, @"\s+", " ");
        var ops = new List<Op>();
        foreach (Match m in Regex.Matches(text, @"(\w+) (\w+)\(([^)]*)\) noexcept ?;"))
        {
            var ps = new List<(string, Type)>();
            foreach (string p in m.Groups[3].Value.Split(',', StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries))
            {
                if (p == "void") continue;
                Match pm = Regex.Match(p, @"^(.*?)\s*(\*?)\s*(\w+)$");
                string type = pm.Groups[1].Value + (pm.Groups[2].Value == "*" ? " *" : "");
                ps.Add((pm.Groups[3].Value, Map(type)));
            }
            ops.Add(new Op(m.Groups[2].Value, Map(m.Groups[1].Value), ps.ToArray()));
        }
        return ops;
    }

    [Fact]
    public void EveryNativeOperationIsBoundWithItsNamesAndWidths()
    {
        List<Op> native = NativeOperations();
        Assert.Contains(native, o => o.Name == "RefreshRead");   // the parse found the class

        MethodInfo[] managed = typeof(Quorvex).GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly);
        Assert.Equal(native.Select(o => o.Name).OrderBy(n => n), managed.Select(m => m.Name).OrderBy(n => n));
        foreach (Op op in native)
        {
            MethodInfo m = typeof(Quorvex).GetMethod(op.Name)!;
            Assert.True(op.Result == m.ReturnType, $"{op.Name} returns {m.ReturnType}, native {op.Result}");
            Assert.Equal(op.Params.Select(p => $"{p.Type} {p.Name}"),
                         m.GetParameters().Select(p => $"{p.ParameterType} {p.Name}"));
        }

        // The class holds nothing: all state lives in the native library.
        Assert.Empty(typeof(Quorvex).GetFields(BindingFlags.Instance | BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic));
    }

    [Fact]
    public void EveryEntryPointIsExportedByTheNativeLibrary()
    {
        Type nativeClass = typeof(Quorvex).Assembly.GetType("QuorvexNET.Native", throwOnError: true)!;
        string[] entryPoints = nativeClass.GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
            .Select(m => m.GetCustomAttribute<LibraryImportAttribute>()?.EntryPoint)
            .OfType<string>().ToArray();
        Assert.Equal(typeof(Quorvex).GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.DeclaredOnly)
                         .Select(m => "qvx_" + m.Name).OrderBy(n => n),
                     entryPoints.OrderBy(n => n));

        IntPtr lib = NativeLibrary.Load("quorvex", typeof(Quorvex).Assembly, null);
        foreach (string ep in entryPoints) Assert.True(NativeLibrary.TryGetExport(lib, ep, out _), $"{ep} not exported");
    }
}
