"""aulora~ inside the real Pd: its eleven controls under their paths, the dry sample
of an impulse, the first wet sample one pre-delay later with opposite signs in the two
channels, the pre-delay wrapping at 96000 Hz, the mix at its two ends, a control change
acting from the next block on, and no lasting NaN after values far out of range."""

import math
import random

from pdharness import HostTest, bits, f32, impulse, main

def noise(n, seed, scale=0.5):
    rng = random.Random(seed)
    return [f32(rng.uniform(-scale, scale)) for _ in range(n)]


def first_difference(a, b, start=0):
    for i in range(start, min(len(a), len(b))):
        if bits(a[i]) != bits(b[i]):
            return i
    return None


CONTROLS = [
    "vslider /Aulora/Input/In-Delay 60 60 20 100 1",
    "vslider /Aulora/Decay-Times-in-Bands-see-tooltips/LF-X 200 200 50 1000 1",
    "vslider /Aulora/Decay-Times-in-Bands-see-tooltips/Low-RT60 3 3 1 8 0.1",
    "vslider /Aulora/Decay-Times-in-Bands-see-tooltips/Mid-RT60 2 2 1 8 0.1",
    "vslider /Aulora/Decay-Times-in-Bands-see-tooltips/HF-Damping 6000 6000 1500 23520 1",
    "vslider /Aulora/RM-Peaking-Equalizer-1/Eq1-Freq 315 315 40 2500 1",
    "vslider /Aulora/RM-Peaking-Equalizer-1/Eq1-Level 0 0 -15 15 0.1",
    "vslider /Aulora/RM-Peaking-Equalizer-2/Eq2-Freq 315 315 40 2500 1",
    "vslider /Aulora/RM-Peaking-Equalizer-2/Eq2-Level 0 0 -15 15 0.1",
    "vslider /Aulora/Output/Dry-Wet-Mix 0 0 -1 1 0.01",
    "vslider /Aulora/Output/Level -20 -20 -70 40 0.1",
]


