"""render: runs sound through a chain of the library's objects inside the real Pd, offline.

    tools/render OBJECT [OBJECT ...] [IN] [OUT] [MESSAGE ...] [options]

Each OBJECT is one object with its creation arguments ("Sieve~", "aulora~ 48000 room");
several objects run in series, each one's audio outlets feeding the next one's inlets.
IN is any sound file that libsndfile reads (WAV of any sample format, AIFF, FLAC, Ogg,
...); without it a built-in test sound is used (an impulse, a sine sweep and a noise
burst, 3 s at --rate Hz). OUT (or -o FILE, default out.wav) receives every audio outlet
of the last object, one channel each. Pd runs at the input's sample rate. A file name
is told from a message by a dot or a slash in it (and no spaces).

Examples:

    tools/render Sieve~ "frq 1000" "Q 4"                  # test sound -> out.wav
    tools/render aulora~ song.flac song-hall.wav "Mid-RT60 3" --tail auto
    tools/render "crestel~" "aulora~ 0 hall" in.wav out.flac "1:frq 200" \\
        "1:gain-dB 6" "hall:Dry-Wet-Mix 0.5" "@2.5 hall:Mid-RT60 6" --bits 24

Messages. "frq 440" is sent before the first block; "@1.5 Mid-RT60 4" at 1.5 s, or
write one "SECONDS MESSAGE" a line in a file given to --script ('#' starts a comment).
A timed message takes effect at the start of the 64-sample block that contains its
time (with --block N above 64, at the start of the object's next N-sample block).
In a chain, "2:frq 440" goes to the second object, "hall:frq 440" to the object with
the instance name hall (or the class name, when it occurs once); a message without a
prefix goes to the one object that has that control ("active" and "bang" to all).
Every message is checked against the objects' controls before the render starts.

Channels. The input's channels feed the first object's audio inlets in order; one
channel feeds every inlet; any other difference in counts is an error unless --map
says where each inlet's signal comes from: "--map 2,1" swaps two channels, "--map
2:1,1" feeds the first outlet of object 1 to both inlets of object 2, "--map out:1,2"
writes only the first two outlets of the last object, and 0 leaves an inlet silent.
The same rules join each object to the next.

Output formats come from OUT's extension or --format: wav (default), aiff, flac, ogg,
w64, caf, au. Samples are 32-bit float where the format has floats (wav, aiff, w64,
caf, au), 24-bit in FLAC, Vorbis in Ogg; --bits 8|16|24|32 asks for integer PCM,
--bits float|double for 32- or 64-bit float. Integer formats clip at full scale.

The run streams: the file is decoded in blocks, piped into Pd, and the outputs are
piped back and encoded as they come, so any length runs in the same small memory and
every sample passes bit for bit. A render of more than 5 s of sound prints its
progress on standard error (-q silences it and the summary line). Errors end the run
with one line, a non-zero exit and no output file; the output is written to a
temporary file beside OUT and renamed when it is complete.
"""

import argparse
import array
import math
import mmap
import os
import re
import signal
import shlex
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEBIAN_PYTHON = "/usr/bin/python3"
sys.path.insert(0, os.path.join(ROOT, "tools"))
import hosts  # noqa: E402


def import_soundfile():
    """soundfile looks for libsndfile with ctypes.util.find_library, whose imports and
    run of ldconfig cost 7 to 8 ms, a fifth of this script's start. A stand-in that
    names libsndfile by its soname (the dynamic loader finds it) answers first; where
    that name does not load, soundfile's own search runs."""
    import types
    stand_in = types.ModuleType("ctypes.util")
    stand_in.find_library = lambda name: "libsndfile.so.1" if name == "sndfile" else None
    before = sys.modules.get("ctypes.util")
    sys.modules["ctypes.util"] = stand_in
    try:
        import soundfile
    except OSError:
        soundfile = None
    finally:
        if before is None:
            del sys.modules["ctypes.util"]
        else:
            sys.modules["ctypes.util"] = before
    if soundfile is None:
        sys.modules.pop("soundfile", None)
        import soundfile
    return soundfile


try:
    soundfile = import_soundfile()
except ImportError:
    # python3-soundfile belongs to Debian's Python, which may not be the first python3
    if os.path.exists(DEBIAN_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(
            DEBIAN_PYTHON) and not os.environ.get("TORVIK_RENDER_REEXEC"):
        os.environ["TORVIK_RENDER_REEXEC"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.join(ROOT, "tools", "render")]
                 + sys.argv[1:])
    sys.stderr.write("render: python3-soundfile is missing: run tools/setup.sh\n")
    sys.exit(1)

SLOT_FRAMES = 65536             # frames of one slot of a ring shared with Pd
SLOTS = 8                       # slots of each ring
BACKGROUND_REMOVAL = 64 << 20  # bytes of an old output that is removed in the background
BOOT_SECONDS = 120             # the longest wait for Pd's report of the chain
PROGRESS_SECONDS = 5.0          # renders of more sound than this show their progress
QUIET_DBFS = -100.0             # --tail auto: level below which an output counts as silent
AUTO_TAIL_CAP = 60.0            # --tail auto: longest tail, seconds (--tail-max)
KINDS = ("button", "checkbox", "vslider", "hslider", "nentry", "vbargraph", "hbargrap")

FORMATS = {  # extension -> (libsndfile format, default subtype)
    "wav": ("WAV", "FLOAT"), "wave": ("WAV", "FLOAT"), "aif": ("AIFF", "FLOAT"),
    "aiff": ("AIFF", "FLOAT"), "aifc": ("AIFF", "FLOAT"), "flac": ("FLAC", "PCM_24"),
    "ogg": ("OGG", "VORBIS"), "oga": ("OGG", "VORBIS"), "w64": ("W64", "FLOAT"),
    "caf": ("CAF", "FLOAT"), "au": ("AU", "FLOAT"), "snd": ("AU", "FLOAT"),
}
BITS = {"8": "PCM_S8", "16": "PCM_16", "24": "PCM_24", "32": "PCM_32", "float": "FLOAT",
        "double": "DOUBLE"}
SFC_SET_CLIPPING = 0x10C0


class RenderError(Exception):
    pass


class Interrupted(Exception):
    pass


# ---------------------------------------------------------------------------------
# Hosts

