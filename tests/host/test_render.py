"""tools/render in the real Pd of this build: streamed renders are bit for bit the
harness's renders of the same samples, every format reads and writes as libsndfile
decodes it, channels and chains are wired as documented, messages land on their
blocks, and every failure leaves nothing behind."""

import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

try:
    import soundfile
except ImportError:  # python3-soundfile belongs to Debian's Python
    if os.path.exists("/usr/bin/python3") and not os.environ.get("TORVIK_TEST_REEXEC"):
        os.environ["TORVIK_TEST_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])
    raise

import random

from pdharness import HostTest, bits, f32, impulse, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "render")
RATE = 48000


def noise(n, seed, scale=0.5):
    rng = random.Random(seed)
    return [f32(rng.uniform(-scale, scale)) for _ in range(n)]


def write(path, channels, rate=RATE, subtype="FLOAT", fmt=None):
    import numpy as np
    data = np.array(channels, dtype=np.float32).T
    soundfile.write(path, data, rate, subtype=subtype, format=fmt)


def read(path, dtype="float32"):
    data, rate = soundfile.read(path, dtype=dtype, always_2d=True)
    return [list(map(float, data[:, c])) for c in range(data.shape[1])], rate


class Render(HostTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="torvik-render-test-")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool(self, *args, check=True, **kw):
        env = dict(os.environ)
        build = os.path.dirname(os.environ.get("TORVIK_BUILD", os.path.join(ROOT, "build", "x")))
        cmd = [TOOL] + list(args) + ["--arch", self.pd.arch, "--build", build]
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           cwd=kw.get("cwd", self.dir), timeout=300)
        out, err = r.stdout.decode(), r.stderr.decode()
        if check:
            self.assertEqual(r.returncode, 0, err)
        return r.returncode, out, err

    def assertFails(self, args, *words):
        code, out, err = self.tool(*args, check=False)
        self.assertNotEqual(code, 0, out)
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("render: "), err)
        for w in words:
            self.assertIn(w, lines[0])
        return lines[0]

    def assertNothingLeft(self, *names):
        for n in names:
            self.assertFalse(os.path.exists(self.path(n)), n)
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith((".part", ".old"))], [])

    def assertBitsEqual(self, a, b, what):
        self.assertEqual(len(a), len(b), what)
        for c, (x, y) in enumerate(zip(a, b)):
            self.assertEqual(len(x), len(y), "%s channel %d" % (what, c))
            bad = next((i for i, (u, v) in enumerate(zip(x, y)) if bits(u) != bits(v)), None)
            self.assertIsNone(bad, "%s channel %d differs from sample %s" % (what, c, bad))


