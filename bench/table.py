#!/usr/bin/env python3
"""The benchmark table of every signal object, for both architectures.

    bench/table.py [--build-root DIR] [--arch amd64 i386] [--seconds S] [--instances N]
                   [--tail-seconds S] [--aulora-isa sse2|avx2|avx512]
                   [--write docs/benchmarks.md]

For each object and architecture, measured in the same run:

- ns per sample of its processor alone: the Google Benchmark programs bench_NAME of
  the build (blocks of 64 samples at 48000 Hz), built here when missing;
- instances per core in a pd -batch render at 48000 Hz with 64-sample blocks (the
  patch of bench/pd_instances.py), beside its closest peers among Pd's own objects,
  puredata-extra's rev1~/rev2~/rev3~, pd-freeverb's freeverb~ and abstractions of
  delwrite~/vd~ (bench/peers), with the ratio ours / peer (above 1: ours is cheaper);
- the same instances per core in Debian 13's Pd 0.55.2 and in its double-precision
  Pd64, with the double-precision build (--precision-only measures just this);
- the CPU of a decaying tail (noise for half a second, then silence) against the CPU
  with noise all along, to show that flush-to-zero keeps the tail as cheap as the
  signal (crestel~, which sets no floating-point mode, is expected to differ).

The result is printed as Markdown, headed by the machine it was measured on (processor
model, CPUs, caches, instruction sets and the aulora~ build they select); --write puts
it into the given file as that machine's section, replacing an earlier section of the
same machine and keeping the other machines' sections. --aulora-isa makes aulora~ run a
narrower build than the processor allows (through TORVIK_AULORA_ISA, which every program
measured inherits), so that a machine without AVX-512 or AVX2 can be measured on one
that has them; such a run is a section of its own, named after the forced build.
"""

import argparse
import datetime
import json
import os
import platform
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import pd_instances  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools"))
import objects  # noqa: E402

PEERS_DIR = os.path.join(HERE, "peers")

# The values of TORVIK_AULORA_ISA, narrowest first.
ISA_NAMES = ("sse2", "avx2", "avx512")

# What is measured in Pd (object text, or an abstraction in bench/peers that sets the
# controls) and the peers (label, object text) of each object; an object of the list
# that is not here is measured as "NAME 48000" with no peers.
MEASURED = {
    "Sieve~": ("Sieve_set", [("bp~ 1000 3", "bp~ 1000 3")]),
    "crestel~": ("crestel_set", [("biquad~", "biquad~ 1.9 -0.95 0.1 0 -0.1")]),
    "shimmer~": ("shimmer~ 48000",
                 [("delwrite~/vd~ chorus", "shimmer_peer"), ("rev1~", "rev1~ 100 90")]),
    "aulora~": ("aulora~ 48000", [("rev3~", "rev3~ 100 90 3000 20"), ("freeverb~", "freeverb~")]),
    "grotta~": ("grotta~ 48000", [("freeverb~", "freeverb~"), ("rev1~", "rev1~ 100 90")]),
    "brennick~": ("brennick~ 48000",
                  [("rev2~", "rev2~ 100 90 3000 20"), ("freeverb~", "freeverb~"),
                   ("delwrite~/vd~ reflections", "brennick_peer")]),
    "coil1~": ("coil1_set", [("delwrite~/vd~ allpasses", "coil1_peer")]),
    "coil2~": ("coil2_set", [("delwrite~/vd~ allpasses", "coil2_peer")]),
    "spindle~": ("spindle_set", [("delwrite~/vd~ allpasses", "spindle_peer")]),
    "quiver~": ("quiver_set", [("delwrite~/vd~ allpass", "quiver_peer")]),
}

# object, what is measured in Pd, processor benchmark program, peers: every signal
# object of objects.txt, in its order
OBJECTS = [(e.name,) + (MEASURED.get(e.name, ("%s 48000" % e.name, []))[0], e.stem,
                        MEASURED.get(e.name, (None, []))[1])
           for e in objects.read() if e.signal]


