"""shimmer~ inside the real Pd: its controls, the chorus bit for bit against a
single-precision reading of the algorithm across the first latches at 48000 Hz, the
delay-free one-pole recursion, and the modulator held still by smooth_lop 0 or by
frequency_Hz 0."""

import math
import random

from pdharness import HostTest, f32, impulse, main, same_bits


def noise(n, seed):
    rng = random.Random(seed)
    return [f32(rng.uniform(-1, 1)) for _ in range(n)]


def chorus_model(x, rate, depth=0.3, delay_ms=7.0, fb=0.24, hz=8.0, smooth=500.0):
    """The chorus in float32, every operation rounded, run as one block."""
    depth, delay_ms, fb, hz, smooth = (f32(v) for v in (depth, delay_ms, fb, hz, smooth))
    R = min(192000, max(1, rate))
    fR = float(R)
    reciprocal = f32(1.0 / fR)
    per_ms = f32(f32(0.001) * fR)
    rho = f32(math.exp(-f32(smooth * reciprocal)))
    sigma = f32(1.0 - rho)
    D = f32(delay_ms * per_ms)
    N = f32(fR / hz) if hz != 0 else math.inf
    third, sixth = f32(0.33333334), f32(0.16666667)

    buf = [0.0] * 32768
    gen = cand = held = ramp = v = sm = y1 = 0.0
    gen, hold = 0, 0
    out = []
    for I, xi in enumerate(x):
        buf[I & 32767] = f32(f32(fb * y1) + xi)
        gen = (gen * 1103515245 + 12345) & 0xFFFFFFFF
        signed = gen - (1 << 32) if gen >= (1 << 31) else gen
        if N > f32(hold):
            new_cand, new_hold, new_held = f32(f32(signed) * 2.0 ** -31), hold + 1, held
        else:
            new_cand, new_hold, new_held = 0.0, 1, cand
        new_ramp = f32(ramp - 1) if new_held == held else N
        if new_ramp > 0:
            new_v = f32(f32(f32(new_held - v) / new_ramp) + v)
        else:
            new_v = new_held
        new_sm = f32(f32(sigma * new_v) + f32(rho * sm))
        d = f32(f32(f32(new_sm * depth) + 1.0) * D)
        i0 = math.trunc(d)
        j = math.trunc(f32(d - 1.0))
        a0 = f32(d - i0)
        a1 = f32(d - (i0 + 1))
        a2 = f32(d - (i0 + 2))
        am = f32(f32(d + 1.0) - i0)
        s = [buf[(I - (j + m)) & 32767] for m in range(4)]
        P = f32(a1 * a2)
        Q = f32(am * a0)
        left = f32(f32(f32(am * P) * s[1]) - f32(f32(a2 * Q) * s[2]))
        left = f32(left - f32(f32(P * a0) * f32(third * s[0])))
        y = f32(f32(left * 0.5) + f32(f32(f32(a1 * sixth) * Q) * s[3]))
        out.append(y)
        y1, cand, hold, held, ramp, v, sm = y, new_cand, new_hold, new_held, new_ramp, new_v, new_sm
    return out


class Controls(HostTest):
    def test_five_sliders_under_their_paths(self):
        r = self.pd.render("shimmer~ 48000", frames=64, rate=48000, messages=[
            (0, "bang"), (0, "DelayTime-ms 12.5"), (0, "DelayTime-ms"), (0, "smooth-lop")])
        self.assertIn("[torvik] shimmer~: 1 inputs, 1 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "hslider /shimmer/ChorusDepth 0.3 0.3 0 0.5 0.001"),
            (0, "hslider /shimmer/DelayTime-ms 7 7 0 100 0.1"),
            (0, "hslider /shimmer/fb 0.24 0.24 0 0.99 0.01"),
            (0, "hslider /shimmer/frequency-Hz 8 8 1 1000 1"),
            (0, "hslider /shimmer/smooth-lop 500 500 0 1000 1"),
            (0, "/shimmer/DelayTime-ms 12.5"), (0, "/shimmer/smooth-lop 500")])
        self.assertEqual(r.errors(), [])


class Chorus(HostTest):
    def render(self, x, rate=48000, messages=()):
        r = self.pd.render("shimmer~ %d" % rate, inputs=[x], rate=rate, frames=len(x),
                           messages=[(0, m) for m in messages])
        self.assertEqual(r.errors(), [])
        return r.outputs[0]

    def test_defaults_at_48000_bit_for_bit_through_two_latches(self):
        # Latches at samples 6000 and 12000: the glide, the smoothing and the moving
        # Lagrange read all take part.
        x = noise(13000, 1)
        out = self.render(x)
        self.assertTrue(same_bits(out, chorus_model(x, 48000)))

    def test_other_settings_bit_for_bit(self):
        x = noise(6000, 2)
        cases = [(44100, dict(depth=0.5, delay_ms=20.0, fb=0.9, hz=300.0, smooth=40.0)),
                 (48000, dict(depth=0.5, delay_ms=0.01, fb=0.5, hz=1000.0, smooth=1000.0)),
                 (96000, dict(depth=0.1, delay_ms=3.3, fb=0.0, hz=7.0, smooth=500.0))]
        for rate, c in cases:
            out = self.render(x, rate, messages=[
                "ChorusDepth %r" % c["depth"], "DelayTime-ms %r" % c["delay_ms"],
                "fb %r" % c["fb"], "frequency-Hz %r" % c["hz"], "smooth-lop %r" % c["smooth"]])
            self.assertTrue(same_bits(out, chorus_model(x, rate, **c)), "%d Hz %r" % (rate, c))

    def test_the_first_echoes_sit_at_the_base_delay(self):
        # D = 336.00003 at 48000 Hz: the impulse comes out at 336, and each pass through
        # the feedback adds D + 1.
        out = self.render(impulse(1200))
        self.assertEqual(max(range(1200), key=lambda i: abs(out[i])), 336)
        self.assertAlmostEqual(out[336], 1.0, delta=1e-4)
        self.assertAlmostEqual(out[673], 0.24, delta=1e-4)
        self.assertAlmostEqual(out[1010], 0.24 * 0.24, delta=1e-4)

    def test_no_delay_is_a_one_pole_recursion(self):
        x = noise(3000, 3)
        out = self.render(x, messages=["DelayTime-ms 0", "fb 0.9"])
        expected, y = [], 0.0
        g = f32(0.9)
        for v in x:
            y = f32(f32(g * y) + v)
            expected.append(y)
        self.assertTrue(same_bits(out, expected))

    def test_the_delay_stays_at_the_base_without_smoothing_or_latches(self):
        x = noise(20000, 4)
        moving = self.render(x)
        unsmoothed = self.render(x, messages=["smooth-lop 0"])
        unlatched = self.render(x, messages=["frequency-Hz 0"])
        self.assertTrue(same_bits(unsmoothed, unlatched))
        self.assertTrue(same_bits(moving[:6000], unlatched[:6000]))
        self.assertFalse(same_bits(moving[6000:6001], unlatched[6000:6001]))


if __name__ == "__main__":
    main()