class Streaming(Render):
    def test_long_render_is_the_harness_render(self):
        # 6.4 s in slots of 1000 frames (not a multiple of the block): 307 slots through
        # rings of 8, with a timed message that falls inside block 1200
        n = 307200
        x = [noise(n, 1), noise(n, 2)]
        write(self.path("in.wav"), x)
        self.tool("aulora~", self.path("in.wav"), self.path("out.wav"), "Mid-RT60 3",
                  "Dry-Wet-Mix 0.5", "@1.6003 Level -6", "--slot-frames", "1000", "-q")
        got, rate = read(self.path("out.wav"))
        self.assertEqual(rate, RATE)
        want = self.pd.render("aulora~", inputs=x, frames=n, rate=RATE,
                              before=["Mid-RT60 3", "Dry-Wet-Mix 0.5"],
                              messages=[(int(1.6003 * RATE) // 64, "Level -6")])
        self.assertBitsEqual(got, want.outputs, "aulora~")

    def test_block_size_and_tail(self):
        x = [noise(20000, 3)]
        write(self.path("in.wav"), x)
        self.tool("shimmer~", self.path("in.wav"), self.path("out.wav"), "--block", "256",
                  "--tail", "0.25", "-q")
        got, _ = read(self.path("out.wav"))
        frames = 20000 + 12000
        want = self.pd.render("shimmer~", inputs=[x[0] + [0.0] * 12000], frames=frames,
                              rate=RATE, block=256)
        self.assertBitsEqual(got, want.outputs, "shimmer~ with 256-sample blocks")

    def test_automatic_tail(self):
        write(self.path("in.wav"), [impulse(4800), impulse(4800)])
        # ends at the first whole second of outputs below -100 dBFS after the input
        self.tool("aulora~", self.path("in.wav"), self.path("out.wav"), "Mid-RT60 1",
                  "Low-RT60 1", "Dry-Wet-Mix 1", "--tail", "auto", "-q")
        got, _ = read(self.path("out.wav"))
        n = len(got[0])
        loud = [i for i in range(n) if any(abs(c[i]) >= 1e-5 for c in got)]
        self.assertGreater(loud[-1], 4800)
        self.assertEqual(n, max(loud[-1] + 1, 4800) + RATE)
        # the cap: a decay that outlasts it ends exactly there
        self.tool("aulora~", self.path("in.wav"), self.path("cap.wav"), "Mid-RT60 8",
                  "Dry-Wet-Mix 1", "--tail", "auto", "--tail-max", "1.5", "-q")
        self.assertEqual(soundfile.info(self.path("cap.wav")).frames, 4800 + 72000)


class Formats(Render):
    def test_every_input_format_feeds_what_libsndfile_decodes(self):
        x = [noise(9600, 4, 0.9), noise(9600, 5, 0.9)]
        cases = [("a.wav", "WAV", "PCM_16"), ("b.wav", "WAV", "PCM_24"), ("c.wav", "WAV", "PCM_32"),
                 ("d.wav", "WAV", "FLOAT"), ("e.wav", "WAV", "DOUBLE"), ("f.wav", "WAVEX", "FLOAT"),
                 ("g.wav", "WAVEX", "PCM_24"), ("h.aiff", "AIFF", "PCM_16"),
                 ("i.aiff", "AIFF", "FLOAT"), ("j.flac", "FLAC", "PCM_24"),
                 ("k.ogg", "OGG", "VORBIS")]
        for name, fmt, subtype in cases:
            write(self.path(name), x, subtype=subtype, fmt=fmt)
            decoded, _ = read(self.path(name))
            write(self.path("ref.wav"), decoded)
            self.tool("aulora~", self.path(name), self.path("out.wav"), "Dry-Wet-Mix 0", "-q")
            self.tool("aulora~", self.path("ref.wav"), self.path("ref-out.wav"), "Dry-Wet-Mix 0",
                      "-q")
            self.assertBitsEqual(read(self.path("out.wav"))[0], read(self.path("ref-out.wav"))[0],
                                 "%s %s" % (fmt, subtype))
        self.assertNothingLeft()  # each render replaced the one before

    def test_every_output_format(self):
        # a tone: Vorbis keeps it, where it would drop the top octaves of noise
        x = [[f32(0.9 * math.sin(2 * math.pi * 997 * i / RATE)) for i in range(9600)]]
        write(self.path("in.wav"), x)
        self.tool("crestel~", self.path("in.wav"), self.path("float.wav"), "-q")
        ref, _ = read(self.path("float.wav"))
        cases = [("o.wav", (), "WAV", "FLOAT", 0), ("o.aiff", (), "AIFF", "FLOAT", 0),
                 ("o.w64", (), "W64", "FLOAT", 0), ("o.flac", (), "FLAC", "PCM_24", 2.0 ** -23),
                 ("o16.wav", ("--bits", "16"), "WAV", "PCM_16", 2.0 ** -15),
                 ("o24.aiff", ("--bits", "24"), "AIFF", "PCM_24", 2.0 ** -23),
                 ("o32.wav", ("--bits", "32"), "WAV", "PCM_32", 2.0 ** -31),
                 ("o64.wav", ("--bits", "double"), "WAV", "DOUBLE", 0),
                 ("o.dat", ("--format", "flac", "--bits", "16"), "FLAC", "PCM_16", 2.0 ** -15),
                 ("o.ogg", (), "OGG", "VORBIS", None)]
        for name, extra, fmt, subtype, step in cases:
            self.tool("crestel~", self.path("in.wav"), self.path(name), "-q", *extra)
            info = soundfile.info(self.path(name))
            self.assertEqual((info.format, info.subtype, info.samplerate, info.channels,
                              info.frames), (fmt, subtype, RATE, 1, 9600), name)
            got, _ = read(self.path(name), "float64")
            if step == 0:
                self.assertBitsEqual([[f32(v) for v in got[0]]], ref, name)
            elif step:
                err = max(abs(a - b) for a, b in zip(got[0], ref[0]))
                self.assertLessEqual(err, step, name)
            else:
                num = sum((a - b) ** 2 for a, b in zip(got[0], ref[0]))
                den = sum(b * b for b in ref[0])
                self.assertLess(num / den, 0.01, name)  # lossy: within 20 dB of the signal

    def test_float_wav_header_is_complete(self):
        self.tool("Sieve~", "frq 1000", "-q")
        with open(self.path("out.wav"), "rb") as f:
            head = f.read(64)
        riff, size, wave, fmt, fmt_size = struct.unpack("<4sI4s4sI", head[:20])
        self.assertEqual((riff, wave, fmt), (b"RIFF", b"WAVE", b"fmt "))
        self.assertEqual(size, os.path.getsize(self.path("out.wav")) - 8)
        self.assertIn(fmt_size, (16, 18))
        tag, = struct.unpack("<H", head[20:22])
        self.assertEqual(tag, 3)
        log = soundfile.info(self.path("out.wav")).extra_info
        self.assertNotIn("Should", log)
        self.assertNotIn("***", log)

    def test_integer_output_clips(self):
        write(self.path("loud.wav"), [[1.5] * 4800 + [-1.5] * 4800])
        self.tool("crestel~", self.path("loud.wav"), self.path("o.wav"), "--bits", "16", "-q")
        data, _ = soundfile.read(self.path("o.wav"), dtype="int16")
        self.assertEqual((int(data[:4800].min()), int(data[4800:].max())), (32767, -32768))


class Channels(Render):
    def test_channel_rules(self):
        a, b, c = noise(6400, 7), noise(6400, 8), noise(6400, 9)
        write(self.path("mono.wav"), [a])
        write(self.path("twice.wav"), [a, a])
        write(self.path("three.wav"), [a, b, c])
        write(self.path("ca.wav"), [c, a])
        run = lambda *args: self.tool("aulora~", *args, "Dry-Wet-Mix 0.3", "-q")
        run(self.path("mono.wav"), self.path("m.wav"))
        run(self.path("twice.wav"), self.path("t.wav"))
        self.assertBitsEqual(read(self.path("m.wav"))[0], read(self.path("t.wav"))[0],
                             "mono feeds both inlets")
        run(self.path("three.wav"), self.path("3.wav"), "--map", "3,1")
        run(self.path("ca.wav"), self.path("c.wav"))
        self.assertBitsEqual(read(self.path("3.wav"))[0], read(self.path("c.wav"))[0], "--map 3,1")
        run(self.path("ca.wav"), self.path("r.wav"), "--map", "out:2")
        self.assertBitsEqual(read(self.path("r.wav"))[0], read(self.path("c.wav"))[0][1:],
                             "--map out:2")
        self.assertFails(["aulora~", self.path("three.wav"), self.path("x.wav")],
                         "3 channels", "takes 2")
        self.assertFails(["Sieve~", self.path("ca.wav"), self.path("x.wav")], "2 channels",
                         "takes 1")
        self.assertFails(["aulora~", self.path("three.wav"), self.path("x.wav"), "--map", "1"],
                         "2 audio inlets", "gives 1")
        self.assertFails(["aulora~", self.path("three.wav"), self.path("x.wav"), "--map", "4,1"],
                         "only 3")
        self.assertNothingLeft("x.wav")


class Chains(Render):
    def test_chain_is_the_objects_in_series(self):
        n = 24000
        x = [noise(n, 10)]
        write(self.path("in.wav"), x)
        self.tool("crestel~", "aulora~ hall", self.path("in.wav"), self.path("chain.wav"),
                  "1:frq 800", "crestel~:gain-dB 9", "Q 2", "hall:Dry-Wet-Mix 0.6",
                  "@0.2 2:Mid-RT60 5", "@0.3 active 0", "-q")
        first = self.pd.render("crestel~", inputs=x, frames=n, rate=RATE,
                               before=["frq 800", "gain-dB 9", "Q 2"],
                               messages=[(225, "active 0")])
        self.assertEqual(len(first.outputs), 1)
        second = self.pd.render("aulora~ hall", inputs=first.outputs * 2, frames=n, rate=RATE,
                                before=["Dry-Wet-Mix 0.6"],
                                messages=[(150, "Mid-RT60 5"), (225, "active 0")])
        self.assertBitsEqual(read(self.path("chain.wav"))[0], second.outputs,
                             "crestel~ -> aulora~")

    def test_script_file(self):
        x = [noise(12000, 11)]
        write(self.path("in.wav"), x)
        with open(self.path("moves.txt"), "w") as f:
            f.write("# moves of the centre\n0.05 frq 500\n\n0.1   frq 2000  # up\n0 Q 3\n")
        self.tool("Sieve~", self.path("in.wav"), self.path("s.wav"), "--script",
                  self.path("moves.txt"), "-q")
        self.tool("Sieve~", self.path("in.wav"), self.path("a.wav"), "@0.05 frq 500",
                  "@0.1 frq 2000", "@0 Q 3", "-q")
        want = self.pd.render("Sieve~", inputs=x, frames=12000, rate=RATE,
                              messages=[(0, "Q 3"), (37, "frq 500"), (75, "frq 2000")])
        self.assertBitsEqual(read(self.path("s.wav"))[0], want.outputs, "--script")
        self.assertBitsEqual(read(self.path("a.wav"))[0], want.outputs, "@ messages")
        with open(self.path("bad.txt"), "w") as f:
            f.write("0.1 frq 500\nsoon frq 1\n")
        self.assertFails(["Sieve~", self.path("in.wav"), self.path("x.wav"), "--script",
                          self.path("bad.txt")], "bad.txt:2")
        self.assertNothingLeft("x.wav")


class Person(Render):
    def test_readme_command_help_list_and_progress(self):
        code, out, err = self.tool("Sieve~", "frq 1000", "Q 4")
        self.assertEqual(soundfile.info(self.path("out.wav")).frames, 3 * RATE)
        self.assertIn("out.wav", out)
        self.assertEqual(err, "")  # 3 s: no progress line
        code, out, err = self.tool("coil1~", "--tail", "6")
        self.assertIn("real time", err.splitlines()[-1])
        code, out, err = self.tool("coil1~", "--tail", "6", "-q")
        self.assertEqual((out, err), ("", ""))
        code, out, _ = self.tool("--help")
        for word in ("--map", "--script", "--tail", "64-sample block", "--bits", "--list"):
            self.assertIn(word, out)
        code, out, _ = self.tool("--list")
        self.assertIn("aulora~: 2 audio inlets, 2 audio outlets", out)
        self.assertIn("/Aulora/Output/Level", out)
        self.assertIn("grotta~: 1 audio inlets, 4 audio outlets", out)
        self.assertIn("directivity: a control object", out)

    def test_errors_leave_nothing(self):
        with open(self.path("junk.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunk")
        write(self.path("in.wav"), [noise(4800, 12)])
        cases = [(["Sieve~", self.path("junk.wav"), self.path("x.wav")], ["junk.wav"]),
                 (["Sieve~", self.path("missing.wav"), self.path("x.wav")], ["missing.wav"]),
                 (["nosuch~", self.path("in.wav"), self.path("x.wav")], ["unknown object nosuch~"]),
                 (["Sieve~", self.path("in.wav"), self.path("x.wav"), "frqq 3"], ["frqq"]),
                 (["Sieve~", self.path("in.wav"), self.path("x.wav"), "frq high"], ["one number"]),
                 (["Sieve~", "Sieve~", self.path("in.wav"), self.path("x.wav"), "frq 3"],
                  ["1:Sieve~ and 2:Sieve~"]),
                 (["Sieve~", self.path("in.wav"), self.path("x.xyz")], ["unknown output format"]),
                 (["Sieve~", self.path("in.wav"), self.path("x.wav"), "--tail", "-1"], ["--tail"])]
        for args, words in cases:
            self.assertFails(args, *words)
        self.assertNothingLeft("x.wav", "x.xyz")

    def test_interrupted_render_leaves_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            shm = set(os.listdir("/dev/shm")) if os.path.isdir("/dev/shm") else set()
            build = os.path.dirname(os.environ.get("TORVIK_BUILD", os.path.join(ROOT, "build", "x")))
            proc = subprocess.Popen([TOOL, "Sieve~", "frq 1000", "--tail", "36000", "-o",
                                     self.path("long.wav"), "--arch", self.pd.arch, "--build",
                                     build], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    cwd=self.dir)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:  # until the output has begun to grow
                parts = [f for f in os.listdir(self.dir) if f.endswith(".part")]
                if parts and os.path.getsize(self.path(parts[0])) > (1 << 20):
                    break
                time.sleep(0.01)
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=60)
            self.assertNotEqual(proc.returncode, 0)
            self.assertEqual(err.decode().strip().splitlines()[-1],
                             "render: interrupted, no output written")
            self.assertNothingLeft("long.wav")
            if shm:  # other renders may run meanwhile: only this one's rings count
                mine = "torvik-render-%d-" % proc.pid
                self.assertEqual([f for f in os.listdir("/dev/shm") if f.startswith(mine)], [])


if __name__ == "__main__":
    main()