READING = """Reading the tables: "ours / peer" above 1 means that one core runs that many times more
of our object than of the peer. The peers are Pd's own objects of the same architecture (the
i386 ones are Debian's i386 build of Pd and of the peer libraries). Figures from pd -batch are
CPU time of a whole Pd process, and they carry the noise of the machine: on the virtual
machine below, repeated runs gave single figures that differed by up to a factor of about
2 (freeverb~ on amd64: 230, 217 and 476 instances per core in three runs of this table; in
four runs of bench/pd_instances.py on one later day, aulora~ 2354 to 3038 and freeverb~
532 to 854), and the ratios with them. Read them as orders of
magnitude, and measure again on the machine that matters.

The decaying tail shows flush-to-zero in two ways. The CPU columns compare the cost of a
tail with the cost of a signal; whether denormal arithmetic costs more than normal
arithmetic depends on the processor (compare crestel~'s BM_crestel_denormal_input with
BM_crestel_peak, where the x87 recursion computes denormals). The denormal count shows the
modes directly: every object but crestel~, which sets no floating-point mode, takes its tail
down to the smallest normal magnitude and then to exact zeros.
"""


def build_benchmarks(tree):
    subprocess.run(["cmake", "--build", tree, "--target", "benchmarks", "-j", str(os.cpu_count())],
                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=False)


def google_benchmark(tree, processor):
    """[(benchmark name, ns per sample)], or [] when the program is missing."""
    exe = os.path.join(tree, "bench", "bench_" + processor)
    if not os.path.exists(exe):
        return []
    proc = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=0.5",
                           "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=900)
    try:
        data = json.loads(proc.stdout.decode())
    except ValueError:
        return []
    out = []
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name", "median") != "median" or "items_per_second" not in b:
            continue
        out.append((b["run_name"] if "run_name" in b else b["name"], 1e9 / b["items_per_second"]))
    return out


def cpu_once(arch, patch, libdir, work, label, host="pd-0.53"):
    """CPU seconds (user + system) of one pd -batch run of a patch."""
    pd, peers = pd_instances.hosts(arch, host)
    path = os.path.join(work, label + ".pd")
    with open(path, "w") as f:
        f.write(patch)
    cmd = [pd, "-nogui", "-noaudio", "-batch", "-nrt", "-noprefs", "-r", "48000"]
    for p in [libdir, PEERS_DIR] + peers:
        cmd += ["-path", p]
    cmd += ["-open", path]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if b"couldn't create" in proc.stdout:
        raise RuntimeError("%s: %s" % (label, proc.stdout.decode("utf-8", "replace").strip()))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def instances_per_core(arch, objects, count, seconds, libdir, repeats):
    """Instances per core of each object text, measured in turns with an empty render
    (pd_instances.py's patch: `count` copies fed by [noise~]); each keeps its best of
    `repeats`, so that a change in the machine's load weighs on all of them alike."""
    work = tempfile.mkdtemp(prefix="torvik-bench-")
    best = {}
    for _ in range(repeats):
        for i, obj in enumerate([""] + objects):
            used = cpu_once(arch, pd_instances.patch_text(obj, count if obj else 0, seconds), libdir,
                            work, "run%d" % i)
            best[obj] = min(best.get(obj, used), used)
    return [count * seconds / max(best[obj] - best[""], 1e-9) for obj in objects]


def tail_patch(obj, count, seconds, burst_ms, stop):
    """N copies of obj fed by [noise~] through a gain that a [delay] sets to 0 after
    burst_ms when `stop` (the tail run), or never (the signal run)."""
    lines = ["#N canvas 0 0 400 400 10;", "#X obj 10 10 noise~;", "#X obj 10 10 *~ 1;"]
    connects = ["#X connect 0 0 1 0;"]
    index = 2
    for _ in range(count if obj else 0):
        lines.append("#X obj 10 %d %s;" % (30 + index, obj))
        connects.append("#X connect 1 0 %d 0;" % index)
        for k in range(pd_instances.audio_inlets(obj)):
            connects.append("#X connect 1 0 %d %d;" % (index, k + 1))
        index += 1
    lb = index
    lines += ["#X obj 10 10 loadbang;", "#X msg 10 10 \\; pd dsp 1;",
              "#X obj 10 10 delay %d;" % int(seconds * 1000), "#X msg 10 10 \\; pd quit;",
              "#X obj 10 10 delay %d;" % burst_ms, "#X msg 10 10 %d;" % (0 if stop else 1)]
    connects += ["#X connect %d 0 %d 0;" % (lb, lb + 1), "#X connect %d 0 %d 0;" % (lb, lb + 2),
                 "#X connect %d 0 %d 0;" % (lb + 2, lb + 3), "#X connect %d 0 %d 0;" % (lb, lb + 4),
                 "#X connect %d 0 %d 0;" % (lb + 4, lb + 5), "#X connect %d 0 1 1;" % (lb + 5)]
    return "\n".join(lines + connects) + "\n"


