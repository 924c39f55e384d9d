"""The binding inside the real Pd: the harness's own alignment, creation arguments,
messages and their console lines, the crossfade, rate adoption, chain rebuilds,
symbol isolation between libraries, and exported symbols."""

import glob
import os
import random
import subprocess

from pdharness import FpModes, HostTest, bits, f32, impulse, main, same_bits


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


def probe_model(x, start=0, gain=2.0, offset=0.25):
    """tprobe~: y = gain x + offset + 0.001 n, each step rounded to float32."""
    k = f32(0.001)
    return [f32(f32(f32(gain * v) + offset) + f32(k * (start + i))) for i, v in enumerate(x)]


def crossfade_model(processed, dry, fading_in, count, length, n=64):
    """Expected output of one crossfade from `count` (ticks left) over `length` ticks."""
    out = []
    for t in range(count):
        d = f32(1.0 / length)
        r = f32(d / n)
        f = f32(f32(count - t) * d)
        for j in range(n):
            i = t * n + j
            g = f32(1.0 - f)
            p = processed[i]
            x = dry[i] if dry is not None else 0.0
            if fading_in:
                y = f32(f32(g * p) + f32(f * x)) if dry is not None else f32(g * p)
            else:
                y = f32(f32(g * x) + f32(f * p)) if dry is not None else f32(f * p)
            out.append(y)
            f = f32(f - r)
    return out


class Alignment(HostTest):
    def test_output_sample_i_belongs_to_input_sample_i_and_messages_land_on_block_starts(self):
        # rate 639: a crossfade of 0 ticks, so "active 0" bypasses from the next block
        x = noise(640, 1)
        for rate in (1000, 8000, 11025, 32000, 44100, 48000, 96000):
            r = self.pd.render("Sieve~ 639", inputs=[x], messages=[(3, "active 0")], rate=rate)
            out = r.outputs[0]
            self.assertTrue(all(v == 0.0 for v in out[:192]), "frq 0: a fresh filter is silent")
            self.assertTrue(same_bits(out[192:], x[192:]), "bypass from sample 192 = 3 x 64 on, "
                            "at %d Hz" % rate)

    def test_bypass_is_the_input_bit_for_bit_at_every_block_size(self):
        # a tenth of a second at 639 Hz is 63.9 samples: the crossfade lasts 63 blocks of
        # one sample, and no block at all of 64 samples or more
        x = noise(2045, 2) + [f32(1e-40), -0.0, f32(3e38)]
        for block, fade in ((1, 63), (64, 0), (1024, 0)):
            r = self.pd.render("Sieve~ 639", inputs=[x], messages=[(0, "active 0")], block=block,
                               frames=2048)
            out = r.outputs[0]
            self.assertTrue(same_bits(out[fade:], x[fade:]), "block %d" % block)
            if fade:
                self.assertFalse(same_bits(out[fade - 1:fade], x[fade - 1:fade]))


class Messages(HostTest):
    def test_setup_line_bang_report_and_value_reports(self):
        r = self.pd.render("Sieve~", frames=128, messages=[
            (0, "bang"), (0, "frq 440"), (0, "frq"), (1, "/Sieve/frq 441"), (1, "frq"),
            (1, "Sieve/frq 442"), (1, "frq"), (1, "/frq 1"), (1, "rq 1"), (1, "frq"),
            (1, "frq 25000"), (1, "frq"), (1, "Q 0.5"), (1, "Q")])
        self.assertIn("[torvik] Sieve~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "hslider /Sieve/Q 1.4 1.4 0 18 0.01"), (0, "hslider /Sieve/frq 0 0 0 20000 1"),
            (0, "/Sieve/frq 440"), (1, "/Sieve/frq 441"), (1, "/Sieve/frq 442"),
            (1, "/Sieve/frq 442"), (1, "/Sieve/frq 25000"), (1, "/Sieve/Q 0.5")])

    def test_instance_names_prefix_every_path(self):
        cases = [("Sieve~ left", "/left/Sieve/Q"), ("Sieve~ 22050 a b", "/b/Sieve/Q"),
                 ("Sieve~ a 22050", "/a/Sieve/Q"), ("Sieve~ x/", "/x/Sieve/Q")]
        for obj, path in cases:
            r = self.pd.render(obj, frames=64, messages=[(0, "bang"), (0, "Q"), (0, "/Sieve/Q")])
            self.assertEqual(r.control[0], (0, "hslider %s 1.4 1.4 0 18 0.01" % path), obj)
            self.assertEqual(r.control[2:], [(0, "%s 1.4" % path)], obj)

    def test_bad_arguments_print_the_line_with_the_instance_label(self):
        r = self.pd.render("Sieve~", frames=64, messages=[(0, "frq foo"), (0, "frq 1 2"), (0, "frq")])
        self.assertEqual([l for l in r.console if "bad control" in l],
                         ["error: [torvik] Sieve~: bad control argument: frq"] * 2)
        self.assertEqual(r.control, [(0, "/Sieve/frq 0")])
        r = self.pd.render("Sieve~ left", frames=64, messages=[(0, "frq foo")])
        self.assertIn("error: [torvik] Sieve~ left: bad control argument: frq", r.console)

    def test_active_in_every_form(self):
        r = self.pd.render("Sieve~", frames=64 * 8, messages=[
            (0, "active"), (1, "active 0.7"), (1, "active"), (2, "active -1"), (2, "active"),
            (3, "active foo"), (3, "active 1 2"), (3, "nosuch 3"), (3, "active"),
            (4, "active 1"), (4, "active")])
        self.assertEqual(r.control, [(0, "active 1"), (1, "active 0"), (2, "active -1"),
                                     (3, "active -1"), (4, "active 1")])
        self.assertEqual(r.errors(), [])


