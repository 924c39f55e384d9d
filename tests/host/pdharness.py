"""Real-host test harness: runs objects inside the real Pd, headless, and captures
every audio outlet bit for bit, every message of the control outlet and every
console line.

The Pd binary, the architecture and the library folders come from the environment
that ctest sets (TORVIK_PD, TORVIK_LAUNCHER, TORVIK_HOST, TORVIK_ARCH,
TORVIK_FLOATSIZE, TORVIK_EXTENSION, TORVIK_LIB, TORVIK_TEST_LIB, TORVIK_PEERS), so the
same test runs in every host: Pd 0.53.1 and Pd 0.55.2 with the single-precision build
of their architecture, Pd64 0.55.2 with the double-precision build. The harness asks the
binary itself for its version and float size (`pd.version`, `pd.float_bits`).

An ARM host (arm64, armhf) runs under qemu-user: TORVIK_LAUNCHER holds the words
before the binary (`qemu-aarch64-static -L SYSROOT`), and every Pd the harness starts
starts through them (`pd.command`), with time limits ten times longer; `emulated()`
tells a test that it runs there. Emulated, a whole test file took 3 to 5 times its
native CPU time (test_render 21 CPU-seconds against 7.5, the torture run 31 against
6.4), so the tests render the same lengths in every host.

    from pdharness import Pd, impulse
    pd = Pd()
    r = pd.render("Sieve~ 48000", inputs=[impulse(256)], frames=256, rate=48000,
                  messages=[(0, "frq 1000"), (2, "bang")])
    r.outputs[0]        # list of floats, output sample i belongs to input sample i
    r.control           # [(block, "hslider /Sieve/Q 1.4 1.4 0 18 0.01"), ...]
    r.console           # every console line of the run

A message given as (k, text) is sent just before host block k (64 samples each,
counted from the first computed block), so it takes effect at sample 64 k. Inputs
are played by [tabplay~] from arrays, outputs written by [writesf~], both inside a
subpatch with [block~ BLOCK]; neither changes a bit of the signal. Samples travel as
4-byte floats in single-precision Pd and as 8-byte doubles in Pd64, so that a Pd64
output is seen as the double it is. In Pd64 every output must be a float32 value
(the processors compute in float), which render() checks unless told otherwise.
"""

import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import hosts  # noqa: E402

MAX_WRITER_BUFFER = 16 << 20


def launcher():
    """The words before the Pd binary on a command line (none for a native host)."""
    return shlex.split(os.environ.get("TORVIK_LAUNCHER", ""))


def emulated():
    """True when the host runs under qemu-user."""
    return bool(launcher())


# Timeouts of a Pd run are this many times longer under emulation.
EMULATION_TIMEOUT_FACTOR = 10

# The ELF class and machine of each architecture's binaries (e_ident[EI_CLASS] as bits,
# e_machine): externals of one float size differ by both across the architectures.
ELF_KINDS = {"amd64": (64, 62), "i386": (32, 3), "arm64": (64, 183), "armhf": (32, 40)}


class FpModes:
    """The floating-point control register of the host's thread as the test-only
    [tfpmode] writes it (a float) and reads it (a float on its left outlet; the x87
    control word on its right one, 0 where there is no x87 unit).

    x86: MXCSR; `cleared` is round to nearest with every exception masked, `flush` the
    flush-to-zero and denormals-are-zero bits, `ftz` the first of them (results).
    arm64 (FPCR) and armhf (FPSCR): nothing set is round to nearest, bit 24 (FZ) flushes
    results and operands both."""

    def __init__(self, arch):
        self.x87 = arch in ("amd64", "i386")
        if self.x87:
            self.cleared, self.flush, self.ftz = 0x1F80, 0x8040, 0x8000
        else:
            self.cleared, self.flush, self.ftz = 0, 1 << 24, 1 << 24
        self.flushing = self.cleared | self.flush

    def modes(self, printed):
        """The mode bits of a register value as [print] shows it, without the status
        bits. MXCSR (16 bits) prints exactly: its sticky exception flags (bits 0-5) are
        left out. The ARM registers' modes lie in bits 22-26 (rounding mode, FZ, DN,
        AHP); [print]'s six significant digits keep those, not the status bits below
        them, and FPSCR's comparison flags above them (bits 28-31) are left out."""
        value = int(float(printed))
        if self.x87:
            return value & ~0x3F
        return (int(round(value / float(1 << 22))) << 22) & 0x07C00000


