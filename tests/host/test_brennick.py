"""brennick~ inside the real Pd: its controls under their paths, which inlet reaches
which outlets, all four outlets bit for bit against a float32 model across the first
draw of the random factor and while the controls change by message (a tiny room and
values beyond the declared ranges included), and the same output at 48000 Hz whether
the rate is given or taken from the host."""

import math
import random

from pdharness import HostTest, main, trunc32
from pdharness import f32_flushed as f

def i32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def noise(n, seed):
    rng = random.Random(seed)
    return [f(rng.uniform(-1, 1)) for _ in range(n)]


def c(v):
    return f(v)


C_SQ, C_W, C_K0, C_K1 = c(438.09525), c(0.030303031), c(0.002915452), c(1.4577259e-05)
C_H, C_T0, C_T1, C_T2, C_T3 = c(0.0017201166), c(1.0574207), c(0.9320486), c(1.0341138), c(0.9877896)
C_E5, C_343, C_MM, C_TENTH = c(1e-05), c(0.343), c(0.001), c(0.1)
C_THIRD, C_SIXTH, C_2M30 = c(0.33333334), c(0.16666667), c(9.313226e-10)


def held_within(x, lo, hi):
    """A control outside its declared range acts as the nearest end (NaN as the lower)."""
    if not x >= lo:
        return lo
    return hi if x > hi else x


def path1_length(R):
    a = f(R * C_SQ)
    d1 = f(math.sqrt(f(f(a * a) + 64000000.0)))
    return f(f(d1 * C_T1) - 8000.0)


def targets(R, E, D, rate):
    fr = float(rate)
    S, P = f(fr * c(2.915452e-06)), f(fr * c(1.4577259e-08))
    Q, W = f(fr * C_MM), f(fr * c(1.7201166e-06))
    R = held_within(R, 0.0, 99.0)
    E = held_within(E, 0.0, 99.0)
    D = held_within(D, c(0.833), 99.0)
    a = f(R * C_SQ)
    w = f(R * C_W)
    w = w if w < 1.0 else 1.0
    d1 = f(math.sqrt(f(f(a * a) + 64000000.0)))
    g = f(w * E)
    k = f(C_K0 + f(g * C_K1))
    e = f(f(R * 326.0) - 2100.0)
    e = f(e + e)
    d3 = f(math.sqrt(f(f(d1 * d1) + f(e * e))))
    q = f(1.0 / D)
    h = f(f(q * C_H) * g)
    kp, km = f(C_K0 + h), f(C_K0 - h)
    V = f(q * W)
    t0 = f(f(d1 * C_T0) - 8000.0)
    t1 = max(f(f(d1 * C_T1) - 8000.0), path1_length(c(7.1)))
    t2 = f(f(d3 * C_T2) - 8000.0)
    t3 = f(f(d3 * C_T3) - 8000.0)
    C, B, L, M = [0.0] * 4, [0.0] * 4, [0.0] * 4, [0.0] * 4
    for n, t in ((0, t0), (1, t1)):
        C[n] = f(f(f(C_E5 * f(g * t)) + 10.0) / f(f(f(t * C_343) * k) + 10.0))
        B[n] = f(5.5 / f(f(t * C_MM) + 5.5))
        L[n] = f(S * t)
        M[n] = f(f(g * t) * P)
    C[2] = f(f(f(C_E5 * f(g * t2)) + 10.0) / f(f(f(t2 * C_343) * kp) + 10.0))
    C[3] = f(f(f(C_E5 * f(f(w * t3) * E)) + 10.0) / f(f(f(C_343 * t3) * kp) + 10.0))
    for n, t in ((2, t2), (3, t3)):
        B[n] = f(8.0 / f(f(t * C_MM) + 8.0))
        x = f(km * t)
        L[n] = f((x if x > C_TENTH else C_TENTH) * Q)
    M[2] = f(f(g * t2) * V)
    M[3] = f(V * f(f(w * t3) * E))
    return C, B, L, M


class Ramp:
    def __init__(self):
        self.target = self.count = self.value = 0.0

    def step(self, T, N):
        n = N if (T < self.target or T > self.target) else f(self.count - 1.0)
        v = f(f(f(T - self.value) / n) + self.value) if n > 0.0 else T
        self.target, self.count, self.value = T, n, v
        return v


def read(line, mask, I, d):
    j, m = trunc32(d), trunc32(f(d - 1.0))
    u0 = f(f(d + 1.0) - f(float(j)))
    u1 = f(d - f(float(j)))
    u2 = f(d - f(float(j + 1)))
    u3 = f(d - f(float(j + 2)))
    A, B = f(u0 * u1), f(u2 * u3)
    x0, x1, x2, x3 = (line[(I - m - i) & mask] for i in range(4))
    first = f(f(f(u0 * B) * x1) - f(f(u3 * A) * x2))
    third = f(f(-f(B * u1) * C_THIRD) * x0)
    return f(f(f(first + third) * 0.5) + f(f(f(u2 * C_SIXTH) * A) * x3))