def tail_cpu(arch, obj, count, seconds, libdir, repeats=5):
    """(signal, tail): the core share per instance with noise all along and with the
    input stopped after 0.5 s, measured in turns with the empty patch, best of
    `repeats` each."""
    work = tempfile.mkdtemp(prefix="torvik-tail-")
    runs = {"base": ("", True), "signal": (obj, False), "tail": (obj, True)}
    best = {}
    for _ in range(repeats):
        for label, (text, stop) in runs.items():
            used = cpu_once(arch, tail_patch(text, count, seconds, 500, stop), libdir, work, label)
            best[label] = min(best.get(label, used), used)
    share = lambda label: max(best[label] - best["base"], 1e-9) / count / seconds
    return share("signal"), share("tail")


def object_and_settings(ours):
    """The object text and the setting messages of what is measured: an object text
    as it stands, or the object and the loadbang messages of an abstraction NAME_set."""
    path = os.path.join(PEERS_DIR, ours + ".pd")
    if not os.path.exists(path):
        return ours, []
    obj, msgs = None, []
    for line in open(path):
        words = line.rstrip(";\n").split(" ", 4)
        if line.startswith("#X obj") and len(words) > 4 and words[4].split()[0].endswith("~") \
                and words[4].split()[0] not in ("inlet~", "outlet~"):
            obj = words[4]
        elif line.startswith("#X msg") and len(words) > 4:
            msgs = [m.strip() for m in words[4].split("\\,")]
    return obj, msgs


def tail_denormals(arch, tree, ours, seconds=10.0):
    """Denormal output samples of one object in Pd over `seconds` after a quiet burst
    (noise at 1e-30 for 0.5 s): the tail decays through the denormal range within a few
    seconds, so an object without flush-to-zero shows denormals there."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
    import pdharness
    pd_binary, peers = pd_instances.hosts(arch)
    os.environ.update({"TORVIK_ARCH": arch, "TORVIK_PD": pd_binary, "TORVIK_LIB": os.path.join(tree, "pd"),
                       "TORVIK_PEERS": ":".join(peers)})
    obj, settings = object_and_settings(ours)
    pd = pdharness.Pd()
    frames = int(48000 * seconds)
    burst = 24000
    state = 1
    noise = []
    for i in range(frames):
        state = (state * 1664525 + 1013904223) & 0xffffffff
        noise.append((state / 2147483648.0 - 1.0) * 1e-30 if i < burst else 0.0)
    k_in, _ = pd.channels(obj.split()[0])
    r = pd.render(obj, inputs=[noise] * k_in, frames=frames, rate=48000, before=settings)
    tail = [abs(x) for o in r.outputs for x in o[burst:] if x != 0.0]
    return sum(1 for x in tail if x < 1.1754944e-38), min(tail) if tail else 0.0


def machine():
    """What the figures are measured on: the processor model, its CPUs, its caches and the
    instruction sets that decide which builds the objects run (aulora~ picks AVX-512,
    AVX2 or SSE2 at set-up; the Pd64 conversions are SSE2)."""
    info = {"model": platform.processor() or "?", "cores": os.cpu_count(), "caches": [], "flags": set()}
    try:
        text = subprocess.run(["lscpu"], stdout=subprocess.PIPE).stdout.decode()
    except OSError:
        text = ""
    for line in text.splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "Model name":
            info["model"] = value
        elif key == "CPU(s)":
            info["cores"] = int(value)
        elif key in ("L1d cache", "L2 cache", "L3 cache"):
            info["caches"].append("%s %s" % (key.split()[0], value))
        elif key == "Flags":
            info["flags"] = set(value.split())
    flags = info["flags"]
    info["sets"] = [name for flag, name in (("sse2", "SSE2"), ("avx", "AVX"), ("avx2", "AVX2"),
                                            ("avx512f", "AVX-512")) if flag in flags]
    widest = 2 if {"avx512f", "avx512vl"} <= flags else 1 if "avx2" in flags else 0
    forced = os.environ.get("TORVIK_AULORA_ISA")
    chosen = min(widest, ISA_NAMES.index(forced)) if forced in ISA_NAMES else widest
    info["aulora"] = ("AVX-512", "AVX2", "SSE2")[2 - chosen]
    info["forced"] = forced if chosen != widest else None
    return info


def machine_heading(info):
    """The heading of a machine's section in docs/benchmarks.md: one section per machine,
    and one more for each narrower aulora~ build forced on it."""
    heading = "## %s, %d CPUs, %s" % (info["model"], info["cores"], "/".join(info["sets"]) or "no SSE2")
    if info.get("forced"):
        heading += ", aulora~ forced to %s" % info["aulora"]
    return heading


def machine_line(info):
    how = " (TORVIK_AULORA_ISA=%s)" % info["forced"] if info.get("forced") else ""
    return ("%s, %d CPUs; caches: %s; instruction sets: %s (aulora~ runs its %s build%s); %s"
            % (info["model"], info["cores"], ", ".join(info["caches"]) or "not reported",
               ", ".join(info["sets"]) or "none reported", info["aulora"], how,
               platform.platform()))


def write_machine_section(path, heading, body):
    """Puts this machine's section into the benchmark page, replacing the section of the
    same machine and keeping every other machine's."""
    head = ("# Benchmarks\n\nMade by `bench/table.py --write %s` (see its docstring for what is "
            "measured and how), one section per machine measured.\n\n%s" % (path, READING))
    sections = []
    if os.path.exists(path):
        old = open(path).read()
        parts = old.split("\n## ")
        for part in parts[1:]:
            title, _, rest = part.partition("\n")
            sections.append(("## " + title, rest))
    if heading in [t for t, _ in sections]:
        sections = [(t, body if t == heading else b) for t, b in sections]
    else:
        sections.append((heading, body))
    with open(path, "w") as f:
        f.write(head + "".join("\n%s\n\n%s" % (t, b.strip("\n") + "\n") for t, b in sections))


