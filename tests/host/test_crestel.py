"""crestel~ inside the real Pd: its controls, its worked filter at 44100 Hz, the peak
and the notch on a sine, the flat response at 0 dB, denormals in its recursion, and the
floating-point modes that its library leaves alone."""

import math
import random

from pdharness import FpModes, HostTest, bits, f32, impulse, main

FLT_MIN = 1.1754943508222875e-38


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


def sine(n, hz, rate):
    return [f32(math.sin(2 * math.pi * hz * i / rate)) for i in range(n)]


def rms(v):
    return math.sqrt(sum(x * x for x in v) / len(v))


def filter_model(x, b0, b1, b2, a2, k, g):
    """The peaking equaliser's difference equation in double precision, each output
    rounded to float32."""
    out, x1, x2, y1, y2 = [], 0.0, 0.0, 0.0, 0.0
    for v in x:
        y = f32(((((v * b0) + (x1 * b1)) + (x2 * b2)) + ((a2 * y2) + (y1 * k))) * g)
        out.append(y)
        x2, x1, y2, y1 = x1, v, y1, y
    return out


def ulps(a, b):
    """Distance of two float32 values in units in the last place (same sign)."""
    return abs(bits(a) - bits(b)) if (a >= 0) == (b >= 0) else abs(bits(a)) + abs(bits(b))


class Controls(HostTest):
    def test_three_sliders_under_their_paths(self):
        r = self.pd.render("crestel~ 44100", frames=64, messages=[
            (0, "gain-dB 6"), (0, "frq 1000"), (0, "bang"), (0, "gain-dB"), (0, "Q 2"), (0, "Q")])
        self.assertIn("[torvik] crestel~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "hslider /crestel/Q 1.4 1.4 0 18 0.01"),
            (0, "hslider /crestel/frq 1000 0 0 20000 1"),
            (0, "hslider /crestel/gain-dB 6 0 -24 24 0.1"),
            (0, "/crestel/gain-dB 6"), (0, "/crestel/Q 2")])
        self.assertEqual(r.errors(), [])