class CrossfadeInHost(HostTest):
    def test_off_and_on_follow_the_weights_sample_by_sample(self):
        x = noise(64 * 150, 3)
        r = self.pd.render("tprobe~", inputs=[x], rate=44100, messages=[(2, "active 0"),
                                                                          (75, "active 1")])
        out = r.outputs[0]
        # on for two blocks, 68 ticks fading out (processor runs), bypass (frozen)
        processed = probe_model(x[:128 + 68 * 64])
        self.assertTrue(same_bits(out[:128], processed[:128]))
        fade = crossfade_model(processed[128:], x[128:], False, 68, 68)
        self.assertTrue(same_bits(out[128:128 + 68 * 64], fade), "fading out")
        self.assertTrue(same_bits(out[70 * 64:75 * 64], x[70 * 64:75 * 64]), "bypass")
        # fading in: the processor resumes from where it stopped (n = 70 x 64)
        resumed = probe_model(x[75 * 64:143 * 64], start=70 * 64)
        fade = crossfade_model(resumed, x[75 * 64:], True, 68, 68)
        self.assertTrue(same_bits(out[75 * 64:143 * 64], fade), "fading in")
        after = probe_model(x[143 * 64:], start=70 * 64 + 68 * 64)
        self.assertTrue(same_bits(out[143 * 64:], after), "on again")

    def test_unequal_counts_fade_to_and_from_silence(self):
        x = noise(64 * 80, 4)
        r = self.pd.render("tspread~ 48000", inputs=[x], rate=44100, messages=[(1, "active 0")])
        self.assertEqual(len(r.outputs), 4)
        for k, out in enumerate(r.outputs):
            processed = [f32(f32((k + 1) * v) + 0.5) for v in x]
            self.assertTrue(same_bits(out[:64], processed[:64]))
            fade = crossfade_model(processed[64:], None, False, 75, 75)
            self.assertTrue(same_bits(out[64:64 + 75 * 64], fade), "output %d" % k)
            self.assertTrue(all(bits(v) == 0 for v in out[76 * 64:]), "silent after the fade")

    def test_active_one_while_on_jumps_to_dry_and_fades_back(self):
        x = noise(64 * 72, 5)
        r = self.pd.render("tprobe~", inputs=[x], messages=[(1, "active 1")])
        processed = probe_model(x)
        fade = crossfade_model(processed[64:], x[64:], True, 68, 68)
        self.assertEqual(bits(r.outputs[0][64]), bits(x[64]))
        self.assertTrue(same_bits(r.outputs[0][64:64 + 68 * 64], fade))


class RateAdoption(HostTest):
    def response(self, obj, rate, messages=(), before=("frq 1000", "Q 3")):
        return self.pd.render(obj, inputs=[impulse(64 * 20)], rate=rate, before=before,
                              messages=messages).outputs[0]

    def test_host_rate_is_adopted_at_the_first_build_with_controls_kept(self):
        adopted = self.response("Sieve~", 48000)
        self.assertTrue(same_bits(adopted, self.response("Sieve~ 48000", 48000)))
        self.assertFalse(same_bits(adopted, self.response("Sieve~ 44100", 48000)))
        for obj in ("Sieve~ 0", "Sieve~ -5"):
            self.assertTrue(same_bits(self.response(obj, 48000), adopted), obj)
        self.assertTrue(same_bits(self.response("Sieve~ 44100.9", 48000),
                                  self.response("Sieve~ 44100", 48000)))

    def test_a_given_rate_is_kept_in_a_host_at_another_rate(self):
        self.assertTrue(same_bits(self.response("Sieve~ a 22050", 44100),
                                  self.response("Sieve~ 22050", 48000)))

    def test_a_second_chain_build_does_not_reinitialise(self):
        rebuilt = self.response("Sieve~", 48000, messages=[(5, "; pd dsp 0; pd dsp 1")])
        plain = self.response("Sieve~", 48000)
        self.assertTrue(same_bits(rebuilt, plain))


