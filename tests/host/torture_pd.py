#!/usr/bin/env python3
"""Torture run inside the real Pd: every signal object of the build, at every sample
rate (as creation argument and as the host's rate) and every block size (through
[block~] in a subpatch), fed with noise and sent fuzzed messages while it runs.

    tests/host/torture_pd.py [--long [--rounds R]] [--valgrind] [--seed S] [--jobs J]
                             [--messages PER_RENDER] [--objects NAME ...]

The environment is the one ctest sets for host tests (TORVIK_PD, TORVIK_LIB,
TORVIK_ARCH, ...). Without --long each object gets a few of the rate and block
configurations, so that all of them are covered across the objects; --long runs every
configuration for every object. --valgrind runs Pd under valgrind's memcheck and fails
on any error it reports from our libraries.

The control object "directivity" gets floats of every kind into its inlets, bangs and
messages it has no method for; each bang must answer with two finite numbers, and the
console may show only the creation line and Pd's "no method" lines.

Checked for every render of a signal object: Pd exits normally, every output sample was written, the
console shows nothing but the channel line and the expected "bad control argument"
lines, and, where every value sent lies inside its control's declared range (and
outside the settings where the object's definition makes the output grow without
bound), every output sample is finite.
"""

import argparse
import concurrent.futures
import math
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from pdharness import Pd, f32  # noqa: E402

RATES = [1, 22050, 44100, 48000, 96000, 192000, 384000]
BLOCKS = [1, 64, 1024, 8192]
CONFIGS = [(rate, block, as_argument) for as_argument in (True, False) for rate in RATES
           for block in BLOCKS]
HOSTILE = ["1e+30", "-1e+30", "1e39", "-1e39", "3.4e38", "1e-40", "-0", "2147483648", "-2147483904",
           "65536", "1e10", "0", "1", "-1", "0.5", "foo", "-", "/"]


def objects_of(lib, extension):
    names = sorted(f[:-len(extension)] for f in os.listdir(lib) if f.endswith(extension))
    return [n for n in names if n.endswith("~") or n == "directivity"]


class Control:
    def __init__(self, line):
        words = line.split()
        self.kind, self.path = words[0], words[1]
        self.init, self.min, self.max, self.step = (float(w) for w in words[3:7])

    def inside(self, rng):
        """The ends, the start value, values on the step grid, crowded towards either
        end, or anywhere in between."""
        lo, hi = min(self.min, self.max), max(self.min, self.max)
        pick = rng.randrange(10)
        if pick == 0:
            return lo
        if pick == 1:
            return hi
        if pick == 2:
            return self.init
        if pick == 3 and self.step > 0:
            return f32(min(hi, lo + self.step * round(rng.random() * (hi - lo) / self.step)))
        if pick == 4:
            return f32(lo + (hi - lo) * rng.random() ** 4)
        if pick == 5:
            return f32(hi - (hi - lo) * rng.random() ** 4)
        return f32(lo + (hi - lo) * rng.random())

    def beyond(self, rng):
        span = self.max - self.min
        return rng.choice([self.min - (self.step or 1), self.max + (self.step or 1), self.max * 2,
                           -self.max, self.min - 10 * span, self.max + 1000 * span])


def controls_of(pd, name):
    r = pd.render(name, frames=64, messages=[(0, "bang")])
    return [Control(text) for _, text in r.control if len(text.split()) == 7]


def grows(name, values, rate):
    """Settings inside the declared ranges for which the object's definition makes the
    output grow without bound (the same cases as the host-free torture driver)."""
    def value(tail, start=None):
        """The control's value, or `start` (its value at creation) if it is not there."""
        for path, v in values.items():
            if path.endswith("/" + tail):
                return v
        return start

    if name == "grotta~":
        return f32(value("fb-scaling", 1.0) * 0.802) > 1.0
    if name in ("coil1~", "coil2~"):
        for selector in ("brightness2", "br2", "br3"):
            v = value(selector)
            if v is not None and v < 1.0:
                return True
        d1, d2 = value("coil1/delay1"), value("coil1/delay2")
        return d1 is not None and d2 is not None and d2 > d1
    if name in ("Sieve~", "crestel~"):
        return pole_radius(name, value("frq", 0.0), value("Q", 1.4), value("gain-dB", 0.0), rate) > 1.0
    return False