def host(arch, host_name, build):
    """The Pd binary, the library folders, the file name ending and the launcher (the
    words before the binary: qemu-user and its sysroot for an ARM host) of one host:
    (pd, objects, stream objects, ending, launcher). TORVIK_PD, TORVIK_LIB (the objects'
    folder; the stream objects are in pd-tool beside it), TORVIK_EXTENSION and
    TORVIK_LAUNCHER override them, as the tests do for each host."""
    if arch not in hosts.ARCHS:
        raise RenderError("unknown architecture %r" % arch)
    if host_name not in hosts.hosts_of(arch):
        raise RenderError("unknown host %r for %s (%s)"
                          % (host_name, arch, ", ".join(hosts.hosts_of(arch))))
    pd = os.environ.get("TORVIK_PD", hosts.binary(arch, host_name))
    lib = os.environ.get("TORVIK_LIB") or os.path.join(hosts.tree(arch, host_name, build), "pd")
    ending = os.environ.get("TORVIK_EXTENSION", hosts.extension(arch, host_name))
    if "TORVIK_LAUNCHER" in os.environ:
        launcher = shlex.split(os.environ["TORVIK_LAUNCHER"])
    else:
        launcher = hosts.launcher(arch, host_name)
    return pd, lib, os.path.join(os.path.dirname(lib), "pd-tool"), ending, launcher


class Host:
    def __init__(self, arch, host_name, build):
        self.arch = arch
        self.pd, self.lib, self.tool, self.ending, self.launcher = host(arch, host_name, build)
        if not os.path.isdir(self.lib) or not os.path.isdir(self.tool):
            raise RenderError("no %s build for %s in %s: run tools/build.sh first"
                              % (arch, host_name, os.path.dirname(self.lib)))
        if not os.access(self.pd, os.X_OK):
            raise RenderError("no Pd at %s: run tools/setup.sh first" % self.pd)

    def has(self, name):
        lib = name + self.ending
        return os.path.exists(os.path.join(self.lib, lib)) or os.path.exists(
            os.path.join(self.lib, name, lib))

    def objects(self):
        return sorted(f[:-len(self.ending)] for f in os.listdir(self.lib) if f.endswith(self.ending))

    def command(self, rate, patch):
        cmd = [self.pd, "-nogui", "-noaudio", "-batch", "-stderr", "-noprefs", "-nrt",
               "-r", str(rate), "-path", self.lib, "-path", self.tool, "-open", patch]
        return self.launcher + cmd


# ---------------------------------------------------------------------------------
# Patches

def escape(text):
    return text.replace("\\", "\\\\").replace(";", " \\; ").replace(",", " \\, ").replace(
        "$", "\\$")


class Patch:
    def __init__(self):
        self.lines, self.count = [], 0

    def add(self, text, kind="obj"):
        self.lines.append("#X %s 10 %d %s;" % (kind, 10 + 20 * self.count, text))
        self.count += 1
        return self.count - 1

    def msg(self, text):
        return self.add(text, "msg")

    def connect(self, a, outlet, b, inlet):
        self.lines.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text(self, sub=None):
        head = "#N canvas 0 0 600 400 10;\n"
        if sub is None:
            return head + "\n".join(self.lines) + "\n"
        return (head + "#N canvas 0 0 600 400 %s 0;\n" % sub + "\n".join(self.lines)
                + "\n#X restore 10 10 pd %s;\n" % sub)


def split_count(frames):
    """A frame count as two numbers that a float carries exactly: HIGH * 65536 + LOW."""
    return "%d %d" % (frames // 65536, frames % 65536)


class Info:
    """What the probe run found out about one object of the chain."""

    def __init__(self, position, text):
        self.position = position
        self.text = text
        self.name = text.split()[0]
        words = text.split()[1:]
        names = [w for w in words if not is_number(w)]
        self.instance = names[-1] if names else None
        self.inlets = self.outlets = None
        self.controls = []  # (kind, path, value, init, min, max, step)

    def label(self):
        return "%d:%s" % (self.position, self.name)


def is_number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def shared_folder():
    """Where the rings and the patches go: /dev/shm where there is one (a file system
    in memory, whose files cost nothing to make and remove), else the temporary folder."""
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    import tempfile
    return tempfile.gettempdir()


def new_file(folder, prefix, suffix="", mode=0o600):
    """A new file of its own in folder: (descriptor, path)."""
    while True:
        path = os.path.join(folder, prefix + os.urandom(4).hex() + suffix)
        try:
            return os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, mode), path
        except FileExistsError:
            continue


