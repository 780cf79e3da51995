// Where the repository and the simulator are, the simulator as a TCP server
// and as an RTU slave on a socat pty pair, and the polling loop of a read.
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

/// <summary>A child process that prints one ready line; killed on Dispose.</summary>
internal sealed class Child : IDisposable
{
    private readonly Process _proc;

    public string ReadyLine { get; } = "";

    // Starts the program and, unless readyPrefix is null, waits at most five
    // seconds for a first line that begins with it.
    public Child(string program, string? readyPrefix, params string[] args)
    {
        var psi = new ProcessStartInfo(program) { RedirectStandardOutput = true, UseShellExecute = false };
        foreach (string a in args) psi.ArgumentList.Add(a);
        _proc = Process.Start(psi) ?? throw new InvalidOperationException($"could not start {program}");
        if (readyPrefix is null) return;
        var line = _proc.StandardOutput.ReadLineAsync();
        if (!line.Wait(TimeSpan.FromSeconds(5)) || line.Result is null || !line.Result.StartsWith(readyPrefix))
        {
            string got = line.IsCompleted ? line.Result ?? "(end of output)" : "(nothing)";
            Dispose();
            throw new InvalidOperationException($"{program}: no ready line, got {got}");
        }
        ReadyLine = line.Result;
    }

    public void Dispose()
    {
        try
        {
            if (!_proc.HasExited) _proc.Kill(entireProcessTree: true);
            _proc.WaitForExit(5000);
        }
        catch (InvalidOperationException) { }
        _proc.Dispose();
    }
}

internal static class Sim
{
    public static string Program => File.Exists(Repo.SimPath) ? Repo.SimPath
        : throw new FileNotFoundException($"simulator not found at {Repo.SimPath}; set QUORVEX_SIM");
}

/// <summary>One quorvex-sim on an ephemeral loopback port for the whole run.</summary>
public sealed class SimFixture : IDisposable
{
    private const string ReadyPrefix = "quorvex-sim: listening on 127.0.0.1:";
    private readonly Child _sim;

    public ushort Port { get; }

    public SimFixture() : this(Array.Empty<string>()) { }

    /// <summary>A simulator of its own, with options such as --mute-every N.</summary>
    internal SimFixture(params string[] options)
    {
        _sim = new Child(Sim.Program, ReadyPrefix, ["--tcp", "0", "--seconds", "120", .. options]);
        Port = ushort.Parse(_sim.ReadyLine.AsSpan(ReadyPrefix.Length));
    }

    public void Dispose() => _sim.Dispose();
}

/// <summary>
/// quorvex-sim serving RTU on one end of a socat pty pair; the master opens
/// the other end (<see cref="MasterPath"/>). Both children end by themselves
/// after two minutes should the test run die.
/// </summary>
public sealed class RtuSimFixture : IDisposable
{
    public const uint Baud = 19200;
    private readonly string _dir = Directory.CreateTempSubdirectory("quorvex-rtu-").FullName;
    private readonly Child _socat;
    private readonly Child? _sim;

    public string MasterPath => System.IO.Path.Combine(_dir, "master");

    public RtuSimFixture()
    {
        string slave = System.IO.Path.Combine(_dir, "slave");
        _socat = new Child("timeout", null, "120", "socat",
                           $"pty,raw,echo=0,link={MasterPath}", $"pty,raw,echo=0,link={slave}");
        try
        {
            // socat prints nothing on stdout: its links appearing mean the pair is up.
            var until = DateTime.UtcNow.AddSeconds(5);
            while (!(File.Exists(MasterPath) && File.Exists(slave)))
            {
                if (DateTime.UtcNow > until) throw new InvalidOperationException("socat made no pty pair");
                Thread.Sleep(20);
            }
            _sim = new Child(Sim.Program, "quorvex-sim: serving RTU on ", "--rtu", slave,
                             "--baud", Baud.ToString(), "--seconds", "120");
        }
        catch
        {
            Dispose();
            throw;
        }
    }

    public void Dispose()
    {
        _sim?.Dispose();
        _socat.Dispose();
        try { Directory.Delete(_dir, recursive: true); } catch (IOException) { }
    }
}

[CollectionDefinition("sim")]
public sealed class SimCollection : ICollectionFixture<SimFixture> { }

internal static class Poll
{
    // A whole read: the sending call, then collecting.
    public static ushort Read(Quorvex q, ushort adr, ushort startreg, ushort regscnt) =>
        Read(() => q.RefreshRead(adr, startreg, regscnt));

    public static ushort Read(QuorvexMaster m, ushort adr, ushort startreg, ushort regscnt) =>
        Read(() => m.RefreshRead(adr, startreg, regscnt));

    // After the sending call: collect until the reply is stored (2), rejected, or two seconds pass.
    public static ushort Collect(Quorvex q, ushort adr, ushort startreg, ushort regscnt) =>
        Collect(() => q.RefreshRead(adr, startreg, regscnt));

    public static ushort Collect(QuorvexMaster m, ushort adr, ushort startreg, ushort regscnt) =>
        Collect(() => m.RefreshRead(adr, startreg, regscnt));

    private static ushort Read(Func<ushort> refresh)
    {
        ushort r = refresh();
        return r == 0 ? Collect(refresh) : r;
    }

    private static ushort Collect(Func<ushort> refresh)
    {
        var until = DateTime.UtcNow.AddSeconds(2);
        ushort r;
        do
        {
            Thread.Sleep(5);
            r = refresh();
        } while (r == 1 && DateTime.UtcNow < until);
        return r;
    }
}