class Isolation(HostTest):
    """Two libraries of the same binding in one host, loaded in both orders."""

    def check(self, first, second):
        x = noise(256, 6)
        r = self.pd.render(second, inputs=[x], preload=[first], frames=256,
                           messages=[(0, "bang")], before=["frq 1000"])
        if second.startswith("tprobe~"):
            self.assertEqual(r.control[0], (0, "hslider /Probe/gain 2 2 0 10 0.01"))
            self.assertTrue(same_bits(r.outputs[0], probe_model(x)))
        else:
            self.assertEqual(r.control, [(0, "hslider /Sieve/Q 1.4 1.4 0 18 0.01"),
                                         (0, "hslider /Sieve/frq 1000 0 0 20000 1")])
            alone = self.pd.render(second, inputs=[x], frames=256, before=["frq 1000"])
            self.assertTrue(same_bits(r.outputs[0], alone.outputs[0]))
            self.assertTrue(any(v != 0 for v in r.outputs[0]))
        for name in (first.split()[0], second.split()[0]):
            self.assertEqual(sum(1 for l in r.console if l.startswith("[torvik] %s:" % name)), 1)

    def test_each_object_keeps_its_own_class_and_processor(self):
        self.check("tprobe~", "Sieve~")
        self.check("Sieve~", "tprobe~")

    def test_every_library_exports_only_its_setup_function(self):
        libs = [p for d in (self.pd.lib, self.pd.test_lib) if d
                for p in glob.glob(os.path.join(d, "*" + self.pd.extension))]
        self.assertTrue(any("Sieve~" in p for p in libs))
        for path in libs:
            out = subprocess.run(["nm", "-D", "--defined-only", path], stdout=subprocess.PIPE,
                                 check=True).stdout.decode()
            names = [line.split()[-1] for line in out.splitlines() if line.strip()]
            stem = os.path.basename(path)[:-len(self.pd.extension)].replace("~", "_tilde")
            self.assertEqual(names, [stem + "_setup"], path)


class FloatingPointModes(HostTest):
    """Pd starts its scheduler with its flush-to-zero modes already set (x86: FTZ and DAZ
    in MXCSR; ARM: FZ), so the register is first cleared (x86: to 0x1f80) through the
    test-only [tfpmode]; then a library is loaded by creating its object, and the
    register read again."""

    def modes_around_loading(self, obj):
        fp = FpModes(self.pd.arch)
        lines = ["#X obj 10 10 tfpmode;", "#X obj 10 30 print before;", "#X obj 10 50 tfpmode;",
                 "#X obj 10 70 print after;", "#X obj 10 90 loadbang;", "#X obj 10 110 t b b b b;",
                 "#X msg 10 130 \\; pd-main.pd obj 10 300 %s;" % obj, "#X msg 10 150 %d;" % fp.cleared,
                 "#X connect 0 0 1 0;", "#X connect 2 0 3 0;", "#X connect 4 0 5 0;",
                 "#X connect 5 3 7 0;", "#X connect 7 0 0 0;", "#X connect 5 2 0 0;",
                 "#X connect 5 1 6 0;", "#X connect 5 0 2 0;"]
        r = self.pd.run(lines)
        self.assertIn("[torvik] %s: 1 inputs, 1 outputs" % obj, r.console)
        before = [fp.modes(l.split()[-1]) for l in r.console if l.startswith("before:")]
        after = [fp.modes(l.split()[-1]) for l in r.console if l.startswith("after:")]
        self.assertEqual(len(before), 1)
        self.assertEqual(len(after), 1)
        return before[0], after[0]

    def test_the_earlier_revision_sets_no_mode_at_load(self):
        fp = FpModes(self.pd.arch)
        self.assertEqual(self.modes_around_loading("tprobe87~"), (fp.cleared, fp.cleared))

    def test_the_current_revision_sets_both_modes_at_load(self):
        fp = FpModes(self.pd.arch)
        self.assertEqual(self.modes_around_loading("tprobe~"), (fp.cleared, fp.flushing))


if __name__ == "__main__":
    main()