def brennick(x0, x1, rate, changes=None, block=64):
    """The four outputs for inputs x0, x1; `changes` maps a sample index (a block
    start) to a dict of control values ("R", "E", "D") that hold from there on."""
    changes = changes or {}
    fr = f(float(max(1, min(192000, rate))))
    Ns, Nl = f(fr * c(0.3)), f(fr * c(0.6))
    lines = [[0.0] * 65536 for _ in range(4)]  # input 1, input 1 negated, input 0, input 0 negated
    source = (1, 2, 0, 3)
    ap = [[0.0] * 16384 for _ in range(4)]
    zprev = [0.0] * 4
    ramps = [[Ramp() for _ in range(4)] for _ in range(4)]  # coefficient, delay, gain, allpass delay
    hold, state, H = 0, 0, [0.0] * 4
    controls = {"R": 50.0, "E": 50.0, "D": 50.0}
    out = [[], [], [], []]
    T = None
    for I in range(len(x0)):
        if I % block == 0:
            controls.update(changes.get(I, {}))
            T = targets(controls["R"], controls["E"], controls["D"], fr)
        C, B, L, M = T
        at = I & 65535
        lines[0][at] = x1[I]
        lines[1][at] = -x1[I]
        previous = hold
        hold = 1 if previous >= 56000 else previous + 1
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        r = f(f(f(f(f(float(i32(state))) * C_2M30) - 1.0) * c(0.01)) + 1.0)
        for n, when in enumerate((14000, 28000, 42000, 56000)):
            if previous == when:
                H[n] = r
        for n in range(4):
            coef, delay, gain, apdelay = ramps[n]
            K = coef.step(C[n], Ns)
            if n == 1:
                lines[2][at] = x0[I]
            elif n == 3:
                lines[3][at] = -lines[2][at]
            d = delay.step(f(L[n] * H[n]), Ns)
            G = gain.step(B[n], Ns)
            y = read(lines[source[n]], 65535, I, d)
            v = f(f(G * y) + f(K * zprev[n]))
            ap[n][I & 16383] = v
            p = apdelay.step(f(M[n] * H[n]), Nl)
            z = read(ap[n], 16383, I, p)
            out[n].append(f(f(-K * v) + zprev[n]))
            zprev[n] = z
    return out


class Brennick(HostTest):
    def test_controls_under_their_paths(self):
        r = self.pd.render("brennick~", frames=64, messages=[(0, "bang")])
        self.assertIn("[torvik] brennick~: 2 inputs, 4 outputs", r.console)
        self.assertEqual(r.control, [
            (0, "nentry /brennick/distance 50 50 0.833 99 0.1"),
            (0, "nentry /brennick/efx 50 50 0 99 0.1"),
            (0, "nentry /brennick/room-size 50 50 0 99 0.1")])
        self.assertEqual(r.errors(), [])

    def test_each_inlet_reaches_its_two_outlets(self):
        silent = [0.0] * 4096
        for fed, reached in ((0, (1, 3)), (1, (0, 2))):
            x = [silent, silent]
            x[fed] = noise(4096, 5)
            r = self.pd.render("brennick~", inputs=x, rate=48000)
            for o in range(4):
                heard = any(v != 0.0 for v in r.outputs[o])
                self.assertEqual(heard, o in reached, "input %d, output %d" % (fed, o))

    def test_matches_the_float32_model_bit_for_bit(self):
        # 15 000 samples: path 0's factor is drawn at sample 14000, while the controls
        # move by message into a tiny room, then outside their ranges and back.
        n, rate = 15040, 48000
        x0, x1 = noise(n, 1), noise(n, 2)
        messages = [(40, "room-size 20"), (40, "efx 80"), (80, "distance 3"),
                    (120, "room-size 3"), (160, "distance 0"), (190, "efx 300"),
                    (215, "room-size 7.1"), (215, "efx 99"), (215, "distance 0.833")]
        keys = {"room-size": "R", "efx": "E", "distance": "D"}
        changes = {}
        for k, text in messages:
            name, value = text.split()
            changes.setdefault(64 * k, {})[keys[name]] = f(float(value))
        r = self.pd.render("brennick~", inputs=[x0, x1], rate=rate, messages=messages)
        self.assertEqual(r.errors(), [])
        want = brennick(x0, x1, rate, changes)
        for o in range(4):
            self.assertSameBits(r.outputs[o], want[o], "output %d" % o)

    def test_rate_given_or_taken_from_the_host(self):
        x0, x1 = noise(3000, 3), noise(3000, 4)
        given = self.pd.render("brennick~ 48000", inputs=[x0, x1], rate=48000)
        taken = self.pd.render("brennick~", inputs=[x0, x1], rate=48000)
        other = self.pd.render("brennick~ 48000", inputs=[x0, x1], rate=44100)
        for o in range(4):
            self.assertSameBits(taken.outputs[o], given.outputs[o], "output %d" % o)
            self.assertSameBits(other.outputs[o], given.outputs[o], "output %d" % o)


if __name__ == "__main__":
    main()
