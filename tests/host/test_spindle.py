"""spindle~ inside the real Pd: its controls under their paths, the worked impulse
response at the host's rate, and its output bit for bit against a float32 model while
its controls change by message."""

import random

import diffuser_models as model
from pdharness import HostTest, f32, impulse, main


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


class Spindle(HostTest):
    def test_controls_under_their_paths(self):
        r = self.pd.render("spindle~", frames=64, messages=[(0, "bang")])
        self.assertIn("[torvik] spindle~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "nentry /spindle/delay1 1 1 1 500 1"),
            (0, "nentry /spindle/delay2 1 1 1 1000 1"),
            (0, "nentry /spindle/delay3 1 1 1 500 1"),
            (0, "nentry /spindle/delay4 1 1 1 1000 1"),
            (0, "nentry /spindle/fb2 0 0 -1 1 0.01"),
            (0, "nentry /spindle/fb4 0 0 -1 1 0.01")])
        self.assertEqual(r.errors(), [])

    def test_worked_impulse_response_at_the_host_rate(self):
        # Four taps of 44.1 samples and two register samples: the binomial spread of
        # 0.9 and 0.1 over samples 178 to 182.
        r = self.pd.render("spindle~", inputs=[impulse(256)], rate=44100)
        y = r.outputs[0]
        for k, v in zip(range(178, 183), (0.6561, 0.2916, 0.0486, 0.0036, 0.0001)):
            self.assertAlmostEqual(y[k], v, delta=1e-5)
        self.assertEqual([v for i, v in enumerate(y) if not 178 <= i <= 182], [0.0] * 251)
        self.assertSameBits(y, model.spindle(impulse(256), 44100))

    def test_matches_the_float32_model_bit_for_bit(self):
        x = noise(4096, 3)
        messages = [(0, "delay1 3.3"), (0, "delay2 17.25"), (0, "delay3 0.5"), (0, "delay4 29.9"),
                    (0, "fb2 0.6"), (0, "fb4 -0.55"),
                    (24, "delay2 40"), (24, "fb2 -0.7"), (40, "delay1 500"), (40, "delay4 1000")]
        changes = {}
        for k, text in messages:
            name, value = text.split()
            changes.setdefault(64 * k, {})[name] = f32(float(value))
        for rate in (48000, 192000):
            r = self.pd.render("spindle~ %d" % rate, inputs=[x], rate=rate, messages=messages)
            self.assertEqual(r.errors(), [])
            self.assertSameBits(r.outputs[0], model.spindle(x, rate, changes), "at %d Hz" % rate)


if __name__ == "__main__":
    main()