def pole_radius(name, frq, q, gain, rate):
    """The larger pole radius of Sieve~'s or crestel~'s recursion, from coefficients
    rounded as the filters round them (extended precision approximated by doubles)."""
    if name == "Sieve~":
        w = f32(max(frq, 0.0) * f32(6.2831855 / min(max(rate, 1), 192000)))
        s, c = f32(math.sin(w)), f32(math.cos(w))
        alpha = f32(f32(s / max(q, 0.001)) * 0.5)
        g = f32(1.0 / f32(alpha + 1.0))
        p1, p2 = f32(c + c) * g, f32(alpha - 1.0) * g
    else:
        w = f32(max(frq, 0.0) * f32(6.2831855 / rate))
        a = f32(10.0 ** f32(0.025 * gain))
        alpha_over_a = 0.5 * (math.sin(w) / (a * max(q, 0.001)))
        g = 1.0 / (alpha_over_a + 1.0)
        p1, p2 = f32(math.cos(w) * 2.0) * g, f32(alpha_over_a - 1.0) * g
    disc = p1 * p1 + 4.0 * p2
    if disc >= 0:
        return max(abs((p1 + math.sqrt(disc)) / 2), abs((p1 - math.sqrt(disc)) / 2))
    return math.sqrt(-p2)


def fuzz_messages(rng, name, controls, blocks, clean, count):
    """(host block, message text) pairs in the order Pd delivers them, and the control
    values in force at each block that received a message. A clean run sets each control
    at most once per block, so that the values in force are the same whatever order Pd
    delivers the messages of one block in."""
    values = {c.path: c.init for c in controls}
    track = [dict(values)]
    planned = sorted(rng.randrange(blocks) for _ in range(count))
    out = []
    set_in_block, block_now = set(), None
    for k in planned:
        if k != block_now:
            if block_now is not None:
                track.append(dict(values))
            set_in_block, block_now = set(), k
        form = rng.randrange(20)
        c = rng.choice(controls) if controls else None
        if c and form < 10:
            tails = [c.path[i + 1:] for i, ch in enumerate(c.path) if ch == "/"]
            if clean:
                if c.path in set_in_block:
                    continue
                set_in_block.add(c.path)
                v = c.inside(rng)
                values[c.path] = v
                out.append((k, "%s %r" % (c.path, v)))
            else:
                arg = rng.choice(["", " foo", " 1 2", " %r" % c.inside(rng), " %r" % c.beyond(rng),
                                  " " + rng.choice(HOSTILE)])
                out.append((k, rng.choice(tails + [c.path]) + arg))
        elif form < 14:
            out.append((k, rng.choice(["active", "active 0", "active 1", "active -1", "active 0.7",
                                       "active 2", "active foo", "active 1 2", "active 1e+30"])))
        elif form < 15:
            out.append((k, "bang"))
        elif clean:
            out.append((k, rng.choice(["nosuch", "frq foo", "set", "0.5", "list", "Active 1"])))
        else:
            word = "".join(rng.choice("abcfqrsxyzQ019-_/.~#+") for _ in range(rng.randrange(1, 12)))
            args = " ".join(rng.choice(HOSTILE) for _ in range(rng.randrange(4)))
            out.append((k, (word + " " + args).strip()))
    track.append(dict(values))
    return out, track


def check_console(name, console):
    bad = []
    for line in console:
        if line.startswith("[torvik] %s:" % name) and "inputs" in line:
            continue
        if line.startswith("error: [torvik] %s" % name) and ": bad control argument: " in line:
            continue
        bad.append(line)
    return bad