class Session:
    """One run of Pd. It starts with every object of the chain in a subpatch, reports
    their channel counts and controls and the host's sample size, and waits; finish()
    then hands it the render patch (the subpatch is cleared first), and close() ends a
    run that was not finished. The four stream pipes are open in Pd from the start."""

    def __init__(self, h, texts, rate, streams=True):
        self.h = h
        self.proc = None
        self.files = []     # our files in the shared folder, removed by close()
        self.pipes = {}     # name -> our end
        self.pd_fds = {}    # name -> Pd's end (its number in Pd)
        self.console = []   # Pd's console, line by line
        self.booted = None  # the number of lines up to Pd's wait, once it waits
        self.ready = threading.Event()
        self.waits = False  # Pd has said that it waits
        self.reader = None
        self.ctl = None
        self.folder = shared_folder()
        self.prefix = "torvik-render-%d-" % os.getpid()
        pd_ends = []
        try:
            ctl_r, self.ctl = os.pipe()
            pd_ends.append(ctl_r)
            if streams:
                # input slots to Pd and back, output slots from Pd and back
                for name, pd_reads in (("in_data", True), ("in_free", False),
                                       ("out_data", False), ("out_free", True)):
                    r, w = os.pipe()
                    self.pipes[name] = w if pd_reads else r
                    self.pd_fds[name] = r if pd_reads else w
                    pd_ends.append(self.pd_fds[name])
            boot = self.write_file("boot-", ".pd", self.boot_patch(texts, ctl_r))
            self.proc = subprocess.Popen(h.command(rate, boot), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         pass_fds=pd_ends)
            # Pd's console is read all along (a full pipe would stop Pd), from the start,
            # so that the thread is running before Pd has come up
            self.reader = threading.Thread(target=self.listen, daemon=True)
            self.reader.start()
        except BaseException:
            self.close()
            raise
        finally:
            for fd in pd_ends:
                os.close(fd)
        self.texts = texts

    @staticmethod
    def boot_patch(texts, ctl_fd):
        probe = Patch()
        for position, text in enumerate(texts, 1):
            box = probe.add(text)
            pr = probe.add("print p%d" % position)
            probe.connect(box, 0, pr, 0)
        asked = probe.add("r trender-probe")
        for k in range(len(texts)):
            probe.connect(asked, 0, 2 * k, 0)
        main = Patch()
        main.count = 1  # the subpatch is box 0
        lb = main.add("loadbang")
        order = main.add("t b b")
        ask = main.msg("\\; trender-probe bang")
        wait = main.msg("wait %d" % ctl_fd)
        ctl = main.add("trender_ctl")
        main.connect(lb, 0, order, 0)
        main.connect(order, 1, ask, 0)
        main.connect(order, 0, wait, 0)
        main.connect(wait, 0, ctl, 0)
        return ("#N canvas 0 0 600 400 10;\n#N canvas 0 0 600 400 probe 0;\n"
                + "\n".join(probe.lines) + "\n#X restore 10 10 pd probe;\n"
                + "\n".join(main.lines) + "\n")

    def write_file(self, kind, suffix, text):
        fd, path = new_file(self.folder, self.prefix + kind, suffix)
        self.files.append(path)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return path

    def listen(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.console.append(line)
            if self.booted is None and (line.startswith("trender_ctl: waiting") or (
                    "couldn't create" in line and len(self.console) > 1 and
                    self.console[-2].endswith("trender_ctl"))):
                # Pd waits; or it could not make the object that waits, and would run on
                self.waits = line.startswith("trender_ctl: waiting")
                self.booted = len(self.console)
                self.ready.set()
        self.ready.set()

    def render_console(self):
        """The console after Pd's wait."""
        return self.console[self.booted or 0:]

    def report(self):
        """Reads Pd's console up to its wait: [Info] and the sample size in bytes."""
        infos = [Info(i + 1, t) for i, t in enumerate(self.texts)]
        counts, sample_bytes = {}, None
        if not self.ready.wait(BOOT_SECONDS):
            raise RenderError("Pd did not report the chain in %d s (%s)" % (
                BOOT_SECONDS, "; ".join(self.console[-2:])))
        for line in self.console[:self.booted]:
            m = re.match(r"trender_ctl: waiting, (\d+)-byte samples", line)
            if m:
                sample_bytes = int(m.group(1))
                break
            m = re.match(r"\[torvik\] (\S+): (\d+) inputs, (\d+) outputs", line)
            if m:
                counts[m.group(1)] = (int(m.group(2)), int(m.group(3)))
            m = re.match(r"p(\d+): (\S+) (\S+) (.*)", line)
            if m and m.group(2) in KINDS:
                infos[int(m.group(1)) - 1].controls.append(
                    (m.group(2), m.group(3)) + tuple(float(v) for v in m.group(4).split()))
        if sample_bytes not in (4, 8):
            raise RenderError("the stream objects did not load in %s (%s)"
                              % (self.h.pd, "; ".join(self.console[:self.booted][-2:])))
        for info in infos:
            if info.name not in counts:
                if self.h.has(info.name):
                    raise RenderError("%s is not a signal object of this library" % info.name)
                raise RenderError("unknown object %s (objects in %s: %s)"
                                  % (info.name, self.h.lib, " ".join(self.h.objects())))
            info.inlets, info.outlets = counts[info.name]
        bad = [l for l in self.console[:self.booted] if "couldn't create" in l or
               l.startswith("error")]
        if bad:
            raise RenderError("%s" % bad[0])
        return infos, sample_bytes

    def finish(self, patch):
        """Clears the subpatch and opens the render patch in the waiting Pd."""
        text = "pd-probe clear;\npd open %s %s;\n" % (os.path.basename(patch),
                                                      os.path.dirname(patch))
        try:
            write_all(self.ctl, text.encode())
        except BrokenPipeError:
            pass  # Pd has ended: its console says why
        os.close(self.ctl)
        self.ctl = None

    def close(self):
        """Ends Pd if it still runs (before finish() an empty text quits it; a render is
        killed) and removes our files."""
        try:
            # Pd waits for the render patch: the end of the text quits it
            waiting = self.ctl is not None and self.waits
            if self.ctl is not None:
                os.close(self.ctl)
                self.ctl = None
            for fd in self.pipes.values():
                os.close(fd)
            self.pipes = {}
            if self.proc:
                try:
                    if waiting:
                        self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
                finally:
                    if self.proc.poll() is None:
                        self.proc.kill()
                        self.proc.wait()
                if self.reader:
                    self.reader.join()
                self.proc.stderr.close()
        finally:
            # also when an interruption comes in the middle of the above
            for path in self.files:
                try:
                    os.remove(path)
                except FileNotFoundError:
                    pass
            self.files = []


def probe(h, texts, rate):
    """Creates every object once in Pd and asks for its controls: [Info], sample bytes."""
    session = Session(h, texts, rate, streams=False)
    try:
        return session.report()
    finally:
        session.close()


# ---------------------------------------------------------------------------------
# Messages

def matches(selector, path):
    """The binding's rule: the full path, the path without its leading slash, or a
    tail that starts right after a slash."""
    if selector.startswith("/"):
        return selector == path
    if len(path) > len(selector) and path[-len(selector) - 1] == "/":
        return path.endswith(selector)
    return selector == path[1:]


class Message:
    def __init__(self, text, block=None, origin=None):
        self.text = text      # as given, for error lines
        self.block = block    # None: before the first block
        self.origin = origin or repr(text)
        self.targets = []     # [Info]
        self.body = ""        # the Pd message


def parse_time(word, origin):
    try:
        import fractions
        t = fractions.Fraction(word)
    except (ValueError, ZeroDivisionError):
        raise RenderError("%s: bad time %r" % (origin, word))
    if t < 0:
        raise RenderError("%s: negative time %s" % (origin, word))
    return t


def read_script(path, rate):
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise RenderError("%s: cannot read: %s" % (path, getattr(e, "strerror", None) or e))
    out = []
    for n, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        origin = "%s:%d" % (path, n)
        when, _, text = line.partition(" ")
        if not text.strip():
            raise RenderError("%s: a line is SECONDS MESSAGE, not %r" % (origin, line))
        out.append(Message(text.strip(), block_of(parse_time(when, origin), rate), origin))
    return out


def block_of(seconds, rate):
    return int(seconds * rate) // 64


def resolve(message, infos):
    """Finds the message's objects and checks it against their controls."""
    words = message.text.split()
    if not words:
        raise RenderError("%s: empty message" % message.origin)
    selector, args = words[0], words[1:]
    target = None
    if ":" in selector:
        target, selector = selector.split(":", 1)
        if not selector:
            raise RenderError("%s: no message after %s:" % (message.origin, target))
        if target.isdigit():
            chosen = [i for i in infos if i.position == int(target)]
        else:
            chosen = [i for i in infos if i.instance == target] or [
                i for i in infos if i.name == target]
        if not chosen:
            raise RenderError("%s: no object %s in the chain (%s)" % (
                message.origin, target, " ".join(i.label() for i in infos)))
        if len(chosen) > 1:
            raise RenderError("%s: %s names several objects (%s): give the position" % (
                message.origin, target, " ".join(i.label() for i in chosen)))
    else:
        chosen = infos
    numbers = all(is_number(a) for a in args)
    if selector in ("bang", "active"):
        if (selector == "bang" and args) or len(args) > 1 or not numbers:
            raise RenderError("%s: %s takes %s" % (
                message.origin, selector, "no argument" if selector == "bang" else "0 or 1"))
        message.targets = chosen
    else:
        having = [i for i in chosen if any(matches(selector, c[1]) for c in i.controls)]
        if not having:
            where = chosen[0] if len(chosen) == 1 else None
            if where:
                raise RenderError("%s has no control %r (its controls: %s)" % (
                    where.name, selector, " ".join(c[1] for c in where.controls)))
            raise RenderError("%s: no object of the chain has a control %r" % (
                message.origin, selector))
        if len(having) > 1:
            raise RenderError("%s: %s is a control of %s: put POSITION: before it" % (
                message.origin, selector, " and ".join(i.label() for i in having)))
        if len(args) > 1 or not numbers:
            raise RenderError("%s: a control takes one number (or none, to report it)"
                              % message.origin)
        message.targets = having
    message.body = " ".join([selector] + args)


# ---------------------------------------------------------------------------------
# Channels

def parse_maps(values):
    """--map [STAGE:]LIST -> {stage: [source channel, 1-based, 0 silent]}; stage is an
    object's position (1 = fed by the input) or 'out'."""
    maps = {}
    for v in values:
        stage, _, listing = v.rpartition(":")
        stage = stage or "1"
        if stage != "out" and not stage.isdigit():
            raise RenderError("--map %s: the stage is an object's position or out" % v)
        try:
            sources = [int(w) for w in listing.split(",")]
        except ValueError:
            raise RenderError("--map %s: a list of channel numbers, 1 for the first" % v)
        if any(s < 0 for s in sources):
            raise RenderError("--map %s: channel numbers start at 1 (0 is silence)" % v)
        maps[stage if stage == "out" else int(stage)] = sources
    return maps


def wiring(infos, file_channels, source_name, maps):
    """For each object, and for the output, the source channel of every inlet (1-based,
    0 for none): [[...] per object] + [output list]."""
    plan = []
    have, what = file_channels, source_name
    for info in infos:
        sources = maps.get(info.position)
        if sources is not None:
            if len(sources) != info.inlets:
                raise RenderError("--map %d: %s has %d audio inlets, the map gives %d" % (
                    info.position, info.name, info.inlets, len(sources)))
        elif have == info.inlets:
            sources = list(range(1, have + 1))
        elif have == 1:
            sources = [1] * info.inlets
        else:
            raise RenderError("%s has %d channels, %s takes %d: give --map %s" % (
                what, have, info.name, info.inlets,
                ("%d:LIST" % info.position) if info.position > 1 else "LIST"))
        if any(s > have for s in sources):
            raise RenderError("--map %d: %s has only %d channels" % (info.position, what, have))
        plan.append(sources)
        have, what = info.outlets, "%s (its outlets)" % info.name
    sources = maps.get("out", list(range(1, have + 1)))
    if any(s > have for s in sources) or not sources:
        raise RenderError("--map out: %s has %d audio outlets" % (infos[-1].name, have))
    plan.append(sources)
    for k in maps:
        if k != "out" and not 1 <= k <= len(infos):
            raise RenderError("--map %s: the chain has %d objects" % (k, len(infos)))
    return plan


# ---------------------------------------------------------------------------------
# Sound in and out

class Source:
    """The input: a sound file, or the built-in test sound."""

    def __init__(self, path, rate):
        self.path = path
        if path:
            try:
                info = soundfile.info(path)
            except (RuntimeError, OSError, soundfile.LibsndfileError) as e:
                raise RenderError("%s: cannot read: %s" % (path, short(e)))
            self.rate, self.channels, self.frames = info.samplerate, info.channels, info.frames
            if self.frames <= 0:
                raise RenderError("%s: no samples" % path)
            self.name = path
        else:
            self.rate = rate
            self.channels = 1
            self.frames = int(3.0 * rate)
            self.name = "the test sound"

    def open(self, dtype):
        """A reader: read_into(buffer) fills buffer with whole frames and returns how many."""
        if self.path:
            return FileReader(self.path, dtype)
        return BytesReader(test_sound(self.rate, self.frames, self.channels, dtype),
                           self.channels * (4 if dtype == "float32" else 8))


class FileReader:
    def __init__(self, path, dtype):
        self.file = soundfile.SoundFile(path)
        self.dtype = dtype

    def read_into(self, buffer):
        return self.file.buffer_read_into(buffer, dtype=self.dtype)

    def close(self):
        self.file.close()


class BytesReader:
    def __init__(self, data, frame):
        self.data, self.frame, self.pos = data, frame, 0

    def read_into(self, buffer):
        n = min(len(buffer), len(self.data) - self.pos)
        buffer[:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n // self.frame

    def close(self):
        pass


def test_sound(rate, n, channels, dtype):
    """An impulse, a logarithmic sine sweep from 40 Hz to 16 kHz and a noise burst;
    the second channel plays it backwards."""
    x = [0.0] * n
    x[0] = 1.0
    start, length = int(0.25 * rate), int(1.5 * rate)
    f0, f1 = 40.0, min(16000.0, 0.45 * rate)
    k = math.log(f1 / f0)
    for i in range(length):
        x[start + i] = 0.5 * math.sin(2 * math.pi * f0 * length / rate / k
                                      * (math.exp(k * i / length) - 1))
    import random
    rng = random.Random(1)
    burst = int(2.0 * rate)
    for i in range(burst, min(n, burst + int(0.25 * rate))):
        x[i] = rng.uniform(-0.5, 0.5)
    rows = [x, x[::-1]][:channels]
    out = array.array("f" if dtype == "float32" else "d", [0.0]) * (n * channels)
    for c, row in enumerate(rows):
        out[c::channels] = array.array(out.typecode, row)
    return out.tobytes()


def short(e):
    text = str(e).strip().splitlines()[-1] if str(e).strip() else e.__class__.__name__
    return text


def output_format(path, fmt, bits):
    ext = (fmt or os.path.splitext(path)[1][1:]).lower()
    if ext not in FORMATS:
        raise RenderError("%s: unknown output format %r (--format %s)" % (
            path, ext, "|".join(sorted(set(FORMATS)))))
    major, subtype = FORMATS[ext]
    if bits:
        subtype = BITS[bits]
        if major == "WAV" and subtype == "PCM_S8":
            subtype = "PCM_U8"
    if not soundfile.check_format(major, subtype):
        raise RenderError("%s: %s cannot hold --bits %s" % (path, major, bits))
    return major, subtype


# ---------------------------------------------------------------------------------
# The render

def write_all(fd, data):
    view = memoryview(data).cast("B")
    while view:
        n = os.write(fd, view)
        view = view[n:]


class Run:
    """One render: Pd takes the input from one ring and gives its outputs to another;
    the main thread fills the first from the input file, a process of its own drains
    the second into the output file."""

    def __init__(self, h, infos, plan, source, frames, auto, rate, block, before, timed,
                 out_path, major, subtype, sample_bytes, quiet):
        self.h, self.infos, self.plan, self.source = h, infos, plan, source
        self.frames, self.auto, self.rate, self.block = frames, auto, rate, block
        self.before, self.timed = before, timed
        self.out_path, self.major, self.subtype = out_path, major, subtype
        self.dtype = "float32" if sample_bytes == 4 else "float64"
        self.sample_bytes = sample_bytes
        self.quiet = quiet
        self.done_frames = 0
        self.drained = False
        self.errors = []

    def patch(self, in_open, out_open):
        sub = Patch()
        sub.add("block~ %d" % self.block)
        reader = sub.add("trender_in~ %d" % self.source.channels)
        boxes = [sub.add(i.text) for i in self.infos]
        out_sources = self.plan[-1]
        writer = sub.add("trender_out~ %d" % len(out_sources))
        previous = reader
        for box, sources, k in zip(boxes, self.plan, range(len(boxes))):
            base = 0 if previous == reader else 1   # the objects' outlet 0 is for messages
            for inlet, s in enumerate(sources):
                if s:
                    sub.connect(previous, base + s - 1, box, inlet + 1)
            previous = box
        for inlet, s in enumerate(out_sources):
            if s:
                sub.connect(previous, s, writer, inlet)
        lb = sub.add("loadbang")
        order = sub.add("t b b b")
        sub.connect(lb, 0, order, 0)
        if self.auto:
            start, hold, limit, level = self.auto
            end = "auto %s %d %s %.9g" % (split_count(start), hold, split_count(limit), level)
        else:
            end = "length %s" % split_count(self.frames)
        opener = sub.msg("open %s \\, %s" % (out_open, end))
        sub.connect(order, 2, opener, 0)
        sub.connect(opener, 0, writer, 0)
        o = sub.msg("open %s" % in_open)
        sub.connect(order, 2, o, 0)
        sub.connect(o, 0, reader, 0)
        for m in self.before:
            for info in m.targets:
                box = sub.msg(escape(m.body))
                sub.connect(order, 2, box, 0)
                sub.connect(box, 0, boxes[info.position - 1], 0)
        dsp = sub.msg("\\; pd dsp 1")
        sub.connect(order, 1, dsp, 0)
        # a message for block k fires at 64 k + 0.5 samples, inside the tick before
        # block k at any rate; two delays keep every count exact in Pd's floats
        for m in self.timed:
            at = 64 * m.block
            coarse = sub.add("delay %d 65536 samp" % (at // 65536))
            fine = sub.add("delay %s 1 samp" % ((at % 65536) + 0.5))
            sub.connect(order, 0, coarse, 0)
            sub.connect(coarse, 0, fine, 0)
            for info in m.targets:
                box = sub.msg(escape(m.body))
                sub.connect(fine, 0, box, 0)
                sub.connect(box, 0, boxes[info.position - 1], 0)
        return sub.text("run")

    def feed(self, ring, data_fd, free_fd, begin=None, tick=None):
        """Fills the input ring slot by slot, in the main thread; the end closes the
        data pipe. begin(), when given, is called once the first slot is full (so that
        Pd finds it waiting), tick() after every slot."""
        background()
        frame = self.sample_bytes * self.source.channels
        slot_bytes = frame * SLOT_FRAMES
        view = memoryview(ring)
        reader = None
        try:
            reader = self.source.open(self.dtype)
            left, k = self.source.frames, 0
            while left > 0:
                if k >= SLOTS and read_token(free_fd) is None:
                    break  # Pd has ended; its own report says why
                start = (k % SLOTS) * slot_bytes
                n = min(SLOT_FRAMES, left)
                got = reader.read_into(view[start:start + n * frame])
                if got <= 0:
                    raise RenderError("%s: ends after %d of %d frames" % (
                        self.source.name, self.source.frames - left, self.source.frames))
                write_all(data_fd, (got * frame).to_bytes(4, sys.byteorder))
                left -= got
                k += 1
                if begin:
                    begin, first = None, begin
                    first()
                if tick:
                    tick()
        except BrokenPipeError:
            pass
        except (RenderError, RuntimeError, OSError, soundfile.LibsndfileError) as e:
            self.errors.append(e if isinstance(e, RenderError) else RenderError(
                "%s: %s" % (self.source.name, short(e))))
        finally:
            if reader:
                reader.close()
            view.release()
            os.close(data_fd)
            os.close(free_fd)

    def drain(self, ring, data_fd, free_fd, out):
        """Writes each slot of the output ring that Pd hands over, and hands it back."""
        channels = len(self.plan[-1])
        frame = self.sample_bytes * channels
        slot_bytes = frame * SLOT_FRAMES
        slot = 0
        view = memoryview(ring)
        try:
            while True:
                token = read_token(data_fd)
                if not token:
                    break
                if token > slot_bytes or token % frame:
                    raise RenderError("a slot of %d bytes came back" % token)
                start = slot * slot_bytes
                out.buffer_write(view[start:start + token], dtype=self.dtype)
                self.done_frames += token // frame
                self.counter[:8] = self.done_frames.to_bytes(8, sys.byteorder)
                try:
                    write_all(free_fd, slot.to_bytes(4, sys.byteorder))
                except BrokenPipeError:
                    pass  # Pd has sent its last slots and ended: read them all the same
                slot = (slot + 1) % SLOTS
        except BrokenPipeError:
            pass
        except (RenderError, RuntimeError, OSError, soundfile.LibsndfileError) as e:
            self.errors.append(e if isinstance(e, RenderError) else RenderError(
                "%s: %s" % (self.out_path, short(e))))
        finally:
            view.release()
            os.close(data_fd)
            os.close(free_fd)

    def open_output(self, fd):
        """The output on the descriptor of a new, empty file. (libsndfile's own opening
        by name would truncate it, and on ext4 the first close of a file truncated to
        nothing waits for its blocks to be allocated: 20 to 25 ms for 10 minutes of
        stereo.)"""
        try:
            out = soundfile.SoundFile(fd, "w", samplerate=self.rate,
                                      channels=len(self.plan[-1]), format=self.major,
                                      subtype=self.subtype)
        except (RuntimeError, soundfile.LibsndfileError) as e:
            raise RenderError("%s: cannot write: %s" % (self.out_path, short(e)))
        if not self.subtype.startswith(("FLOAT", "DOUBLE", "VORBIS")):
            # integer formats clip at full scale instead of wrapping around
            soundfile._snd.sf_command(out._file, SFC_SET_CLIPPING, soundfile._ffi.NULL, 1)
        return out

    def drain_process(self, ring, data_fd, free_fd, out, status_fd, others):
        """The drainer's own process: drains into out (opened before the fork), counts
        the frames written in self.counter (a page shared with the script) as it goes,
        closes the file and reports on status_fd at the end ("E message" on an error,
        then "D frames")."""
        code = 1
        try:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            background()
            for fd in others:
                os.close(fd)
            self.drain(ring, data_fd, free_fd, out)
            if not self.errors:
                try:
                    close_output(out)
                except (RuntimeError, soundfile.LibsndfileError) as e:
                    self.errors.append(RenderError("%s: %s" % (self.out_path, short(e))))
            if self.errors:
                os.write(status_fd, ("E %s\n" % self.errors[0]).encode())
            os.write(status_fd, b"D %d\n" % self.done_frames)
            code = 0
        finally:
            os._exit(code)

    def hear(self, fd):
        """The drainer's last report."""
        with os.fdopen(fd, "rb") as f:
            for line in f:
                kind, _, rest = line.decode("utf-8", "replace").rstrip("\n").partition(" ")
                if kind == "D":
                    self.done_frames = int(rest)
                    self.drained = True
                elif kind == "E":
                    self.errors.append(RenderError(rest))

    def progress(self, started, final=False):
        now = time.monotonic()
        if not final:
            self.done_frames = int.from_bytes(self.counter[:8], sys.byteorder)
        pos = self.done_frames / self.rate
        total = (self.frames if not self.auto else self.auto[2]) / self.rate
        speed = pos / max(now - started, 1e-9)
        line = "render: %.1f s of %s%.1f s, %.0fx real time" % (
            pos, "at most " if self.auto else "", total, speed)
        end = "\n" if final or not sys.stderr.isatty() else "\r"
        sys.stderr.write(("\r" if sys.stderr.isatty() else "") + line + ("\033[K" if
                         sys.stderr.isatty() else "") + end)
        sys.stderr.flush()

    def go(self, session):
        """Renders in the Pd of session, which has reported the chain and waits."""
        directory = os.path.dirname(os.path.abspath(self.out_path))
        try:
            fd, temp = new_file(directory, "." + os.path.basename(self.out_path) + ".",
                                ".part", 0o666)
        except OSError as e:
            raise RenderError("%s: cannot write: %s" % (self.out_path, e.strerror))
        proc, drainer = session.proc, None
        rings = []
        pipes = session.pipes
        out = status_r = None
        try:
            # opened here, to report a failure at once; the drainer process writes it
            out = self.open_output(fd)
            in_frame = self.sample_bytes * self.source.channels
            out_frame = self.sample_bytes * len(self.plan[-1])
            in_ring, in_ring_path = shared_ring(session, "in", SLOTS * SLOT_FRAMES * in_frame)
            out_ring, out_ring_path = shared_ring(session, "out", SLOTS * SLOT_FRAMES * out_frame)
            rings.extend([in_ring, out_ring])
            # the output is encoded in a process of its own, so that it does not share
            # Python's lock with the feeding; it starts before Pd has the render patch,
            # to be ready when the first slots come
            status_r, status_w = os.pipe()
            self.counter = mmap.mmap(-1, mmap.PAGESIZE)  # shared with the drainer
            drainer = os.fork()
            if drainer == 0:
                self.drain_process(out_ring, pipes["out_data"], pipes["out_free"], out,
                                   status_w, (pipes["in_data"], pipes["in_free"], status_r,
                                              session.ctl))
            # the drainer alone writes and closes the output: this process forgets it
            out._file = None
            out = None
            os.close(fd)
            fd = None
            os.close(status_w)
            # from here on the feeding and the drainer own the stream pipes
            ends = session.pipes
            session.pipes = {}
            os.close(ends["out_data"])
            os.close(ends["out_free"])
            # Pd's ends of the pipes keep their numbers in Pd
            patch = session.write_file("run-", ".pd", self.patch(
                "%s %d %d %d %d" % (in_ring_path, SLOTS, SLOT_FRAMES * in_frame,
                                    session.pd_fds["in_data"], session.pd_fds["in_free"]),
                "%s %d %d %d %d" % (out_ring_path, SLOTS, SLOT_FRAMES * out_frame,
                                    session.pd_fds["out_data"], session.pd_fds["out_free"])))
            show = not self.quiet and self.frames / self.rate > PROGRESS_SECONDS
            started = time.monotonic()
            shown = [started]

            def tick():
                now = time.monotonic()
                if now - shown[0] >= 0.5:
                    shown[0] = now
                    self.progress(started)
            self.feed(in_ring, ends["in_data"], ends["in_free"],
                      begin=lambda: session.finish(patch), tick=tick if show else None)
            if self.errors:
                raise self.errors[0]  # the input failed: Pd ends (closing the session)
            if show:
                while True:
                    try:
                        proc.wait(timeout=max(0.01, 0.5 - (time.monotonic() - shown[0])))
                        break
                    except subprocess.TimeoutExpired:
                        tick()
            else:
                proc.wait()
            session.reader.join()
            os.waitpid(drainer, 0)
            drainer = None
            status_r, last = None, status_r
            self.hear(last)
            if show:
                self.progress(started, final=True)
            self.check(proc.returncode, session.render_console())
            try:
                put_in_place(temp, self.out_path)
            except OSError as e:
                raise RenderError("%s: cannot write: %s" % (self.out_path, e.strerror))
            temp = None
        finally:
            if status_r is not None:
                os.close(status_r)
            if out is not None:
                out._file = None  # not closed: the file goes
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if drainer:
                os.kill(drainer, signal.SIGKILL)
                os.waitpid(drainer, 0)
            if temp and os.path.exists(temp):
                os.remove(temp)
            for ring in rings:
                try:
                    ring.close()
                except BufferError:
                    pass

    def check(self, returncode, console):
        if self.errors:
            raise self.errors[0]
        if not self.drained:
            raise RenderError("the output was not written completely")
        bad = [l for l in console if l.startswith("error") or "couldn't create" in l]
        if bad:
            raise RenderError(bad[0])
        if returncode != 0:
            raise RenderError("Pd ended with status %d (%s)" % (
                returncode, "; ".join(console[-2:])))
        report = [l for l in console if l.startswith("trender_out~: ") and "frames" in l]
        if not report:
            raise RenderError("the render ended early (%s)" % "; ".join(console[-2:]))
        words = report[-1].split()
        counted, self.peak = int(words[1]), float(words[-1])
        if counted != self.done_frames or (not self.auto and counted != self.frames):
            raise RenderError("%d frames came back, %d expected" % (self.done_frames, counted))


def put_in_place(temp, path):
    """Renames the finished temp to path. An earlier file at path is first renamed
    aside, then removed: on ext4 a rename over an existing file waits until the new
    file's blocks are allocated (40 to 50 ms for ten minutes of stereo, more on a busy
    disk). Freeing a large old file's blocks takes 20 to 30 ms more, so above
    BACKGROUND_REMOVAL bytes a process of its own removes it."""
    import stat
    try:
        old = os.lstat(path)
    except FileNotFoundError:
        old = None
    if old is None or not stat.S_ISREG(old.st_mode):
        os.replace(temp, path)
        return
    folder, name = os.path.split(os.path.abspath(path))
    while True:
        aside = os.path.join(folder, "." + name + "." + os.urandom(4).hex() + ".old")
        if not os.path.lexists(aside):
            break
    os.rename(path, aside)
    try:
        os.rename(temp, path)
    except BaseException:
        os.rename(aside, path)
        raise
    if old.st_size <= BACKGROUND_REMOVAL:
        os.remove(aside)
    elif os.fork() == 0:
        # nothing inherited holds up a reader of our output
        try:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.remove(aside)
        finally:
            os._exit(0)


def close_output(out):
    """sf_close alone: SoundFile.close() would first sync the file to the disk, which on
    a long render costs as much as a tenth of Pd's time."""
    handle, out._file = out._file, None
    if soundfile._snd.sf_close(handle) != 0:
        raise RuntimeError("closing failed")


def background():
    """The calling thread's wake-ups no longer preempt Pd on its processor (the policy
    of batch jobs): the feeding thread and the drainer wake up at every slot that Pd
    hands over, and each preemption costs Pd a switch and its warm caches."""
    try:
        os.sched_setscheduler(0, os.SCHED_BATCH, os.sched_param(0))
    except (AttributeError, OSError):
        pass


def shared_ring(session, name, size):
    """A file of `size` bytes in the session's shared folder, mapped into memory."""
    fd, path = new_file(session.folder, session.prefix + name + "-")
    session.files.append(path)
    try:
        os.ftruncate(fd, size)
        ring = mmap.mmap(fd, size)
    finally:
        os.close(fd)
    return ring, path


def read_token(fd):
    data = b""
    while len(data) < 4:
        more = os.read(fd, 4 - len(data))
        if not more:
            return None
        data += more
    return int.from_bytes(data, sys.byteorder)


# ---------------------------------------------------------------------------------
# Command line

def is_sound_file(word):
    """A file name: one word with a dot or a slash in it (no message has either)."""
    return bool(word) and not any(ch.isspace() for ch in word) and not word.startswith("@") and (
        "." in word or "/" in word)


class Formatter(argparse.RawDescriptionHelpFormatter):
    """argparse's, given the terminal's width: argparse would import shutil (2.5 ms) only
    to ask for it, at every option that it checks."""

    def __init__(self, prog):
        try:
            width = int(os.environ["COLUMNS"])
        except (KeyError, ValueError):
            try:
                width = os.get_terminal_size(sys.stdout.fileno()).columns
            except (OSError, ValueError, AttributeError):
                width = 80
        super().__init__(prog, width=max(width, 40) - 2)


def parse(argv):
    p = argparse.ArgumentParser(prog="tools/render", description=__doc__.split("\n\n")[0],
                                epilog="\n\n".join(__doc__.split("\n\n")[2:]),
                                formatter_class=Formatter,
                                usage="tools/render OBJECT [OBJECT ...] [IN] [OUT] [MESSAGE ...] "
                                      "[options]")
    p.add_argument("items", nargs="*", help=argparse.SUPPRESS)
    p.add_argument("-o", "--output", help="output file when OUT is not given (out.wav)")
    p.add_argument("--script", help="timed messages, one 'SECONDS MESSAGE' a line")
    p.add_argument("--tail", default="0",
                   help="SECONDS of silence after the input, or auto: until every output "
                        "stayed below -100 dBFS for a second (at most --tail-max)")
    p.add_argument("--tail-max", type=float, default=AUTO_TAIL_CAP,
                   help="longest tail of --tail auto, seconds (default %(default)g)")
    p.add_argument("--map", action="append", default=[], metavar="[STAGE:]LIST",
                   help="which channel feeds each inlet, for example 2,1 or 2:1,1 or out:1")
    p.add_argument("--format", help="output format: %s" % " ".join(sorted(set(FORMATS))))
    p.add_argument("--bits", choices=sorted(BITS), help="output sample format")
    p.add_argument("--rate", type=int, default=48000, help="rate of the built-in test sound")
    p.add_argument("--block", type=int, default=64, help="the objects' block size")
    p.add_argument("--arch", default="amd64",
                   help="amd64, i386, arm64 or armhf: the build and its Pd (ARM under qemu-user)")
    p.add_argument("--host", default="pd-0.53",
                   help="pd-0.53 (Debian 12's Pd), pd-0.55 (Debian 13's) or pd64-0.55 (its "
                   "double-precision Pd64, with the double-precision build)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help=argparse.SUPPRESS)
    p.add_argument("--slot-frames", type=int, default=SLOT_FRAMES, help=argparse.SUPPRESS)
    p.add_argument("--list", action="store_true",
                   help="list every object with its inlets, outlets and controls")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress, no summary")
    return p.parse_intermixed_args(argv)


def split_items(h, items):
    objects, files, messages = [], [], []
    for item in items:
        first = item.split()[0] if item.split() else ""
        if is_sound_file(item):
            files.append(item)
        elif not files and not messages and (first.endswith("~") or h.has(first)):
            objects.append(item)
        else:
            if first.endswith("~") and not h.has(first):
                raise RenderError("unknown object %s, or an object after the files or the "
                                  "messages (objects come first)" % first)
            messages.append(item)
    if not objects:
        raise RenderError("no object given (objects in %s: %s)" % (h.lib, " ".join(h.objects())))
    if len(files) > 2:
        raise RenderError("more than two sound files: %s" % " ".join(files))
    return objects, files, messages


def list_objects(h):
    names = h.objects()
    signal_names = []
    for name in names:
        try:
            probe(h, [name], 48000)
            signal_names.append(name)
        except RenderError:
            print("%s: a control object (no audio), not for tools/render" % name)
    infos, _ = probe(h, signal_names, 48000)
    for info in infos:
        print("%s: %d audio inlets, %d audio outlets" % (info.name, info.inlets, info.outlets))
        for kind, path, value, init, lo, hi, step in info.controls:
            print("    %-40s %-9s %g ... %g (step %g), default %g" % (path, kind, lo, hi, step,
                                                                      init))


def main(argv):
    global SLOT_FRAMES
    args = parse(argv)
    if args.slot_frames < 1:
        raise RenderError("--slot-frames: at least 1")
    SLOT_FRAMES = args.slot_frames
    h = Host(args.arch, args.host, args.build)
    if args.list:
        list_objects(h)
        return
    objects, files, texts = split_items(h, args.items)
    out_path = files[1] if len(files) > 1 else (args.output or "out.wav")
    major, subtype = output_format(out_path, args.format, args.bits)
    if args.block < 1 or args.block & (args.block - 1):
        raise RenderError("--block %d: a power of two" % args.block)
    # the input's rate is the host's rate; the test sound takes the first object's
    # channel count (one or two)
    source = Source(files[0] if files else None, args.rate)
    rate = source.rate
    messages = []
    for t in texts:
        if t.startswith("@"):
            when, _, body = t[1:].partition(" ")
            messages.append(Message(body.strip(), block_of(parse_time(when, repr(t)), rate), repr(t)))
        else:
            messages.append(Message(t))
    if args.script:
        messages += read_script(args.script, rate)
    if args.tail == "auto":
        if not args.tail_max >= 0:
            raise RenderError("--tail-max %s: a number of seconds" % args.tail_max)
        auto = (source.frames, rate, source.frames + int(round(args.tail_max * rate)),
                10.0 ** (QUIET_DBFS / 20.0))
        frames = auto[2]
    else:
        try:
            tail = float(args.tail)
        except ValueError:
            raise RenderError("--tail %s: SECONDS or auto" % args.tail)
        if not tail >= 0 or math.isinf(tail):
            raise RenderError("--tail %s: SECONDS or auto" % args.tail)
        auto = None
        frames = source.frames + int(round(tail * rate))
    maps = parse_maps(args.map)

    # one run of Pd: it reports the chain, and renders once everything is checked
    session = Session(h, objects, rate)
    try:
        infos, sample_bytes = session.report()
        if not files:
            source.channels = max(1, min(2, infos[0].inlets))
        plan = wiring(infos, source.channels, source.name, maps)
        for m in messages:
            resolve(m, infos)
        last = max((m.block for m in messages if m.block is not None), default=0)
        if 64 * last >= frames:
            sys.stderr.write("render: a message at block %d comes after the end (%d frames)\n"
                             % (last, frames))
        run = Run(h, infos, plan, source, frames, auto, rate, args.block,
                  [m for m in messages if m.block is None],
                  sorted((m for m in messages if m.block is not None), key=lambda m: m.block),
                  out_path, major, subtype, sample_bytes, args.quiet)
        run.go(session)
    finally:
        session.close()
    if not args.quiet:
        print("render: %s -> %s: %d channels, %d frames at %d Hz, peak %.6g"
              % (" | ".join(objects), out_path, len(plan[-1]), run.done_frames, rate, run.peak))


def interrupted(signum, frame):
    raise Interrupted()


def run(argv):
    """The exit status of the command."""
    try:
        main(argv)
        return 0
    except RenderError as e:
        sys.stderr.write("render: %s\n" % e)
        return 1
    except (KeyboardInterrupt, Interrupted):
        sys.stderr.write("render: interrupted, no output written\n")
        return 130
    except SystemExit as e:  # argparse: --help, or a bad option
        return e.code if isinstance(e.code, int) else (0 if e.code is None else 2)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    code = run(sys.argv[1:])
    # everything is done and closed: the interpreter's teardown (freeing every module,
    # 5 to 10 ms) is skipped
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except OSError:
        code = code or 1
    os._exit(code)
