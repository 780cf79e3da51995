// The .NET classes against the native classes: every operation that the C++
// header declares for Quorvex and for QuorvexMaster is bound, with its name,
// parameter names and widths, to a C function that the native library exports.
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
        ["int32_t"] = typeof(int),
        ["int64_t"] = typeof(long),
        ["float"] = typeof(float),
        ["double"] = typeof(double),
        ["bool"] = typeof(bool),
        ["const char *"] = typeof(string),
        ["const uint16_t *"] = typeof(ushort[]),
        ["const uint8_t *"] = typeof(byte[]),
        ["char *"] = typeof(byte[]),
    };

    // Operations whose .NET form suits .NET: the trace takes a delegate (a
    // closure carries what the native user pointer would), the counters come
    // back as the result instead of through a pointer, and WaitAny takes an
    // array, which carries its length.
    private static readonly Dictionary<string, string> Adapted = new()
    {
        ["SetTrace"] = "System.Void SetTrace(QuorvexNET.TraceHandler handler)",
        ["GetCounters"] = "QuorvexNET.QuorvexCounters GetCounters()",
        ["WaitAny"] = "System.Int32 WaitAny(QuorvexNET.QuorvexMaster[] masters, System.UInt32 timeoutMs)",
    };

    private sealed record Op(string Name, bool Static, Type? Result, (string Name, Type Type)[] Params);

    private static Type Map(string cType) =>
        NativeTypes.TryGetValue(cType, out Type? t) ? t : throw new InvalidOperationException($"no .NET type for '{cType}'");

    // The operations that the C++ header declares in class `className`.
    private static List<Op> NativeOperations(string className)
    {
        string text = File.ReadAllText(Path.Combine(Repo.Root, "include", "quorvex", "quorvex.hpp"));
        text = Regex.Replace(text, @"//[^\n]*", "");
        text = Regex.Replace(text, @"\s+", " ");
        string body = Regex.Match(text, $@"class QUORVEX_API {className} \{{(.*?)\}};").Groups[1].Value;
        var ops = new List<Op>();
        foreach (Match m in Regex.Matches(body, @"(static )?(const char \*|\w+ )(\w+)\(([^)]*)\) noexcept ?;"))
        {
            string name = m.Groups[3].Value;
            bool adapted = Adapted.ContainsKey(name);
            var ps = new List<(string, Type)>();
            foreach (string p in m.Groups[4].Value.Split(',', StringSplitOptions.RemoveEmptyEntries | StringSplitOptions.TrimEntries))
            {
                if (p == "void" || adapted) continue;
                Match pm = Regex.Match(p, @"^(.*?)\s*(\*?)\s*(\w+)$");
                string type = pm.Groups[1].Value + (pm.Groups[2].Value == "*" ? " *" : "");
                ps.Add((pm.Groups[3].Value, Map(type)));
            }
            ops.Add(new Op(name, m.Groups[1].Success, adapted ? null : Map(m.Groups[2].Value.Trim()), ps.ToArray()));
        }
        return ops;
    }

    // Public operations; a master's Dispose is its lifetime, the native constructor's and destructor's.
    private static MethodInfo[] ManagedOperations(Type t) =>
        t.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static | BindingFlags.DeclaredOnly)
         .Where(m => m.Name != nameof(IDisposable.Dispose)).ToArray();

    private static string Signature(MethodInfo m) =>
        $"{m.ReturnType} {m.Name}({string.Join(", ", m.GetParameters().Select(p => $"{p.ParameterType} {p.Name}"))})";

    [Theory]
    [InlineData(typeof(Quorvex), "Quorvex")]
    [InlineData(typeof(QuorvexMaster), "QuorvexMaster")]
    public void EveryNativeOperationIsBoundWithItsNamesAndWidths(Type managedClass, string nativeClass)
    {
        List<Op> native = NativeOperations(nativeClass);
        Assert.Contains(native, o => o.Name == "RefreshRead");   // the parse found the class
        Assert.Contains(native, o => o.Name == "ReasonText" && o.Static);

        MethodInfo[] managed = ManagedOperations(managedClass);
        Assert.Equal(native.Select(o => o.Name).OrderBy(n => n), managed.Select(m => m.Name).OrderBy(n => n));
        foreach (Op op in native)
        {
            MethodInfo m = managedClass.GetMethod(op.Name)!;
            Assert.True(op.Static == m.IsStatic, $"{op.Name}: static {m.IsStatic}, native {op.Static}");
            if (op.Result is null)
            {
                Assert.Equal(Adapted[op.Name], Signature(m));
                continue;
            }
            Assert.True(op.Result == m.ReturnType, $"{op.Name} returns {m.ReturnType}, native {op.Result}");
            Assert.Equal(op.Params.Select(p => $"{p.Type} {p.Name}"),
                         m.GetParameters().Select(p => $"{p.ParameterType} {p.Name}"));
        }
    }

    // The master of its own has every operation of the shared one, alike to the
    // parameter names; and what each class holds: Quorvex nothing (all its state
    // lives in the native library), QuorvexMaster the handle of its native master.
    [Fact]
    public void BothClassesHaveTheSameOperationsAndHoldOnlyWhatTheyMust()
    {
        Assert.Equal(ManagedOperations(typeof(Quorvex)).Select(Signature).OrderBy(s => s),
                     ManagedOperations(typeof(QuorvexMaster)).Where(m => m.Name != "WaitAny").Select(Signature).OrderBy(s => s));
        Assert.True(typeof(IDisposable).IsAssignableFrom(typeof(QuorvexMaster)));

        const BindingFlags all = BindingFlags.Instance | BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;
        Assert.Empty(typeof(Quorvex).GetFields(all));
        FieldInfo[] held = typeof(QuorvexMaster).GetFields(all).Where(f => !f.IsLiteral).ToArray();
        Assert.Single(held);
        Assert.True(typeof(SafeHandle).IsAssignableFrom(held[0].FieldType), $"{held[0].FieldType} is no SafeHandle");
    }

    private static string[] EntryPoints(string className) =>
        typeof(Quorvex).Assembly.GetType(className, throwOnError: true)!
            .GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
            .Select(m => m.GetCustomAttribute<LibraryImportAttribute>()?.EntryPoint)
            .OfType<string>().ToArray();

    [Fact]
    public void EveryEntryPointIsExportedByTheNativeLibrary()
    {
        string[] shared = EntryPoints("QuorvexNET.Native");
        Assert.Equal(ManagedOperations(typeof(Quorvex)).Select(m => "qvx_" + m.Name).OrderBy(n => n),
                     shared.OrderBy(n => n));
        // A master's operations take it first; the texts are the same for every master, so they are shared.
        string[] own = EntryPoints("QuorvexNET.NativeMaster");
        Assert.Equal(ManagedOperations(typeof(QuorvexMaster)).Where(m => !m.IsStatic).Select(m => "qvx_master_" + m.Name)
                         .Concat(new[] { "qvx_master_WaitAny", "qvx_master_new", "qvx_master_free" }).OrderBy(n => n),
                     own.OrderBy(n => n));

        IntPtr lib = NativeLibrary.Load("quorvex", typeof(Quorvex).Assembly, null);
        foreach (string ep in shared.Concat(own)) Assert.True(NativeLibrary.TryGetExport(lib, ep, out _), $"{ep} not exported");
    }

    // The reason numbers and the counters' layout are part of the interface:
    // the .NET enum and struct say what the native headers say.
    [Fact]
    public void ReasonsAndCountersMatchTheNativeHeaders()
    {
        string hpp = File.ReadAllText(Path.Combine(Repo.Root, "include", "quorvex", "quorvex.hpp"));
        string body = Regex.Match(hpp, @"enum class Reason : std::uint8_t \{(.*?)\};", RegexOptions.Singleline).Groups[1].Value;
        var native = Regex.Matches(body, @"(\w+) = (\d+)").Select(m => (m.Groups[1].Value, byte.Parse(m.Groups[2].Value))).ToList();
        Assert.NotEmpty(native);
        Assert.Equal(native, Enum.GetValues<Reason>().Select(r => (r.ToString(), (byte)r)));

        string types = File.ReadAllText(Path.Combine(Repo.Root, "include", "quorvex", "types.h"));
        string fields = Regex.Match(types, @"typedef struct QuorvexCounters \{(.*?)\} QuorvexCounters;", RegexOptions.Singleline).Groups[1].Value;
        var names = Regex.Matches(fields, @"uint32_t (\w+);").Select(m => m.Groups[1].Value).ToList();
        Assert.NotEmpty(names);
        Assert.Equal(names.Count * sizeof(uint), Marshal.SizeOf<QuorvexCounters>());
        for (int i = 0; i < names.Count; i++)
            Assert.Equal(i * sizeof(uint), (int)Marshal.OffsetOf<QuorvexCounters>(names[i]));
    }
}
