"""quiver~ inside the real Pd: its controls under their paths, the direct path and the
echoes after the first glide at 44100 Hz, and its output bit for bit against a float32
model through glides started and interrupted by messages."""

import random

import diffuser_models as model
from pdharness import HostTest, f32, impulse, main


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


class Quiver(HostTest):
    def test_controls_under_their_paths(self):
        r = self.pd.render("quiver~", frames=64, messages=[(0, "bang")])
        self.assertIn("[torvik] quiver~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "hslider /quiver/ap1samps 2734 2734 1 10000 1"),
            (0, "hslider /quiver/innerap1fb 0.25 0.25 -1 1 0.01")])
        self.assertEqual(r.errors(), [])

    def test_direct_path_and_echoes_after_the_glide(self):
        # The delay glides from 0 to 2734 samples during the first 0.6 s (26460 samples
        # at 44100 Hz); an impulse after that gives -1 at once, 1.0 after 2735 samples
        # and 0.25 after 5470.
        at = 26560
        x = impulse(at + 8300, at)
        r = self.pd.render("quiver~", inputs=[x], rate=44100)
        y = r.outputs[0][at:]
        echoes = {0: -1.0, 2735: 1.0, 5470: 0.25, 8205: 0.0625}
        self.assertEqual([(i, v) for i, v in enumerate(y) if v != 0.0], sorted(echoes.items()))
        self.assertEqual(r.outputs[0][:at], [0.0] * at)

    def test_matches_the_float32_model_bit_for_bit(self):
        # At 22050 Hz a glide takes 13230 samples: one from the start, interrupted by a
        # new target two thirds of the way, a second one interrupted again, and gain
        # changes during glides.
        x = noise(16384, 4)
        messages = [(0, "ap1samps 300.5"), (0, "innerap1fb 0.6"), (140, "ap1samps 40"),
                    (150, "innerap1fb -0.8"), (180, "ap1samps 1000.75"), (250, "ap1samps 0.25")]
        changes = {}
        for k, text in messages:
            name, value = text.split()
            changes.setdefault(64 * k, {})[name] = f32(float(value))
        for rate in (22050, 44100):
            r = self.pd.render("quiver~ %d" % rate, inputs=[x], rate=rate, messages=messages)
            self.assertEqual(r.errors(), [])
            self.assertSameBits(r.outputs[0], model.quiver(x, rate, changes), "at %d Hz" % rate)


if __name__ == "__main__":
    main()
