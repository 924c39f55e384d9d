#!/usr/bin/env python3
"""Two revisions of one processor, timed side by side in one process.

    bench/side_by_side.py STEM [--base REV] [--new DIR] [--instances N] [--widest K]
                          [--warm-blocks B] [--blocks B] [--rounds R] [--cpu C] [--arch ARCH]

Builds processors/STEM.cpp with its other parts (processors/STEM_*.cpp) twice, from the
git revision --base (default HEAD) and from the folder --new (default this checkout, with
its uncommitted changes), each into a shared library of its own with only two functions
visible, and times them in turns in one program (bench/side_by_side/main.cpp): N
instances run in turn as a host runs them, 64-sample blocks of noise at 48000 Hz, B
blocks of every instance a turn, A B B A, R rounds. On a virtual machine whose CPUs
change speed from minute to minute, separate benchmark runs cannot resolve a few per
cent; turns of a few milliseconds in one process can (two builds of the same source give
B/A within 1 %). --widest limits the instruction set of a processor that offers
limitInstructionSet (aulora~: 0 SSE2, 1 AVX2, 2 AVX-512; brennick~: 0 SSE2, 1 AVX2).
--warm-blocks runs the instances that many blocks first (brennick~'s delays drift only
after its first draws, up to 56000 samples in). --cpu pins the program to one CPU.
Both sets of instances stay in memory together (brennick~: 48 MB at 32 instances, more
than the development machine's L3), so a change to how memory is asked for may gain
here and not in Pd, as a prefetch of brennick~'s reads did: measure those in Pd as well
(bench/peer_ratios.py).
The compiler flags are the project's own (-O2, no fast maths, no contraction).
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(ROOT, "bench", "side_by_side")
FLAGS = ["-O2", "-std=gnu++17", "-fno-fast-math", "-ffp-contract=off", "-fPIC",
         "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-Wno-psabi",
         "-DTORVIK_PROCESSOR_ONLY"]
ARCH_FLAGS = {"amd64": [], "i386": ["-m32", "-msse2", "-mfpmath=sse"]}


def export_revision(rev, into):
    """The folders a processor is built from, as they are at git revision `rev`."""
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev, "binding", "common", "processors"],
                             check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", into], input=archive, check=True)


def build_side(source_root, stem, arch, out):
    parts = [os.path.join(HERE, "side.cpp")]
    parts += sorted(glob.glob(os.path.join(source_root, "processors", stem + "_*.cpp")))
    includes = ["-I" + os.path.join(source_root, d) for d in ("binding", "common", "processors")]
    subprocess.run(["c++"] + FLAGS + ARCH_FLAGS[arch] + includes + ["-DPROCESSOR_STEM=" + stem,
                    "-shared", "-o", out] + parts, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("stem", help="the processor's source name, e.g. aulora or brennick")
    parser.add_argument("--base", default="HEAD")
    parser.add_argument("--new", default=ROOT)
    parser.add_argument("--instances", type=int, default=1)
    parser.add_argument("--widest", type=int, default=-1)
    parser.add_argument("--warm-blocks", type=int, default=750)
    parser.add_argument("--blocks", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--arch", choices=sorted(ARCH_FLAGS), default="amd64")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(args.new, "processors", args.stem + ".cpp")):
        sys.exit("no processors/%s.cpp in %s" % (args.stem, args.new))
    with tempfile.TemporaryDirectory() as work:
        base = os.path.join(work, "base")
        os.mkdir(base)
        export_revision(args.base, base)
        a, b, program = (os.path.join(work, n) for n in ("a.so", "b.so", "side_by_side"))
        build_side(base, args.stem, args.arch, a)
        build_side(os.path.abspath(args.new), args.stem, args.arch, b)
        subprocess.run(["c++", "-O2"] + ARCH_FLAGS[args.arch] +
                       [os.path.join(HERE, "main.cpp"), "-o", program, "-ldl"], check=True)
        command = [program, a, b] + [str(v) for v in (args.instances, args.widest,
                                                      args.warm_blocks, args.blocks, args.rounds)]
        if args.cpu is not None:
            command = ["taskset", "-c", str(args.cpu)] + command
        print("A: %s at %s, B: %s; %s, %d instance(s)%s" % (
            args.stem, args.base, args.new, args.arch, args.instances,
            "" if args.widest < 0 else ", instruction set %d" % args.widest))
        sys.stdout.flush()
        return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
