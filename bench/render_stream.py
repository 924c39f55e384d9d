#!/usr/bin/env python3
"""Time and memory of tools/render on long files, side by side with Pd alone.

    /usr/bin/python3 bench/render_stream.py [--minutes 1 10] [--runs 5] [--arch amd64]
        [--host pd-0.53]

For each length, a stereo 48 kHz 32-bit float WAV of noise is written once; then, in
turns (best of --runs each):

  - render: tools/render aulora~ IN OUT -q, the whole command (Python, Pd reporting
    the chain and rendering it, decoding and encoding), from start to exit;
  - pd:     pd -batch running [noise~] x 2 -> aulora~ for the same number of samples,
            the same object in the same host without any file.

It prints the best wall times, their ratio, the medians (on a shared machine the best
times of the two can fall in different moments), and the peak memory of the render
(the largest sum of the resident sets of tools/render, its drainer and its Pd, sampled
every 5 ms) next to the size of the input file. With --replace the output of the run before stays in place,
so that each render replaces an existing file (as when a user renders again).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import soundfile  # noqa: E402  (Debian's python3-soundfile)


def host_of(arch, host):
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("render_tool",
                                                  os.path.join(ROOT, "tools", "renderer.py"))
    module_spec = importlib.util.spec_from_loader("render_tool", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module.Host(arch, host, os.path.join(ROOT, "build"))


def noise_file(path, frames, rate=48000):
    import numpy as np
    rng = np.random.default_rng(1)
    with soundfile.SoundFile(path, "w", rate, 2, subtype="FLOAT") as f:
        left = frames
        while left:
            n = min(left, 1 << 20)
            f.write((rng.random((n, 2), dtype=np.float32) - 0.5))
            left -= n


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(w) for w in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def timed(cmd, watch=False):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while proc.poll() is None:
        if watch:
            peak = max(peak, sum(rss_kb(p) for p in [proc.pid] + descendants(proc.pid)))
        time.sleep(0.005)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode()
    if proc.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), err))
    return wall, peak


def baseline_patch(path, frames):
    # the delay fires before the block that follows the last one rendered
    blocks = -(-frames // 64)
    with open(path, "w") as f:
        f.write("#N canvas 0 0 600 400 10;\n"
                "#X obj 10 10 noise~;\n#X obj 10 40 noise~;\n#X obj 10 70 aulora~;\n"
                "#X obj 10 100 loadbang;\n#X obj 10 130 t b b;\n#X msg 10 160 \\; pd dsp 1;\n"
                "#X obj 10 190 delay %d 64 samp;\n#X msg 10 220 \\; pd quit;\n"
                "#X connect 0 0 2 1;\n#X connect 1 0 2 2;\n#X connect 3 0 4 0;\n"
                "#X connect 4 1 5 0;\n#X connect 4 0 6 0;\n#X connect 6 0 7 0;\n" % blocks)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=float, nargs="+", default=[1, 10])
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--arch", default="amd64")
    p.add_argument("--host", default="pd-0.53", help="pd-0.53, pd-0.55 or pd64-0.55")
    p.add_argument("--replace", action="store_true",
                   help="each render replaces the output of the one before")
    args = p.parse_args()
    h = host_of(args.arch, args.host)
    work = tempfile.mkdtemp(prefix="torvik-bench-")
    try:
        for minutes in args.minutes:
            frames = int(minutes * 60 * 48000)
            src = os.path.join(work, "in.wav")
            dst = os.path.join(work, "out.wav")
            noise_file(src, frames)
            patch = os.path.join(work, "pd-alone.pd")
            baseline_patch(patch, frames)
            pd_cmd = [h.pd, "-nogui", "-noaudio", "-batch", "-stderr", "-noprefs", "-nrt", "-r",
                      "48000", "-path", h.lib, "-open", patch]
            render_cmd = [sys.executable, os.path.join(ROOT, "tools", "render"), "aulora~", src,
                          dst, "-q", "--arch", args.arch, "--host", args.host]
            renders, alone, peaks = [], [], []
            for _ in range(args.runs):
                if os.path.exists(dst) and not args.replace:
                    os.remove(dst)
                wall, peak = timed(render_cmd, watch=True)
                renders.append(wall)
                peaks.append(peak)
                alone.append(timed(pd_cmd)[0])
            info = soundfile.info(dst)
            assert info.frames == frames and info.channels == 2, info
            best_r, best_p = min(renders), min(alone)
            mid_r, mid_p = sorted(renders)[len(renders) // 2], sorted(alone)[len(alone) // 2]
            print("%g min stereo 48 kHz (%d frames, input %.0f MB%s): render %.3f s, pd "
                  "alone %.3f s, ratio %.2f (medians %.3f s, %.3f s, %.2f); render peak "
                  "memory %.1f MB (largest of %d runs)"
                  % (minutes, frames, os.path.getsize(src) / 1e6,
                     ", replacing the output" if args.replace else "", best_r, best_p,
                     best_r / best_p, mid_r, mid_p, mid_r / mid_p, max(peaks) / 1024.0,
                     args.runs))
            sys.stdout.flush()
    finally:
        # a replaced output may still be being removed by a render's own process
        for _ in range(100):
            for name in os.listdir(work):
                try:
                    os.remove(os.path.join(work, name))
                except FileNotFoundError:
                    pass
            try:
                os.rmdir(work)
                break
            except OSError:
                time.sleep(0.05)


if __name__ == "__main__":
    main()