def render_one(pd, name, controls, config, rng, clean, messages_per_run, valgrind):
    rate, block, as_argument = config
    host_rate = rng.choice(RATES) if as_argument else rate
    text = "%s %d" % (name, rate) if as_argument else name
    processor_rate = rate
    frames = max(4 * block, 2048)
    blocks = -(-frames // 64)
    k_in, k_out = pd.channels(name)
    inputs = [[f32(rng.uniform(-1.0, 1.0)) for _ in range(frames)] for _ in range(k_in)]
    msgs, track = fuzz_messages(rng, name, controls, blocks, clean, messages_per_run)
    r = pd.render(text, inputs=inputs, frames=frames, rate=host_rate, block=block, messages=msgs,
                  timeout=3600 if valgrind else 300)
    problems = []
    if r.returncode != 0:
        problems.append("Pd exited with %d" % r.returncode)
    if len(r.outputs) != k_out or any(len(o) != frames for o in r.outputs):
        problems.append("outputs missing or short: %s" % [len(o) for o in r.outputs])
    problems += ["console: " + l for l in check_console(name, r.console)]
    checked = clean and not any(grows(name, v, processor_rate) for v in track)
    if checked and not problems:
        for j, o in enumerate(r.outputs):
            bad = [i for i, x in enumerate(o) if not math.isfinite(x)]
            if bad:
                problems.append("output %d sample %d is %r with every value inside its range"
                                % (j, bad[0], o[bad[0]]))
                break
    label = "%s at %d Hz (%s), block %d, host %d Hz" % (
        text, rate, "argument" if as_argument else "host", block, host_rate)
    return label, len(msgs), checked, problems, msgs


def directivity_run(pd, rng, count):
    """One [directivity] with a fuzzed creation argument, sent `count` messages in order
    by a [trigger]: floats into its three inlets, bangs, and messages it has no method
    for. Returns (label, messages sent, problems)."""
    band = rng.choice(["", "0", "5", "2.9", "-1", "6", "1e+30", "-1e+30", "foo", "3 7", "1e39"])
    values = ["%d" % rng.randrange(-1000, 1000), "%r" % f32(rng.uniform(-20.0, 380.0)),
              "%d" % rng.randrange(0, 14), "-0.5", "13.7", "14", "1e+30", "-1e+30", "1e39", "-1e39",
              "2147483648", "354.9", "-14.9", "184.9", "0"]
    lines = ["#X obj 10 10 directivity %s;" % band, "#X obj 10 30 print dv;", "#X obj 10 50 print df;",
             "#X obj 10 70 loadbang;", "#X obj 10 90 t %s;" % " ".join(["b"] * count)]
    connects = ["#X connect 0 0 1 0;", "#X connect 0 1 2 0;", "#X connect 3 0 4 0;"]
    bangs = refused = 0
    sent = []
    for j in range(count):
        form = rng.randrange(10)
        if form < 5:
            text, inlet = rng.choice(values), 1 + rng.randrange(3)
        elif form < 8:
            text, inlet = "bang", 0
            bangs += 1
        else:
            text, inlet = rng.choice(["foo", "1.5", "list 1 2", "symbol x", "set 3"]), 0
            refused += 1
        lines.append("#X msg 10 %d %s;" % (110 + 20 * j, text))
        connects.append("#X connect 4 %d %d 0;" % (count - 1 - j, 5 + j))  # the trigger fires right to left
        connects.append("#X connect %d 0 0 %d;" % (5 + j, inlet))
        sent.append("%s -> inlet %d" % (text, inlet + 1))
    r = pd.run(lines + connects, timeout=3600)
    problems = []
    if r.returncode != 0:
        problems.append("Pd exited with %d" % r.returncode)
    frequencies = [l for l in r.console if l.startswith("df: ")]
    levels = [l for l in r.console if l.startswith("dv: ")]
    errors = [l for l in r.console if l.startswith("error: directivity: no method for ")]
    created = [l for l in r.console if l == "[meridel] directivity: data set for ondral ambience hall"]
    other = [l for l in r.console if l not in frequencies + levels + errors + created]
    if len(frequencies) != bangs or len(levels) != bangs:
        problems.append("%d bangs gave %d frequencies and %d levels" % (bangs, len(frequencies), len(levels)))
    if len(errors) != refused or len(created) != 1 or other:
        problems.append("console: %s" % (other or r.console))
    for l in frequencies + levels:
        try:
            if not math.isfinite(float(l.split()[1])):
                problems.append("not finite: " + l)
        except ValueError:
            problems.append("not a number: " + l)
    return "directivity %s" % band, count, problems, sent


def valgrind_pd(pd, workdir):
    """A wrapper that runs this build's Pd under memcheck; errors go to a log per run."""
    wrapper = os.path.join(workdir, "pd-valgrind")
    log = os.path.join(workdir, "valgrind.%p.log")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind -q --error-exitcode=99 --log-file=%s %s \"$@\"\n"
                % (log, pd.binary))
    os.chmod(wrapper, 0o755)
    return wrapper