class Response(HostTest):
    def render(self, x, rate, frq, Q, gain, preload=()):
        r = self.pd.render("crestel~ %d" % rate, inputs=[x], rate=rate, preload=list(preload),
                           messages=[(0, "frq %r" % frq), (0, "Q %r" % Q), (0, "gain-dB %r" % gain)])
        self.assertEqual(r.errors(), [])
        return r.outputs[0]

    def test_worked_filter_at_44100(self):
        x = noise(2048, 1)
        out = self.render(x, 44100, 1000, 1.4, 6)
        # The coefficients as worked out for 44100 Hz, frq 1000, Q 1.4, gain_dB 6: six
        # decimals each, which the resonance spreads to about 1e-4 on the output.
        worked = filter_model(x, 1.071633, -1.979735, 0.928367, -0.964098, 1.979735, 0.965343)
        self.assertLess(max(abs(a - b) for a, b in zip(out, worked)), 2e-4)

        # Rounded where the filter rounds (w, 2c, A, alpha/A - 1) and in double elsewhere,
        # the model meets the extended arithmetic on nearly every sample; a filter run in
        # single precision would miss it on most.
        w = f32(1000 * f32(f32(6.2831855) / 44100))
        c, s = math.cos(w), math.sin(w)
        A = f32(10 ** f32(6 / 40))
        k = f32(c + c)
        q = f32(1.4)
        alpha_over_a = 0.5 * (s / (A * q))
        alpha_times_a = 0.5 * ((s * A) / q)
        a2 = f32(alpha_over_a - 1)
        g = 1 / (alpha_over_a + 1)
        model = filter_model(x, alpha_times_a + 1, -k, 1 - alpha_times_a, a2, k, g)
        distance = [ulps(a, b) for a, b in zip(out, model)]
        self.assertGreater(sum(1 for d in distance if d == 0), 0.99 * len(x))
        self.assertLessEqual(max(distance), 4)

    def test_peak_and_notch_on_a_sine_at_frq(self):
        for rate, frq, Q, gain in ((44100, 1000, 1.4, 24), (44100, 1000, 1.4, -24),
                                   (48000, 5000, 4, 24), (48000, 5000, 4, -24)):
            x = sine(rate // 2, frq, rate)
            out = self.render(x, rate, frq, Q, gain)
            settled = slice(rate // 4, rate // 2)
            db = 20 * math.log10(rms(out[settled]) / rms(x[settled]))
            self.assertAlmostEqual(db, gain, delta=0.02, msg="%d Hz frq %d gain %d" % (rate, frq, gain))

    def test_zero_decibels_is_flat(self):
        x = noise(8192, 2)
        for frq, Q in ((0, 1.4), (1000, 1.4), (300, 18), (12000, 0.2)):
            out = self.render(x, 44100, frq, Q, 0)
            self.assertLess(max(abs(a - b) for a, b in zip(out, x)), 1e-4, "frq %d Q %r" % (frq, Q))

    def test_the_recursion_computes_denormals(self):
        # Also after a library that switches the thread to flush-to-zero has been loaded.
        for preload in ((), ("Sieve~",)):
            out = self.render(impulse(3000, value=1e-36), 44100, 1000, 1.4, 6, preload)
            denormals = sum(1 for v in out if v != 0 and abs(v) < FLT_MIN)
            self.assertGreater(denormals, 1000, "preloaded %s" % (preload,))


class FloatingPointModes(HostTest):
    """The host starts with its flush-to-zero modes already set (x86: FTZ and DAZ; ARM:
    FZ), so each run first writes a chosen control register value through the test-only
    [tfpmode]."""

    def modes_around(self, obj, start):
        """(control register, x87 control word) read after `start` was written, after
        obj's library has loaded, and after 100 blocks of obj running."""
        lines = ["#N canvas 0 0 600 400 10;"]
        for i, tag in enumerate(("before", "loaded", "ticked")):
            lines += ["#X obj 10 %d tfpmode;" % (60 * i), "#X obj 10 %d print %s;" % (60 * i + 20, tag),
                      "#X obj 100 %d print %s87;" % (60 * i + 20, tag)]
        lines += ["#X obj 10 200 loadbang;", "#X obj 10 220 t b b b b b;",
                  "#X msg 10 240 %d;" % start,
                  "#X msg 10 260 \\; pd-main.pd obj 10 400 %s \\; pd dsp 1;" % obj,
                  "#X obj 10 280 delay 6400 1 samp;", "#X obj 10 300 t b b;",
                  "#X msg 10 320 \\; pd quit;"]
        # objects: 0-8 the three probes and their prints, 9 loadbang, 10 trigger, 11 start
        # value, 12 creation and dsp on, 13 delay, 14 trigger, 15 quit
        wires = [(0, 0, 1), (0, 1, 2), (3, 0, 4), (3, 1, 5), (6, 0, 7), (6, 1, 8), (9, 0, 10),
                 (10, 4, 11), (11, 0, 0), (10, 3, 0), (10, 2, 12), (10, 1, 3), (10, 0, 13),
                 (13, 0, 14), (14, 1, 6), (14, 0, 15)]
        lines += ["#X connect %d %d %d 0;" % w for w in wires]
        _, console = self.pd.run_patch("\n".join(lines) + "\n")
        fp = FpModes(self.pd.arch)
        values = {}
        for line in console:
            words = line.split()
            tag = words[0].rstrip(":") if words else ""
            if tag in ("before", "loaded", "ticked"):
                values.setdefault(tag, []).append(fp.modes(words[-1]))
            elif tag in ("before87", "loaded87", "ticked87"):
                values.setdefault(tag, []).append(int(float(words[-1])))
        for tag in ("before", "loaded", "ticked", "before87", "loaded87", "ticked87"):
            self.assertEqual(len(values.get(tag, [])), 1, console)
        return console, {t: v[0] for t, v in values.items()}

    def test_loading_and_running_crestel_changes_no_mode(self):
        fp = FpModes(self.pd.arch)
        for start in (fp.cleared, fp.flushing):  # round to nearest, exceptions masked; +flush
            console, v = self.modes_around("crestel~", start)
            self.assertIn("[torvik] crestel~: 1 inputs, 1 outputs", console)
            # the modes, leaving out the status bits
            modes = [v[t] for t in ("before", "loaded", "ticked")]
            self.assertEqual(modes, [start, start, start])
            # the x87 unit keeps its 64-bit significand throughout
            if fp.x87:
                for tag in ("before87", "loaded87", "ticked87"):
                    self.assertEqual((v[tag] >> 8) & 3, 3, tag)
            self.assertEqual(v["before87"], v["ticked87"])

    def test_the_probe_sees_the_modes_that_another_library_sets(self):
        fp = FpModes(self.pd.arch)
        console, v = self.modes_around("Sieve~", fp.cleared)
        self.assertIn("[torvik] Sieve~: 1 inputs, 1 outputs", console)
        self.assertEqual(v["before"], fp.cleared)
        self.assertEqual(v["loaded"] & fp.ftz, fp.ftz)
        self.assertEqual(v["ticked"] & fp.flush, fp.flush)


if __name__ == "__main__":
    main()
