// Where the repository and the simulator are, a simulator per test run, and
// the polling loop of a two-call read.
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
using Xunit;

// The master state is process-wide: tests must not run side by side.
[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace QuorvexNET.Tests;

internal static class Repo
{
    // QUORVEX_REPO, else the first folder above the test binaries that holds the public header.
    public static string Root
    {
        get
        {
            string? env = Environment.GetEnvironmentVariable("QUORVEX_REPO");
            if (!string.IsNullOrEmpty(env)) return env;
            for (var dir = new DirectoryInfo(AppContext.BaseDirectory); dir is not null; dir = dir.Parent)
            {
                if (File.Exists(Path.Combine(dir.FullName, "include", "quorvex", "quorvex.hpp"))) return dir.FullName;
            }
            throw new InvalidOperationException("repository root not found; set QUORVEX_REPO");
        }
    }

    public static string SimPath
    {
        get
        {
            string? env = Environment.GetEnvironmentVariable("QUORVEX_SIM");
            return !string.IsNullOrEmpty(env) ? env : Path.Combine(Root, "build", "tools", "sim", "quorvex-sim");
        }
    }
}

/// <summary>One quorvex-sim on an ephemeral loopback port for the whole run.</summary>
public sealed class SimFixture : IDisposable
{
    private const string ReadyPrefix = "quorvex-sim: listening on 127.0.0.1:";
    private readonly Process _proc;

    public ushort Port { get; }

    public SimFixture()
    {
        string path = Repo.SimPath;
        if (!File.Exists(path)) throw new FileNotFoundException($"simulator not found at {path}; set QUORVEX_SIM");
        var psi = new ProcessStartInfo(path) { RedirectStandardOutput = true, UseShellExecute = false };
        foreach (string a in new[] { "--tcp", "0", "--seconds", "120" }) psi.ArgumentList.Add(a);
        _proc = Process.Start(psi) ?? throw new InvalidOperationException($"could not start {path}");

        var line = _proc.StandardOutput.ReadLineAsync();
        if (!line.Wait(TimeSpan.FromSeconds(5)) || line.Result is null || !line.Result.StartsWith(ReadyPrefix))
        {
            Dispose();
            throw new InvalidOperationException($"no ready line from {path}: '{(line.IsCompleted ? line.Result : "(none)")}'");
        }
        Port = ushort.Parse(line.Result.AsSpan(ReadyPrefix.Length));
    }

    public void Dispose()
    {
        try
        {
            if (!_proc.HasExited) _proc.Kill();
            _proc.WaitForExit(5000);
        }
        catch (InvalidOperationException) { }
        _proc.Dispose();
    }
}

[CollectionDefinition("sim")]
public sealed class SimCollection : ICollectionFixture<SimFixture> { }

internal static class Poll
{
    // A whole read: the sending call, then collecting.
    public static ushort Read(Quorvex q, ushort adr, ushort startreg, ushort regscnt)
    {
        ushort r = q.RefreshRead(adr, startreg, regscnt);
        return r == 0 ? Collect(q, adr, startreg, regscnt) : r;
    }

    // After the sending call: collect until the reply is stored (2), rejected, or two seconds pass.
    public static ushort Collect(Quorvex q, ushort adr, ushort startreg, ushort regscnt)
    {
        var until = DateTime.UtcNow.AddSeconds(2);
        ushort r;
        do
        {
            Thread.Sleep(5);
            r = q.RefreshRead(adr, startreg, regscnt);
        } while (r == 1 && DateTime.UtcNow < until);
        return r;
    }
}