def torture_object(job):
    """All renders of one object; returns (name, totals, failure reports)."""
    name, index, args, binary = job
    pd = Pd()
    pd.binary = binary
    rng = random.Random(args.seed * 1000003 + index)
    if name == "directivity":
        totals = {"renders": 0, "messages": 0, "checked": 0, "configs": set()}
        failures = []
        for _ in range(len(CONFIGS) * args.rounds if args.long else 12):
            label, sent, problems, msgs = directivity_run(pd, rng, args.messages)
            totals["renders"] += 1
            totals["messages"] += sent
            if problems:
                failures.append("FAULT %s:\n  %s\n  messages: %s" % (label, "\n  ".join(problems), msgs))
        return name, totals, failures
    controls = controls_of(pd, name)
    if args.long:
        configs = CONFIGS * args.rounds
    else:  # a share of the configurations per object, all of them across objects
        configs = [CONFIGS[(index * 12 + i) % len(CONFIGS)] for i in range(12)]
    totals = {"renders": 0, "messages": 0, "checked": 0, "configs": set()}
    failures = []
    for config in configs:
        clean = rng.random() < 0.65
        label, sent, checked, problems, msgs = render_one(
            pd, name, controls, config, rng, clean, args.messages, args.valgrind)
        totals["renders"] += 1
        totals["messages"] += sent
        totals["checked"] += checked
        totals["configs"].add(config)
        if problems:
            failures.append("FAULT %s:\n  %s\n  messages: %s" % (label, "\n  ".join(problems), msgs))
    return name, totals, failures


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--long", action="store_true")
    p.add_argument("--rounds", type=int, default=1, help="passes over every configuration (--long)")
    p.add_argument("--valgrind", action="store_true")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--messages", type=int, default=60, help="messages per render")
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--objects", nargs="*")
    args = p.parse_args(argv)

    pd = Pd()
    work = tempfile.mkdtemp(prefix="torvik-torture-")
    if args.valgrind:
        if pd.launcher:
            print("torture_pd: valgrind runs native Pd only, not Pd under qemu-user (%s)" % pd.arch)
            return 2
        if not shutil.which("valgrind"):
            print("torture_pd: valgrind is not installed")
            return 2
        pd.binary = valgrind_pd(pd, work)
    names = args.objects or objects_of(pd.lib, pd.extension)
    jobs = [(name, i, args, pd.binary) for i, name in enumerate(names)]
    if args.jobs > 1:
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            results = list(pool.map(torture_object, jobs))
    else:
        results = [torture_object(job) for job in jobs]

    failures = []
    renders = messages = checked = configs = 0
    for name, totals, problems in results:
        renders += totals["renders"]
        messages += totals["messages"]
        checked += totals["checked"]
        configs += len(totals["configs"])
        for text in problems:
            print(text)
        failures += problems
        print("  %-11s %4d renders, %3d configurations, %7d messages" % (
            name, totals["renders"], len(totals["configs"]), totals["messages"]))
    for f in sorted(os.listdir(work)):
        if f.startswith("valgrind.") and open(os.path.join(work, f)).read().strip():
            failures.append(f)
            print("FAULT valgrind reported (%s):\n%s" % (f, open(os.path.join(work, f)).read()))
    print("torture in Pd (%s%s): %d objects, %d renders, %d object configurations, %d messages, "
          "%d renders with outputs checked for finite values: %s"
          % (pd.arch, ", valgrind" if args.valgrind else "", len(names), renders, configs, messages,
             checked, "%d faults" % len(failures) if failures else "no fault"))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
