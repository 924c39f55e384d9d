#!/usr/bin/env python3
"""aulora~ and brennick~ against their peers, run after run, with the spread.

    bench/peer_ratios.py [--build-root DIR] [--arch amd64 i386] [--instances 4 32]
                         [--aulora-isa sse2 avx2] [--runs 5] [--instance-seconds 640]

Each run renders, in turns, an empty patch, aulora~ once for each forced build
(TORVIK_AULORA_ISA), brennick~, and the peers freeverb~, rev3~, rev2~ and the
delwrite~/vd~ reflections (bench/peers/brennick_peer.pd), each with INSTANCES copies fed
by [noise~] (bench/pd_instances.py: pd -batch -nrt at 48000 Hz, 64-sample blocks, CPU
time minus the empty render, best of three renders), over INSTANCE-SECONDS / INSTANCES
seconds of audio, so that few instances are measured over as much work as many. A run gives one ratio per pair
(instances per core of ours over the peer's, above 1 ours is cheaper); the table shows
the median over the runs with the least and the greatest, and the load average seen
before the first run and after the last.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pd_instances  # noqa: E402

PEERS = {"freeverb~": "freeverb~", "rev3~": "rev3~ 100 90 3000 20", "rev2~": "rev2~ 100 90 3000 20",
         "delwrite~/vd~": "brennick_peer"}
PAIRS = [("aulora~", "freeverb~"), ("aulora~", "rev3~"), ("brennick~", "rev2~"),
         ("brennick~", "delwrite~/vd~")]


def measure_run(arch, libdir, count, seconds, isas):
    """Instances per core of every object of one run: {(name, isa or None): value}."""
    abstractions = os.path.join(HERE, "peers")
    baseline = pd_instances.cpu_seconds(arch, "", 0, seconds, 48000, libdir, abstractions)
    found = {}

    def ipc(text):
        used = pd_instances.cpu_seconds(arch, text, count, seconds, 48000, libdir, abstractions)
        return count * seconds / max(used - baseline, 1e-9)

    saved = os.environ.get("TORVIK_AULORA_ISA")
    for isa in isas:
        os.environ["TORVIK_AULORA_ISA"] = isa
        found[("aulora~", isa)] = ipc("aulora~ 48000")
    if saved is None:
        os.environ.pop("TORVIK_AULORA_ISA", None)
    else:
        os.environ["TORVIK_AULORA_ISA"] = saved
    found[("brennick~", None)] = ipc("brennick~ 48000")
    for name, text in PEERS.items():
        found[(name, None)] = ipc(text)
    return found


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-root", default=os.path.join(os.path.dirname(HERE), "build"))
    p.add_argument("--arch", nargs="*", default=["amd64", "i386"])
    p.add_argument("--instances", nargs="*", type=int, default=[4, 32])
    p.add_argument("--aulora-isa", nargs="*", default=["sse2", "avx2"],
                   choices=("sse2", "avx2", "avx512"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--instance-seconds", type=float, default=640.0)
    args = p.parse_args(argv)

    load_before = os.getloadavg()
    results = {}  # (arch, count) -> list of runs
    for _ in range(args.runs):
        for arch in args.arch:
            libdir = os.path.join(args.build_root, arch, "pd")
            for count in args.instances:
                results.setdefault((arch, count), []).append(
                    measure_run(arch, libdir, count, args.instance_seconds / count,
                                args.aulora_isa))
    load_after = os.getloadavg()

    print("%d runs, %g instance-seconds of audio; load average %.1f before, %.1f after"
          % (args.runs, args.instance_seconds, load_before[0], load_after[0]))
    print()
    print("| arch | instances | ours | peer | ours / peer: median | least | greatest |"
          " ours instances/core (median) |")
    print("|---|---:|---|---|---:|---:|---:|---:|")
    for (arch, count), runs in sorted(results.items()):
        for ours, peer in PAIRS:
            for isa in (args.aulora_isa if ours == "aulora~" else [None]):
                ratios = [r[(ours, isa)] / r[(peer, None)] for r in runs]
                label = "%s (%s)" % (ours, isa.upper()) if isa else ours
                print("| %s | %d | %s | %s | %.2f | %.2f | %.2f | %.0f |"
                      % (arch, count, label, peer, statistics.median(ratios), min(ratios),
                         max(ratios), statistics.median(r[(ours, isa)] for r in runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
