#!/usr/bin/env python3
"""Golden outputs: every object's outputs for a fixed set of inputs, controls, sample
rates and block sizes, rendered in the real Pd, reduced to one SHA-256 per case, so
that two builds can be compared bit for bit.

    tests/golden/golden.py render -o before.json             # build/ in every host
    tests/golden/golden.py render --build /tmp/b -o after.json
    tests/golden/golden.py compare before.json after.json     # exit 1 on any difference

A case hashes the bits of every audio outlet (as the harness reads them: doubles, which
hold the float32 outputs exactly) and every line of the control outlet. The cases are
the same in every host, so one file also compares hosts: `compare --across-hosts FILE`
checks that Pd 0.53, Pd 0.55 and Pd64 agree for each architecture, and
`across-hosts --archs FILE` that every architecture agrees too, on a file rendered with
`render --any-nan` (the ARM units' default NaN is positive, x86's negative; the ARM
hosts run under qemu-user; an architecture without a build is skipped).

The controls come from the object itself (a bang lists them with their ranges), so a
new object is covered without an entry here: each case sets every control to a few
values inside its range and one beyond each end, switches the object off and on
again, and feeds noise, an impulse, a sine and (in one case) values that overflow."""

import argparse
import hashlib
import json
import math
import os
import struct
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import hosts  # noqa: E402
import pdharness  # noqa: E402

FRAMES = 6144
KINDS = ("hslider", "vslider", "nentry", "checkbox", "button")


