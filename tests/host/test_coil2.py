"""coil2~ inside the real Pd: its controls under their paths, the worked impulse
responses with its segments at their lower and upper limits, and its output bit for
bit against a float32 model while its controls change by message."""

import random

import diffuser_models as model
from pdharness import HostTest, f32, impulse, main


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


class Coil2(HostTest):
    def test_controls_under_their_paths(self):
        r = self.pd.render("coil2~", frames=64, messages=[(0, "bang")])
        self.assertIn("[torvik] coil2~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "nentry /coil2/br1 1 1 0 1 1"),
            (0, "nentry /coil2/br2 1 1 0 1 1"),
            (0, "nentry /coil2/br3 1 1 0 1 1"),
            (0, "nentry /coil2/delay1 1 1 1 1000 1"),
            (0, "nentry /coil2/delay2 1 1 1 999 1"),
            (0, "nentry /coil2/delay3 1 1 1 999 1"),
            (0, "nentry /coil2/fb1 0 0 -1 1 0.01"),
            (0, "nentry /coil2/fb2 0 0 -1 1 0.01"),
            (0, "nentry /coil2/fb3 0 0 -1 1 0.01"),
            (0, "nentry /coil2/spacing1 37.8 37.8 1 99 1"),
            (0, "nentry /coil2/spacing2 37.8 37.8 1 99 1")])
        self.assertEqual(r.errors(), [])

    def test_worked_impulse_responses_at_the_segment_limits(self):
        # Init values: every segment at 2 samples, 2 x 44.1 + 9 in all. delay1 1000:
        # every segment at 4096 samples, which reads the current sample, 2 x 44.1 + 3.
        for messages, first in (([], 97), ([(0, "delay1 1000")], 91)):
            r = self.pd.render("coil2~", inputs=[impulse(192)], rate=44100, messages=messages)
            y = r.outputs[0]
            for k, v in zip(range(first, first + 3), (0.81, 0.18, 0.01)):
                self.assertAlmostEqual(y[k], v, delta=1e-5)
            self.assertEqual([v for i, v in enumerate(y) if not first <= i < first + 3], [0.0] * 189)
            changes = {0: {"delay1": 1000.0}} if messages else {}
            self.assertSameBits(y, model.coil2(impulse(192), 44100, changes))

    def test_matches_the_float32_model_bit_for_bit(self):
        x = noise(4096, 2)
        messages = [(0, "delay1 60"), (0, "delay2 7.25"), (0, "delay3 11.5"), (0, "fb1 0.6"),
                    (0, "fb2 -0.55"), (0, "fb3 0.45"),
                    (16, "br1 0"), (16, "spacing1 80"), (16, "spacing2 10"),
                    (32, "br2 5"), (32, "br3 -3"), (32, "delay3 400"),
                    (48, "delay1 1000"), (48, "fb1 -0.7"), (48, "br1 1.7")]
        changes = {}
        for k, text in messages:
            name, value = text.split()
            changes.setdefault(64 * k, {})[name] = f32(float(value))
        for rate in (48000, 96000):
            r = self.pd.render("coil2~ %d" % rate, inputs=[x], rate=rate, messages=messages)
            self.assertEqual(r.errors(), [])
            self.assertSameBits(r.outputs[0], model.coil2(x, rate, changes), "at %d Hz" % rate)


if __name__ == "__main__":
    main()
