#!/usr/bin/env python3
"""Instances per core in a real Pd batch render, for our objects and Pd's own, side by
side in the same run.

    bench/pd_instances.py [--arch amd64|i386] [--host pd-0.53|pd-0.55|pd64-0.55]
                          [--rate 48000] [--seconds 20] [--instances 32]
                          [--aulora-isa sse2|avx2|avx512] OBJECT [OBJECT ...]

Each OBJECT (object text with arguments, e.g. "Sieve~ 48000", "bp~ 1000 3",
"freeverb~", "rev3~ 100 90 3000 20", or "abs:NAME" for an abstraction written by the
caller into --abstractions) is measured by rendering SECONDS of audio with INSTANCES
copies fed by [noise~] (64-sample blocks, -nrt batch mode), minus an empty render
with the same [noise~]. The CPU time of the Pd process (user + system) per second of
audio per instance gives the share of one core that one instance takes; its inverse
is the number of instances one core can run in real time. Every measurement is the
best of three runs. --aulora-isa sets TORVIK_AULORA_ISA for Pd, so that aulora~ runs its
SSE2 or AVX2 build on a processor that has wider vectors.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


sys.path.insert(0, os.path.join(ROOT, "tools"))
import hosts as torvik_hosts  # noqa: E402

HOSTS = torvik_hosts.HOSTS


def hosts(arch, host="pd-0.53"):
    """(Pd binary, peer folders) of a host (tools/hosts.py)."""
    return torvik_hosts.binary(arch, host), torvik_hosts.peers(arch, host)


def build_tree(arch, host="pd-0.53"):
    """The build folder whose libraries a host loads."""
    return torvik_hosts.tree(arch, host)


def audio_inlets(obj):
    """Signal inlets to feed with noise, besides the left one (which is fed too)."""
    name = obj.split()[0]
    known = {"aulora~": 2, "brennick~": 2, "brennick_peer": 2, "freeverb~": 1, "rev1~": 0, "rev2~": 0,
             "rev3~": 1}
    return known.get(name, 1)


def patch_text(obj, count, seconds):
    lines = ["#N canvas 0 0 400 400 10;", "#X obj 10 10 noise~;"]
    index = 1
    connects = []
    for _ in range(count if obj else 0):
        lines.append("#X obj 10 %d %s;" % (30 + index, obj))
        connects.append("#X connect 0 0 %d 0;" % index)
        for k in range(audio_inlets(obj)):
            connects.append("#X connect 0 0 %d %d;" % (index, k + 1))
        index += 1
    lines.append("#X obj 10 10 loadbang;")
    lb = index
    lines.append("#X msg 10 10 \\; pd dsp 1;")
    lines.append("#X obj 10 10 delay %d;" % int(seconds * 1000))
    lines.append("#X msg 10 10 \\; pd quit;")
    connects += ["#X connect %d 0 %d 0;" % (lb, lb + 1), "#X connect %d 0 %d 0;" % (lb, lb + 2),
                 "#X connect %d 0 %d 0;" % (lb + 2, lb + 3)]
    return "\n".join(lines + connects) + "\n"


def cpu_seconds(arch, obj, count, seconds, rate, libdir, abstractions, host="pd-0.53"):
    pd, peers = hosts(arch, host)
    work = tempfile.mkdtemp(prefix="torvik-bench-")
    path = os.path.join(work, "bench.pd")
    with open(path, "w") as f:
        f.write(patch_text(obj, count, seconds))
    # an ARM host runs under qemu-user: its launcher comes first
    cmd = torvik_hosts.launcher(arch, host) + [pd, "-nogui", "-noaudio", "-batch", "-nrt",
                                               "-noprefs", "-r", str(rate)]
    for p in [libdir, abstractions] + peers:
        if p:
            cmd += ["-path", p]
    cmd += ["-open", path]
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        text = proc.stdout.decode("utf-8", "replace")
        if "couldn't create" in text:
            raise RuntimeError("%s: %s" % (obj, text.strip().splitlines()[-1]))
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = used if best is None else min(best, used)
    return best


def instances_per_core(arch, obj, count=32, seconds=20.0, rate=48000, libdir=None,
                       abstractions=None, baseline=None, host="pd-0.53"):
    libdir = libdir or os.path.join(build_tree(arch, host), "pd")
    if baseline is None:
        baseline = cpu_seconds(arch, "", 0, seconds, rate, libdir, abstractions, host)
    used = cpu_seconds(arch, obj, count, seconds, rate, libdir, abstractions, host)
    per_instance = max(used - baseline, 1e-9) / count / seconds  # core share per instance
    return 1.0 / per_instance, used, baseline


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("objects", nargs="+")
    p.add_argument("--arch", default="amd64", choices=torvik_hosts.ARCHS)
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--instances", type=int, default=32)
    p.add_argument("--host", default="pd-0.53", choices=HOSTS)
    p.add_argument("--lib", default=None)
    p.add_argument("--abstractions", default=None)
    p.add_argument("--aulora-isa", choices=("sse2", "avx2", "avx512"),
                   help="aulora~'s build: this instruction set or a narrower one "
                        "(TORVIK_AULORA_ISA for Pd)")
    args = p.parse_args(argv)
    if args.aulora_isa:
        os.environ["TORVIK_AULORA_ISA"] = args.aulora_isa
    if args.host not in torvik_hosts.hosts_of(args.arch):
        p.error("no %s host for %s" % (args.host, args.arch))
    if torvik_hosts.emulated(args.arch):
        print("note: %s runs under qemu-user here: the figures measure the emulation, not an"
              " ARM machine" % args.arch)
    libdir = args.lib or os.path.join(build_tree(args.arch, args.host), "pd")
    baseline = cpu_seconds(args.arch, "", 0, args.seconds, args.rate, libdir, args.abstractions,
                           args.host)
    print("%s %s, %d Hz, 64-sample blocks, %g s of audio, %d instances, baseline %.3f s CPU"
          % (args.host, args.arch, args.rate, args.seconds, args.instances, baseline))
    print("%-34s %14s" % ("object", "instances/core"))
    for obj in args.objects:
        ipc, used, _ = instances_per_core(args.arch, obj, args.instances, args.seconds, args.rate,
                                          libdir, args.abstractions, baseline, args.host)
        print("%-34s %14.0f" % (obj, ipc))
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