def signal(seed, n, loud=False):
    """Noise from a 32-bit LCG, an impulse, a sine burst: float32 values."""
    x = [0.0] * n
    state = seed * 2654435761 & 0xffffffff
    for i in range(n):
        state = (state * 1664525 + 1013904223) & 0xffffffff
        x[i] = (state / 4294967296.0 - 0.5) * 0.5
    x[7 + seed] += 1.0
    for i in range(n // 3, n // 2):
        x[i] += 0.4 * math.sin(2 * math.pi * (0.01 + 0.002 * seed) * i)
    if loud:  # overflow, infinity and not-a-number in the middle, then silence
        for i, v in ((n // 4, 3e38), (n // 4 + 1, -3e38), (n // 4 + 40, float("inf")),
                     (n // 4 + 90, float("nan"))):
            x[i] = v
        for i in range(n // 4 + 100, n // 4 + 1200):
            x[i] = 0.0
    return [pdharness.f32(v) if math.isfinite(v) else v for v in x]


def number(v):
    return "%.9g" % v


def sweep(controls, first_block, step_blocks, fraction):
    """Messages that set every control to lo + fraction * (hi - lo), one control per
    step, by its full path."""
    messages, k = [], first_block
    for kind, path, _value, _default, lo, hi, _step in controls:
        if kind == "button":
            messages.append((k, "%s 1" % path))
        else:
            messages.append((k, "%s %s" % (path, number(lo + fraction * (hi - lo)))))
        k += step_blocks
    return messages, k


def beyond(controls, first_block):
    """Every control below its range, then above it, in one block each."""
    low = [(first_block, "%s %s" % (c[1], number(c[4] - 1 - abs(c[4])))) for c in controls]
    high = [(first_block + 1, "%s %s" % (c[1], number(c[5] + 1 + abs(c[5])))) for c in controls]
    return low + high


def cases(name, controls, inlets):
    """(label, object text, rate, block, inputs, messages) of one object."""
    blocks = -(-FRAMES // 64)
    out = []
    quiet = [signal(i + 1, FRAMES) for i in range(inlets)]
    loud = [signal(i + 1, FRAMES, loud=True) for i in range(inlets)]
    out.append(("defaults", name, 48000, 64, quiet, [(blocks - 2, "bang")]))
    m1, k = sweep(controls, 2, 3, 0.3)
    m2, k = sweep(controls, k + 2, 2, 0.85)
    tail = [(k + 1, "active 0"), (k + 4, "active 1"), (blocks - 2, "bang")]
    out.append(("sweep", name, 44100, 256, quiet, m1 + m2 + tail))
    m3, k = sweep(controls, 1, 1, 0.6)
    out.append(("fast", name + " 96000", 96000, 2, quiet, m3 + beyond(controls, k + 3)
                + [(blocks - 2, "bang")]))
    m4, k = sweep(controls, 3, 1, 0.1)
    out.append(("other-rate", name + " 22050", 48000, 1024, quiet, m4))
    out.append(("loud", name, 48000, 64, loud, [(1, "active 0"), (5, "active 1")]))
    return out


def digest(result, any_nan=False):
    """any_nan: every NaN hashed as one value, whatever its sign and payload. The ARM
    units' default NaN is positive and x86's negative (where an operation makes a NaN of
    numbers, as inf - inf); every other bit is the same."""
    h = hashlib.sha256()
    for channel in result.outputs:
        if any_nan:
            channel = [math.nan if v != v else v for v in channel]
        h.update(struct.pack("<%dd" % len(channel), *channel))
        h.update(b"|")
    for block, text in result.control:
        h.update(("%d %s\n" % (block, text)).encode())
    return h.hexdigest()


def control_list(pd, name):
    r = pd.render(name, frames=64, before=["bang"], inlets=0, outlets=0)
    controls = []
    for _block, text in r.control:
        words = text.split()
        if words and words[0] in KINDS:
            controls.append((words[0], words[1]) + tuple(float(v) for v in words[2:7]))
    return controls


def directivity_digest(pd):
    """Every source, band and a grid of angles, beyond the ranges included."""
    lines = []
    angles = [(-20, -20), (0, 0), (7, 3), (45, 90), (180, 184), (355, 185), (1e10, 45)]
    for band in range(0, 7, 2):
        p = pdharness.Patch()
        obj = p.add("directivity %d" % band)
        pr = p.add("print d")
        pr2 = p.add("print f")
        p.connect(obj, 0, pr, 0)
        p.connect(obj, 1, pr2, 0)
        queries = ", ".join("%s %s %s" % (s, a, q) for s in (-1, 0, 3.7, 13, 14)
                            for a, q in angles)
        m = p.msg(queries)
        t = p.add("t b l")
        u = p.add("unpack f f f")
        p.connect(m, 0, t, 0)
        p.connect(t, 1, u, 0)
        for j in range(3):
            p.connect(u, j, obj, j + 1)
        p.connect(t, 0, obj, 0)
        lb = p.add("loadbang")
        p.connect(lb, 0, m, 0)
        r = pd.run(p.lines)
        lines += [l for l in r.console if l.startswith(("d:", "f:", "error", "[meridel]"))]
    return hashlib.sha256("\n".join(lines).encode()).hexdigest(), len(lines)


def host_pd(arch, host, build):
    os.environ.update({
        "TORVIK_ARCH": arch, "TORVIK_HOST": host,
        "TORVIK_FLOATSIZE": "64" if hosts.double_precision(host) else "32",
        "TORVIK_PD": hosts.binary(arch, host),
        "TORVIK_LAUNCHER": " ".join(hosts.launcher(arch, host)),
        "TORVIK_EXTENSION": hosts.extension(arch, host),
        "TORVIK_LIB": os.path.join(hosts.tree(arch, host, build), "pd"),
        "TORVIK_TEST_LIB": "", "TORVIK_PEERS": ""})
    return pdharness.Pd()


def objects_of(pd):
    ending = pd.extension
    return sorted(f[:-len(ending)] for f in os.listdir(pd.lib) if f.endswith(ending))


def render(args):
    results = {}
    lock = threading.Lock()
    jobs = []
    for arch in args.archs:
        for host in args.hosts:
            if host not in hosts.hosts_of(arch):
                continue
            if not os.path.isdir(os.path.join(hosts.tree(arch, host, args.build), "pd")):
                print("no %s build for %s: skipped" % (arch, host))
                continue
            pd = host_pd(arch, host, args.build)
            for name in objects_of(pd):
                if args.objects and name not in args.objects:
                    continue
                if name == "directivity":
                    jobs.append((pd, "%s/%s/directivity" % (arch, host), None))
                    continue
                inlets, _ = pd.channels(name)
                controls = control_list(pd, name)
                for case in cases(name, controls, inlets):
                    jobs.append((pd, "%s/%s/%s/%s" % (arch, host, name, case[0]), case))

    def run(job):
        pd, key, case = job
        if case is None:
            value = "%s (%d lines)" % directivity_digest(pd)
        else:
            _label, text, rate, block, inputs, messages = case
            r = pd.render(text, inputs=inputs, frames=FRAMES, rate=rate, block=block,
                          messages=messages)
            bad = r.errors()
            if r.returncode != 0 or len(r.outputs) == 0 or bad:
                value = "failed: rc %d, %s" % (r.returncode, bad[:2])
            else:
                value = digest(r, args.any_nan)
        with lock:
            results[key] = value

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(run, jobs))
    with open(args.output, "w") as f:
        json.dump(dict(sorted(results.items())), f, indent=1)
        f.write("\n")
    failed = [k for k, v in results.items() if v.startswith("failed")]
    print("%d cases rendered into %s, %d failed" % (len(results), args.output, len(failed)))
    for k in failed:
        print("  %s: %s" % (k, results[k]))
    return 1 if failed else 0


def compare(args):
    with open(args.before) as f:
        a = json.load(f)
    with open(args.after) as f:
        b = json.load(f)
    differ = sorted(k for k in a.keys() & b.keys() if a[k] != b[k])
    only_a, only_b = sorted(a.keys() - b.keys()), sorted(b.keys() - a.keys())
    for k in differ:
        print("differs: %s" % k)
    for k in only_a:
        print("only in %s: %s" % (args.before, k))
    for k in only_b:
        print("only in %s: %s" % (args.after, k))
    same = len(a.keys() & b.keys()) - len(differ)
    print("%d cases the same, %d differ, %d missing" % (same, len(differ), len(only_a) + len(only_b)))
    return 0 if not differ and not only_a and not only_b else 1


def across_hosts(args):
    """Each case's hash must be the same in every host of one architecture, or with
    --archs too in every host of every architecture (ARM and x86 give the same bits)."""
    with open(args.file) as f:
        a = json.load(f)
    groups = {}
    for key, value in a.items():
        arch, _host, rest = key.split("/", 2)
        groups.setdefault(("all" if args.archs else arch, rest), set()).add(value)
    bad = sorted(k for k, v in groups.items() if len(v) > 1)
    for arch, rest in bad:
        print("hosts differ: %s %s" % (arch, rest))
    print("%d cases agree across hosts%s, %d do not"
          % (len(groups) - len(bad), " and architectures" if args.archs else "", len(bad)))
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("render")
    r.add_argument("-o", "--output", required=True)
    r.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="the folder holding amd64, i386, amd64-64, i386-64, arm64, armhf, arm64-64")
    r.add_argument("--archs", nargs="+", default=list(hosts.ARCHS))
    r.add_argument("--hosts", nargs="+", default=list(hosts.HOSTS))
    r.add_argument("--objects", nargs="*")
    r.add_argument("-j", "--jobs", type=int, default=8)
    r.add_argument("--any-nan", action="store_true",
                   help="hash every NaN alike (for comparing x86 with ARM: their default "
                   "NaNs differ in sign)")
    c = sub.add_parser("compare")
    c.add_argument("before")
    c.add_argument("after")
    x = sub.add_parser("across-hosts")
    x.add_argument("file")
    x.add_argument("--archs", action="store_true", help="across architectures too")
    args = ap.parse_args()
    return {"render": render, "compare": compare, "across-hosts": across_hosts}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