class Aulora(HostTest):
    def render(self, *args, **kw):
        """A render whose two outlets came back in full."""
        r = self.pd.render(*args, **kw)
        frames = kw.get("frames") or max(len(x) for x in kw.get("inputs") or [[0.0] * 64])
        self.assertEqual([len(o) for o in r.outputs], [frames, frames], r.console)
        return r

    def test_controls_under_their_paths(self):
        r = self.render("aulora~", frames=64, messages=[
            (0, "bang"), (0, "/Aulora/Decay-Times-in-Bands-see-tooltips/Mid-RT60 3.5"),
            (0, "Mid-RT60"), (0, "Dry-Wet-Mix 0.25"), (0, "/Aulora/Output/Dry-Wet-Mix")])
        self.assertIn("[torvik] aulora~: 2 inputs, 2 outputs", r.console)
        self.assertEqual(r.errors(), [])
        self.assertEqual([m for _, m in r.control], CONTROLS + [
            "/Aulora/Decay-Times-in-Bands-see-tooltips/Mid-RT60 3.5",
            "/Aulora/Output/Dry-Wet-Mix 0.25"])

    def test_impulse_at_the_defaults_gives_the_dry_share_at_once(self):
        for rate in (44100, 48000):
            r = self.render("aulora~", inputs=[impulse(128), [0.0] * 128], rate=rate)
            left, right = r.outputs
            self.assertAlmostEqual(left[0], 0.49885, delta=5e-6)  # 0.5 * 10^(-0.001)
            self.assertEqual(bits(right[0]), 0)

    def test_first_wet_sample_one_pre_delay_later_and_opposite_in_the_channels(self):
        n = 3200
        wet = self.render("aulora~", inputs=[impulse(n), [0.0] * n], rate=48000)
        dry = self.render("aulora~", inputs=[[0.0] * n, [0.0] * n], rate=48000)
        left, right = wet.outputs
        # 60 ms at 48000 Hz: the impulse reaches the network after exactly 2880 samples
        self.assertEqual(first_difference(left, dry.outputs[0], 1), 2880)
        self.assertEqual(first_difference(right, dry.outputs[1], 1), 2880)
        self.assertTrue(all(v == 0.0 for v in left[1:2880] + right[:2880]))
        self.assertNotEqual(left[2880], 0.0)
        self.assertEqual(left[2880], -right[2880])

    def test_pre_delay_wraps_at_96000(self):
        # 100 ms at 96000 Hz is 9600 samples, which the 8192-sample line wraps to 1408
        n = 1600
        msgs = [(0, "In-Delay 100")]
        wet = self.render("aulora~", inputs=[impulse(n), [0.0] * n], rate=96000, messages=msgs)
        dry = self.render("aulora~", inputs=[[0.0] * n, [0.0] * n], rate=96000, messages=msgs)
        self.assertEqual(first_difference(wet.outputs[0], dry.outputs[0], 1), 1408)

    def test_mix_at_its_two_ends_once_settled(self):
        settle, n = 30016, 6400
        x, xr = noise(settle + n, 1), noise(settle + n, 2)
        gain = 10 ** (-20 * 0.05)  # the settled level
        r = self.render("aulora~", inputs=[x, xr], rate=48000, messages=[(0, "Dry-Wet-Mix -1")])
        for i in range(settle, settle + n):
            # the input times the level gain; the smoother stops 3e-5 short of -1
            self.assertAlmostEqual(r.outputs[0][i], x[i] * gain, delta=3e-6)
            self.assertAlmostEqual(r.outputs[1][i], xr[i] * gain, delta=3e-6)

        # at +1 the output of a sample does not move with that sample's input
        y = list(x)
        for i in range(settle, settle + n, 97):
            y[i] = f32(y[i] + 1.0)
        a = self.render("aulora~", inputs=[x, xr], rate=48000, messages=[(0, "Dry-Wet-Mix 1")])
        b = self.render("aulora~", inputs=[y, xr], rate=48000, messages=[(0, "Dry-Wet-Mix 1")])
        for i in range(settle, settle + 2000, 97):
            self.assertAlmostEqual(a.outputs[0][i], b.outputs[0][i], delta=3e-6)
        self.assertGreater(sum(v * v for v in a.outputs[0][settle:]), 1e-3)  # and it is wet

    def test_a_control_change_acts_from_the_next_block_on(self):
        n = 64 * 80
        x, xr = noise(n, 3), noise(n, 4)
        plain = self.render("aulora~", inputs=[x, xr], rate=48000)
        for message in ("Eq1-Level 9", "Dry-Wet-Mix 0.5", "Level -6"):
            changed = self.render("aulora~", inputs=[x, xr], rate=48000,
                                     messages=[(60, message)])
            self.assertEqual(first_difference(changed.outputs[0], plain.outputs[0]), 60 * 64,
                             message)

    def test_no_lasting_nan_or_silence_after_values_out_of_range(self):
        n = 64 * 1500
        x, xr = noise(n, 5), noise(n, 6)
        for bad, good in (("Mid-RT60 0", "Mid-RT60 2"), ("Low-RT60 -1", "Low-RT60 3"),
                          ("LF-X 0", "LF-X 200"), ("Eq1-Freq 0", "Eq1-Freq 315"),
                          ("Level 1e30", "Level -20")):
            r = self.render("aulora~", inputs=[x, xr], rate=48000,
                               messages=[(100, bad), (400, good)])
            tail = r.outputs[0][400 * 64 + 8192:] + r.outputs[1][400 * 64 + 8192:]
            self.assertTrue(all(math.isfinite(v) for v in tail), bad)
            self.assertGreater(sum(v * v for v in r.outputs[0][-24000:]), 1.0, bad)


if __name__ == "__main__":
    main()