def elf_kind(path):
    """(class bits, machine number) of an ELF file, None for anything else."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF" or head[4] not in (1, 2) or head[5] != 1:
        return None
    return 32 * head[4], struct.unpack("<H", head[18:20])[0]


def library_kind(filename):
    """(architecture, float size) of a library as its file name tells Pd, None when the
    name is not one of ours: NAME.l_CPU (single precision) or NAME.linux-CPU-64.so."""
    for arch in hosts.ARCHS:
        if filename.endswith(".l_" + hosts.l_name(arch)):
            return arch, 32
        for size in (32, 64):
            if filename.endswith(".linux-%s-%d.so" % (hosts.linux_name(arch), size)):
                return arch, size
    return None


def impulse(n, at=0, value=1.0):
    x = [0.0] * n
    x[at] = value
    return x


def f32(value):
    """The float32 nearest to value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


FLT_MIN = 1.1754943508222875e-38  # the smallest normal float32
INT32_MIN = -2147483648


def f32_flushed(value):
    """value rounded to float32 as the processors compute it (the binding runs them with
    flush-to-zero): results below the normal range become a signed zero, results beyond
    the float32 range an infinity."""
    try:
        r = f32(value)
    except OverflowError:
        return float("inf") if value > 0 else float("-inf")
    if r != 0.0 and abs(r) < FLT_MIN:
        return -0.0 if r < 0 else 0.0
    return r


def trunc32(value):
    """Truncation toward zero to int32; NaN and values outside the range give -2^31."""
    if value != value or not (-2147483648.0 <= value < 2147483648.0):
        return INT32_MIN
    return int(value)


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def sample_bits(value):
    """The bits of a sample as the harness holds it: a double, which is a float32
    widened exactly wherever the sample came from single-precision arithmetic."""
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def is_float32(value):
    return value != value or f32(value) == value


def same_bits(a, b):
    """Bit-for-bit equality of two sequences of samples."""
    return len(a) == len(b) and all(sample_bits(x) == sample_bits(y) for x, y in zip(a, b))


def write_wav(path, channels, rate, width=4):
    """Writes channels (lists of floats, equal length) as a float WAV file of 4-byte
    floats or 8-byte doubles."""
    n = len(channels[0]) if channels else 0
    k = len(channels)
    code = "<f" if width == 4 else "<d"
    frames = bytearray()
    for i in range(n):
        for c in channels:
            frames += struct.pack(code, c[i])
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16,
                         3, k, rate, rate * width * k, width * k, 8 * width, b"data", len(frames))
    with open(path, "wb") as f:
        f.write(header + frames)


