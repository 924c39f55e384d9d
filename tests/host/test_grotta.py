"""grotta~ inside the real Pd: its control under its path, the opening of the impulse
response, silent outlets 3 and 4, the same output at every rate, and all four outlets
bit for bit against a float32 model while "fb scaling" changes by message."""

import random

from pdharness import HostTest, impulse, main
from pdharness import f32_flushed as f

def noise(n, seed):
    rng = random.Random(seed)
    return [f(rng.uniform(-1, 1)) for _ in range(n)]


G07, GM07, G006 = f(0.7), f(-0.7), f(0.06)
COMBS = ((2048, 1867, f(0.773)), (2048, 1601, f(0.802)), (4096, 2053, f(0.753)),
         (4096, 2251, f(0.733)))


def grotta(x, changes=None, block=64):
    """Output 1 of grotta~ for input x; `changes` maps a sample index (a block start)
    to the fb scaling that holds from there on."""
    changes = changes or {}
    ap = [[0.0] * 512, [0.0] * 128, [0.0] * 64]
    cl = [[0.0] * size for size, _, _ in COMBS]
    tap = [0.0] * 3      # allpass taps read in the previous sample
    ctap = [0.0] * 4     # comb taps read in the previous sample
    fb = 1.0
    k = [0.0] * 4
    out = []
    for t, xv in enumerate(x):
        if t % block == 0:
            fb = changes.get(t, fb)
            k = [f(fb * g) for _, _, g in COMBS]
        a1 = f(f(G07 * tap[0]) + f(G006 * xv))
        ap[0][t & 511] = a1
        n1 = ap[0][(t - 346) & 511]
        a2 = f(f(f(G07 * tap[1]) + tap[0]) + f(GM07 * a1))
        ap[1][t & 127] = a2
        n2 = ap[1][(t - 112) & 127]
        a3 = f(f(f(G07 * tap[2]) + tap[1]) + f(GM07 * a2))
        ap[2][t & 63] = a3
        n3 = ap[2][(t - 36) & 63]
        s = f(f(GM07 * a3) + tap[2])
        c = []
        for i, (size, back, _) in enumerate(COMBS):
            term = f(k[i] * ctap[i])
            v = f(s + term) if i == 3 else f(term + s)
            cl[i][t & (size - 1)] = v
            c.append(v)
        out.append(f(4.0 * f(f(f(c[1] + c[0]) + c[2]) + c[3])))
        ctap = [cl[i][(t - back) & (size - 1)] for i, (size, back, _) in enumerate(COMBS)]
        tap = [n1, n2, n3]
    return out


class Grotta(HostTest):
    def test_control_under_its_path(self):
        r = self.pd.render("grotta~", frames=64, messages=[(0, "bang")])
        self.assertIn("[torvik] grotta~: 1 inputs, 4 outputs", r.console)
        self.assertEqual(r.control, [(0, "hslider /grotta/fb-scaling 1 1 0 10 0.01")])
        self.assertEqual(r.errors(), [])

    def test_impulse_response_opens_with_the_allpass_echoes(self):
        r = self.pd.render("grotta~", inputs=[impulse(2048)], rate=48000)
        y1, y2, y3, y4 = r.outputs
        self.assertAlmostEqual(y1[0], -0.32928, delta=1e-6)
        self.assertEqual(y2, [-v for v in y1])
        self.assertEqual(y3, [0.0] * 2048)
        self.assertEqual(y4, [0.0] * 2048)
        self.assertEqual([i for i in range(114) if y1[i] != 0.0], [0, 37, 74, 111, 113])

    def test_same_samples_at_every_rate(self):
        x = noise(6000, 1)
        first = None
        for rate in (22050, 48000, 96000):
            y = self.pd.render("grotta~", inputs=[x], rate=rate).outputs[0]
            if first is None:
                first = y
            else:
                self.assertSameBits(y, first, "at %d Hz" % rate)

    def test_matches_the_float32_model_bit_for_bit(self):
        x = noise(8192, 2)
        messages = [(0, "fb-scaling 0.5"), (20, "fb-scaling 0"), (33, "fb-scaling 1.2"),
                    (70, "fb-scaling 1")]
        changes = {64 * k: f(float(text.split()[1])) for k, text in messages}
        r = self.pd.render("grotta~", inputs=[x], rate=44100, messages=messages)
        self.assertEqual(r.errors(), [])
        want = grotta(x, changes)
        self.assertSameBits(r.outputs[0], want, "output 1")
        self.assertSameBits(r.outputs[1], [-v for v in want], "output 2")
        self.assertEqual(r.outputs[2], [0.0] * len(x))
        self.assertEqual(r.outputs[3], [0.0] * len(x))


if __name__ == "__main__":
    main()