def measure(arch, tree, args):
    libdir = os.path.join(tree, "pd")
    build_benchmarks(tree)
    names = [o for o in OBJECTS if os.path.exists(os.path.join(libdir, "%s.l_%s" % (o[0], arch)))
             and (not args.objects or o[0] in args.objects)]
    seconds, n = args.seconds, args.instances
    rows, tails = [], []
    for name, ours, processor, peers in names:
        gb = google_benchmark(tree, processor)
        figures = instances_per_core(arch, [ours] + [text for _, text in peers], n, seconds, libdir,
                                     args.repeats)
        rows.append((name, gb, figures[0], list(zip([label for label, _ in peers], figures[1:]))))
        sig, tail = tail_cpu(arch, ours, n, args.tail_seconds, libdir)
        tails.append((name, sig, tail, tail_denormals(arch, tree, ours)))
        print("  %s %s: done" % (arch, name), file=sys.stderr)
    return rows, tails


def precision(arch, args):
    """Instances per core of every object in Debian 13's Pd 0.55.2 and in its Pd64 (the
    double-precision build), each host's runs taking turns with its own empty render,
    best of args.repeats each."""
    hosts = ("pd-0.55", "pd64-0.55")
    names = [o for o in OBJECTS if not args.objects or o[0] in args.objects]
    work = tempfile.mkdtemp(prefix="torvik-precision-")
    best = {}
    for _ in range(args.repeats):
        for host in hosts:
            libdir = os.path.join(args.build_root, arch + ("-64" if host.startswith("pd64") else ""), "pd")
            for i, obj in enumerate([""] + [ours for _, ours, _, _ in names]):
                patch = pd_instances.patch_text(obj, args.instances if obj else 0, args.seconds)
                used = cpu_once(arch, patch, libdir, work, "run%d" % i, host)
                best[host, obj] = min(best.get((host, obj), used), used)
    ipc = lambda host, obj: args.instances * args.seconds / max(best[host, obj] - best[host, ""], 1e-9)
    out = ["### %s: single and double precision" % arch, "",
           "Instances per core in Debian 13's Pd 0.55.2 (single precision, NAME.l_%s) and in its "
           "Pd64 0.55.2 (double precision, NAME.linux-%s-64.so), pd -batch -nrt, 48000 Hz, "
           "64-sample blocks, %d instances fed by [noise~], %g s of audio, minus each host's empty "
           "render; every run takes turns with the others, best of %d each:"
           % (arch, arch, args.instances, args.seconds, args.repeats), "",
           "| object | Pd 0.55.2 | Pd64 0.55.2 | Pd64 / Pd |", "|---|---:|---:|---:|"]
    for name, ours, _, _ in names:
        single, double = ipc("pd-0.55", ours), ipc("pd64-0.55", ours)
        out.append("| %s | %.0f | %.0f | %.2f |" % (name, single, double, double / single))
    return out