def read_wav(path):
    """Reads a 32- or 64-bit float (or 16/24/32-bit PCM) WAV file: (rate, [channel lists])."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = struct.unpack("<4sI", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            payload = body
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise ValueError("%s: no fmt or data chunk" % path)
    tag, k, rate, _, align, width = fmt
    if k < 1 or align != k * width // 8:
        raise ValueError("%s: malformed fmt chunk" % path)
    n = len(payload) // align
    channels = [[0.0] * n for _ in range(k)]
    for i in range(n):
        for c in range(k):
            o = i * align + c * width // 8
            if tag == 3 and width == 32:
                v = struct.unpack("<f", payload[o:o + 4])[0]
            elif tag == 3 and width == 64:
                v = struct.unpack("<d", payload[o:o + 8])[0]
            elif tag == 1 and width == 16:
                v = struct.unpack("<h", payload[o:o + 2])[0] / 32768.0
            elif tag == 1 and width == 24:
                v = int.from_bytes(payload[o:o + 3], "little", signed=True) / 8388608.0
            elif tag == 1 and width == 32:
                v = struct.unpack("<i", payload[o:o + 4])[0] / 2147483648.0
            else:
                raise ValueError("%s: unsupported sample format %d/%d bits" % (path, tag, width))
            channels[c][i] = v
    return rate, channels


class Patch:
    """A patch built object by object; add() returns the object's index."""

    def __init__(self):
        self.lines = []
        self.count = 0

    def add(self, text, kind="obj"):
        y = 10 + 20 * self.count
        self.lines.append("#X %s 10 %d %s;" % (kind, y, text))
        self.count += 1
        return self.count - 1

    def msg(self, text):
        return self.add(text, "msg")

    def connect(self, a, outlet, b, inlet):
        self.lines.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))


def escape(text):
    return text.replace(";", " \\; ").replace(",", " \\, ").replace("$", "\\$")


class Result:
    def __init__(self, console, outputs=None, control=None, returncode=0):
        self.console = console
        self.outputs = outputs or []
        self.control = control or []
        self.returncode = returncode

    def errors(self):
        return [l for l in self.console if l.startswith("error") or "couldn't create" in l
                or "bad arguments" in l]


