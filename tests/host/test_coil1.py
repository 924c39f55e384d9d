"""coil1~ inside the real Pd: its controls under their paths, the worked impulse
response at the host's rate, and its output bit for bit against a float32 model while
its controls change by message (selectors beyond their range included)."""

import random

import diffuser_models as model
from pdharness import HostTest, f32, impulse, main


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


class Coil1(HostTest):
    def test_controls_under_their_paths(self):
        r = self.pd.render("coil1~", frames=64, messages=[(0, "bang"), (0, "spacing 50"), (0, "spacing")])
        self.assertIn("[torvik] coil1~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "nentry /coil1/brightness1 1 1 0 1 1"),
            (0, "nentry /coil1/brightness2 1 1 0 1 1"),
            (0, "nentry /coil1/delay1 1 1 1 1000 1"),
            (0, "nentry /coil1/delay2 1 1 1 999 1"),
            (0, "nentry /coil1/fb1 0 0 -1 1 0.01"),
            (0, "nentry /coil1/fb2 0 0 -1 1 0.01"),
            (0, "nentry /coil1/spacing 37.8 37.8 1 99 1"),
            (0, "/coil1/spacing 50")])
        self.assertEqual(r.errors(), [])

    def test_worked_impulse_response_at_the_host_rate(self):
        # Created without a rate, the object takes the host's 44100 Hz: a pure delay of
        # 44.1 + 2 samples.
        r = self.pd.render("coil1~", inputs=[impulse(192)], rate=44100)
        y = r.outputs[0]
        self.assertAlmostEqual(y[46], 0.9, delta=1e-5)
        self.assertAlmostEqual(y[47], 0.1, delta=1e-5)
        self.assertEqual([v for i, v in enumerate(y) if i not in (46, 47)], [0.0] * 190)
        self.assertSameBits(y, model.coil1(impulse(192), 44100))

    def test_matches_the_float32_model_bit_for_bit(self):
        x = noise(4096, 1)
        messages = [(0, "delay1 23.5"), (0, "delay2 7.25"), (0, "fb1 0.6"), (0, "fb2 -0.55"),
                    (16, "brightness1 0"), (16, "spacing 80"),
                    (32, "brightness2 5"), (32, "brightness1 -3"), (32, "delay2 31"),
                    (48, "delay1 700"), (48, "fb1 -0.7")]
        changes = {}
        for k, text in messages:
            name, value = text.split()
            changes.setdefault(64 * k, {})[name] = f32(float(value))
        for rate in (48000, 96000):
            r = self.pd.render("coil1~ %d" % rate, inputs=[x], rate=rate, messages=messages)
            self.assertEqual(r.errors(), [])
            self.assertSameBits(r.outputs[0], model.coil1(x, rate, changes), "at %d Hz" % rate)


if __name__ == "__main__":
    main()