def markdown(arch, rows, tails, args):
    out = ["### %s" % arch, "",
           "Processor alone (Google Benchmark, blocks of 64 at 48000 Hz, median of 3) and one object "
           "inside Pd (pd -batch -nrt, 48000 Hz, 64-sample blocks, %d instances fed by [noise~], "
           "%g s of audio, minus an empty render; the object, its peers and the empty render take "
           "turns, best of %d each):" % (args.instances, args.seconds, args.repeats), "",
           "| object | ns/sample | instances/core | peer | peer instances/core | ours / peer |",
           "|---|---:|---:|---|---:|---:|"]
    for name, gb, mine, measured in rows:
        ns = "%.2f" % gb[0][1] if gb else "—"
        first = True
        for label, ipc in measured:
            out.append("| %s | %s | %s | %s | %.0f | %.2f |" % (
                name if first else "", ns if first else "", "%.0f" % mine if first else "",
                label, ipc, mine / ipc))
            first = False
    more = [(name, b, ns) for name, gb, _, _ in rows for b, ns in gb[1:]]
    if more:
        out += ["", "Further processor benchmarks (ns per sample):", "",
                "| object | benchmark | ns/sample |", "|---|---|---:|"]
        out += ["| %s | %s | %.2f |" % (name, b, ns) for name, b, ns in more]
    out += ["", "Decaying tail against signal (%d instances, %g s: noise all along, or noise for "
            "0.5 s and then silence; best of 5, taking turns with an empty render), CPU per instance in per cent of one "
            "core; and the denormal "
            "samples on the outputs of one object in the 10 s after a burst of noise at 1e-30 "
            "(0.5 s), whose tail passes through the denormal range, with the smallest magnitude other "
            "than 0 that the tail reached:"
            % (args.instances, args.tail_seconds), "",
            "| object | with signal | decaying tail | tail / signal | denormal samples in the tail "
            "| smallest magnitude |",
            "|---|---:|---:|---:|---:|---:|"]
    for name, sig, tail, (denormals, smallest) in tails:
        out.append("| %s | %.3f | %.3f | %.2f | %d | %.3g |" % (
            name, 100 * sig, 100 * tail, tail / sig, denormals, smallest))
    return out


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-root", default=os.path.join(ROOT, "build"))
    p.add_argument("--arch", nargs="*", default=["amd64", "i386"])
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--instances", type=int, default=32)
    p.add_argument("--tail-seconds", type=float, default=30.0)
    p.add_argument("--repeats", type=int, default=5, help="runs of each pd -batch measurement (best kept)")
    p.add_argument("--write", default=None)
    p.add_argument("--objects", nargs="*", help="only these objects")
    p.add_argument("--precision-only", action="store_true",
                   help="only the table of single against double precision (Pd 0.55.2, Pd64)")
    p.add_argument("--aulora-isa", choices=ISA_NAMES,
                   help="run aulora~'s build for this instruction set or a narrower one "
                        "(sets TORVIK_AULORA_ISA for every program measured)")
    args = p.parse_args(argv)
    if args.aulora_isa:
        os.environ["TORVIK_AULORA_ISA"] = args.aulora_isa

    info = machine()
    lines = ["Measured %s on %s. Pd 0.53.1 (Debian 12) unless a table says otherwise."
             % (datetime.date.today().isoformat(), machine_line(info)), ""]
    for arch in args.arch:
        tree = os.path.join(args.build_root, arch)
        if not args.precision_only:
            rows, tails = measure(arch, tree, args)
            lines += markdown(arch, rows, tails, args) + [""]
        lines += precision(arch, args) + [""]
    text = "\n".join(lines)
    print(text)
    if args.write:
        write_machine_section(args.write, machine_heading(info), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