class Pd:
    def __init__(self):
        self.arch = os.environ.get("TORVIK_ARCH", "amd64")
        self.host = os.environ.get("TORVIK_HOST", "pd-0.53")
        self.floatsize = int(os.environ.get("TORVIK_FLOATSIZE", "32"))
        # the file name of a library of this build: NAME + extension
        self.extension = os.environ.get("TORVIK_EXTENSION", ".l_" + self.arch)
        self.sample_bytes = 8 if self.floatsize == 64 else 4
        self.binary = os.environ.get("TORVIK_PD", "/usr/lib/puredata/bin/pd")
        self.launcher = launcher()
        self.lib = os.environ.get("TORVIK_LIB", "")
        self.test_lib = os.environ.get("TORVIK_TEST_LIB", "")
        self.peers = [p for p in os.environ.get("TORVIK_PEERS", "").split(":") if p]
        if not self.lib:
            raise RuntimeError("TORVIK_LIB is not set: run the host tests through ctest")
        # the binary is of the build's architecture (a wrong host would fail only later,
        # as "couldn't create")
        kind = elf_kind(self.binary)
        if kind != ELF_KINDS.get(self.arch):
            raise RuntimeError("%s is not an %s binary (ELF class and machine %r)"
                               % (self.binary, self.arch, kind))
        self.version, self.float_bits = self.identify(self.binary, self.launcher)
        if self.float_bits != self.floatsize:
            raise RuntimeError("%s is a %d-bit Pd, the build is for %d-bit floats"
                               % (self.binary, self.float_bits, self.floatsize))

    @property
    def command(self):
        """The words that start this host's Pd (its launcher, then the binary)."""
        return self.launcher + [self.binary]

    _identity_cache = {}

    @staticmethod
    def identify(binary, launcher=()):
        """(version tuple, float bits) as the binary reports them with -version, run
        through its launcher (qemu-user for an ARM host)."""
        key = (tuple(launcher), binary)
        if key not in Pd._identity_cache:
            factor = EMULATION_TIMEOUT_FACTOR if launcher else 1
            text = subprocess.run(list(launcher) + [binary, "-nogui", "-noaudio", "-batch",
                                                    "-stderr", "-noprefs", "-nrt", "-verbose",
                                                    "-send", "pd quit"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=60 * factor).stdout.decode("utf-8", "replace")
            m = re.search(r"Pd-(\d+)\.(\d+)\.(\d+)", text)
            f = re.search(r"float precision = (\d+) bits", text)
            if not m or not f:
                raise RuntimeError("%s does not tell its version: %r" % (binary, text))
            Pd._identity_cache[key] = (tuple(int(g) for g in m.groups()), int(f.group(1)))
        return Pd._identity_cache[key]

    def library_names(self, name):
        """The file names this host tries for an external NAME, in its order of search
        (NAME.pd_linux and NAME.so after these). Pd names armhf `arm` in NAME.l_arm and
        `armv7` in NAME.linux-armv7-32.so."""
        cpu = hosts.linux_name(self.arch)
        if self.float_bits == 64:
            return ["%s.linux-%s-64.so" % (name, cpu), "%s.linux-%s-0.so" % (name, cpu)]
        names = ["%s.l_%s" % (name, hosts.l_name(self.arch))]
        if self.version >= (0, 55, 0):
            names = ["%s.linux-%s-32.so" % (name, cpu), "%s.linux-%s-0.so" % (name, cpu)] + names
        return names

    def timeout(self, seconds):
        """A run's time limit: longer under emulation."""
        return seconds * (EMULATION_TIMEOUT_FACTOR if self.launcher else 1)

    def run_patch(self, patch_text, rate=44100, paths=None, timeout=120, workdir=None,
                  extra_flags=()):
        """Runs one patch file in batch mode; returns (returncode, console lines)."""
        own = workdir or tempfile.mkdtemp(prefix="torvik-")
        path = os.path.join(own, "main.pd")
        with open(path, "w") as f:
            f.write(patch_text)
        search = [self.lib] + ([self.test_lib] if self.test_lib else []) + self.peers
        if paths:
            search = list(paths) + search
        cmd = self.command + ["-nogui", "-noaudio", "-batch", "-stderr", "-noprefs", "-nrt",
                              "-r", str(rate)] + list(extra_flags)
        for p in search:
            cmd += ["-path", p]
        cmd += ["-open", path]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=self.timeout(timeout), cwd=own)
        text = proc.stdout.decode("utf-8", "replace")
        return proc.returncode, [l for l in text.splitlines() if l.strip()]

    def run(self, lines, rate=44100, **kw):
        """Runs a patch given as lines after the canvas line; a loadbang that quits is
        appended, so the patch must do its work at load time."""
        patch = Patch()
        patch.lines = list(lines)
        patch.count = sum(1 for l in lines if l.startswith("#X obj") or l.startswith("#X msg")
                          or l.startswith("#X text") or l.startswith("#X floatatom"))
        lb = patch.add("loadbang")
        q = patch.msg("\\; pd quit")
        patch.connect(lb, 0, q, 0)
        rc, console = self.run_patch("#N canvas 0 0 600 400 10;\n" + "\n".join(patch.lines)
                                     + "\n", rate=rate, **kw)
        return Result(console, returncode=rc)

    def render(self, obj, inputs=None, frames=None, rate=44100, block=64, messages=(),
               inlets=None, outlets=None, timeout=120, extra_objects=(), preload=(), before=(),
               float_outputs=True):
        """Runs `obj` (object text with creation arguments) on the given input signals
        and returns its outputs, control messages and console lines.

        inlets/outlets: audio inlet and outlet counts (besides the leftmost); read from
        the object's channel line when not given.
        preload: objects created before the object (their libraries load first);
        extra_objects: objects created after it.
        before: messages sent to the object at load time, before the first chain
        build (their replies are stamped with block -1).
        float_outputs: in Pd64, fail unless every output sample is a float32 value."""
        inputs = inputs or []
        if inlets is None or outlets is None:
            k_in, k_out = self.channels(obj.split()[0])
            inlets = k_in if inlets is None else inlets
            outlets = k_out if outlets is None else outlets
        if frames is None:
            frames = max([len(x) for x in inputs] + [64])
        work = tempfile.mkdtemp(prefix="torvik-")
        infile = os.path.join(work, "in.wav")
        outfile = os.path.join(work, "out.wav")
        spare = os.path.join(work, "spare.wav")
        host_blocks = -(-frames // 64) + -(-block // 64) + 1
        if inputs:
            n = max(len(x) for x in inputs)
            write_wav(infile, [list(x) + [0.0] * (n - len(x)) for x in inputs], rate,
                      self.sample_bytes)

        sub = Patch()
        sub.add("block~ %d" % block)
        for text in preload:
            sub.add(text)
        tables = []
        for i, _ in enumerate(inputs):
            tables.append(sub.add("table in%d_%d" % (i, os.getpid())))
        target = sub.add(obj)
        players = []
        for i, _ in enumerate(inputs):
            p = sub.add("tabplay~ in%d_%d" % (i, os.getpid()))
            players.append(p)
            if i < inlets:
                sub.connect(p, 0, target, i + 1)
        # the disk thread never holds the scheduler back: the whole run must fit in the
        # writer's buffer (16 MB at most)
        channels_out = max(outlets, 1)
        need = self.sample_bytes * channels_out * (64 * host_blocks + block)
        if need > MAX_WRITER_BUFFER // 2:
            raise ValueError("a render of %d frames x %d channels is too long for one run"
                             % (frames, channels_out))
        writer = sub.add("writesf~ %d %d" % (channels_out, max(1 << 20, 2 * need)))
        for j in range(outlets):
            sub.connect(target, j + 1, writer, j)
        printer = sub.add("print ctl")
        sub.connect(target, 0, printer, 0)
        for text in extra_objects:
            sub.add(text)

        lb = sub.add("loadbang")
        setup = sub.add("t b b")
        sub.connect(lb, 0, setup, 0)
        if inputs:
            read = sub.msg("read -resize %s %s" % (infile, " ".join(
                "in%d_%d" % (i, os.getpid()) for i in range(len(inputs)))))
            sf = sub.add("soundfiler")
            sub.connect(setup, 1, read, 0)
            sub.connect(read, 0, sf, 0)
        for text in before:
            m = sub.msg(escape(text))
            sub.connect(setup, 1, m, 0)
            sub.connect(m, 0, target, 0)
        opener = sub.msg("open -bytes %d %s" % (self.sample_bytes, outfile))
        sub.connect(setup, 1, opener, 0)
        sub.connect(opener, 0, writer, 0)
        # wait, in whole host ticks, until the disk thread has written the header
        # The start is half a sample after a tick boundary, so that neither the start
        # nor a message timed from it can fall on the wrong side of a boundary through
        # the rounding of logical time (one sample is not a whole number of time units
        # at every rate).
        first_poll = sub.add("delay 0.5 1 samp")
        sub.connect(setup, 0, first_poll, 0)
        poll_delay = sub.add("delay 64 1 samp")
        ask = sub.msg("symbol %s" % outfile)
        sub.connect(first_poll, 0, ask, 0)
        sub.connect(poll_delay, 0, ask, 0)
        size = sub.add("file size")
        sub.connect(ask, 0, size, 0)
        gate = sub.add("moses 1")
        sub.connect(size, 0, gate, 0)
        sub.connect(size, 1, poll_delay, 0)
        sub.connect(gate, 0, poll_delay, 0)
        start = sub.add("t b b b b")
        sub.connect(gate, 1, start, 0)
        dsp_on = sub.msg("\\; pd dsp 1")
        sub.connect(start, 3, dsp_on, 0)
        rec = sub.msg("start")
        sub.connect(start, 2, rec, 0)
        sub.connect(rec, 0, writer, 0)
        for p in players:
            sub.connect(start, 2, p, 0)
        for k, text in messages:
            d = sub.add("delay %d 1 samp" % (64 * k))
            sub.connect(start, 1, d, 0)
            order = sub.add("t b b")
            sub.connect(d, 0, order, 0)
            stamp = sub.msg("stamp %d" % k)
            sub.connect(order, 1, stamp, 0)
            sub.connect(stamp, 0, printer, 0)
            m = sub.msg(escape(text))
            sub.connect(order, 0, m, 0)
            sub.connect(m, 0, target, 0)
        stop_delay = sub.add("delay %d 1 samp" % (64 * host_blocks))
        sub.connect(start, 0, stop_delay, 0)
        finish = sub.add("t b b b")
        sub.connect(stop_delay, 0, finish, 0)
        stop = sub.msg("stop")
        sub.connect(finish, 2, stop, 0)
        sub.connect(stop, 0, writer, 0)
        reopen = sub.msg("open -bytes %d %s" % (self.sample_bytes, spare))
        sub.connect(finish, 1, reopen, 0)
        sub.connect(reopen, 0, writer, 0)
        quit_ = sub.msg("\\; pd quit")
        sub.connect(finish, 0, quit_, 0)

        text = ("#N canvas 0 0 600 400 10;\n#N canvas 0 0 600 400 run 0;\n" + "\n".join(sub.lines)
                + "\n#X restore 10 10 pd run;\n")
        # Under heavy load [writesf~]'s disk thread now and then fails a write ("Bad file
        # descriptor") or leaves the file short of the run, its header not yet brought up
        # to date when Pd quits (seen in Pd 0.53.1 and 0.55.2 alike, a few renders of a
        # full test run that shared the machine with other builds). Such a run failed in
        # Pd, not in the object: it is made again, at most twice, from fresh files (a
        # stress run of 420 renders, 14 at a time, had one such failure, and its rerun
        # passed).
        for _ in range(3):
            for f in (outfile, spare):  # a file left by a failed run would pass the poll
                if os.path.exists(f):
                    os.remove(f)
            rc, console = self.run_patch(text, rate=rate, timeout=timeout, workdir=work)
            outputs = []
            if os.path.exists(outfile):
                try:
                    _, channels = read_wav(outfile)
                    outputs = [c[:frames] for c in channels[:outlets]]
                except ValueError:
                    outputs = []
            write_failed = any(l.startswith("error") and "soundfiler" in l and "write" in l
                               for l in console)
            short = outlets > 0 and (len(outputs) < outlets or any(len(c) < frames for c in outputs))
            if not write_failed and not short:
                break
        if float_outputs:
            for k, c in enumerate(outputs):
                wide = next((i for i, v in enumerate(c) if not is_float32(v)), None)
                if wide is not None:
                    raise AssertionError("%s: output %d sample %d is %r, not a float32 value"
                                         % (obj, k, wide, c[wide]))
        control, block_now = [], -1
        rest = []
        for line in console:
            if line.startswith("ctl: stamp "):
                block_now = int(line.split()[2])
            elif line.startswith("ctl: "):
                control.append((block_now, line[5:]))
            else:
                rest.append(line)
        return Result(rest, outputs, control, rc)

    _channel_cache = {}

    def channels(self, name):
        """The audio inlet and outlet counts that a library prints when it loads."""
        if name not in Pd._channel_cache:
            r = self.run(["#X obj 10 10 %s;" % name])
            counts = None
            for line in r.console:
                if line.startswith("[torvik] %s:" % name) and "inputs" in line:
                    words = line.split()
                    counts = (int(words[-4]), int(words[-2]))
            if counts is None:
                raise RuntimeError("%s did not load: %s" % (name, r.console))
            Pd._channel_cache[name] = counts
        return Pd._channel_cache[name]


class HostTest(unittest.TestCase):
    """Base class of real-host tests: self.pd is the host of this build."""

    @classmethod
    def setUpClass(cls):
        cls.pd = Pd()

    def assertSameBits(self, actual, expected, msg=None):
        self.assertEqual(len(actual), len(expected), msg)
        for i, (a, b) in enumerate(zip(actual, expected)):
            if sample_bits(a) != sample_bits(b):
                self.fail("%s: sample %d is %r, expected %r" % (msg or "signal", i, a, b))


def main():
    unittest.main(argv=[sys.argv[0], "-v"])
