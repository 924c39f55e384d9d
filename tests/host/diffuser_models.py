"""Sample-by-sample models of coil1~, coil2~, spindle~ and quiver~ in Python, every
operation rounded to float32 (and flushed to zero below the normal range, as the host
binding runs its processors), for bit-for-bit comparison with the objects inside Pd.

Controls change only at block starts: `changes` maps a sample index (a multiple of
the block size) to a dict of control values that take effect from that sample on.
"""

from pdharness import trunc32
from pdharness import f32_flushed as f


def clamp_rate(rate):
    return 1 if rate < 1 else (192000 if rate > 192000 else rate)


class Tap:
    """Linear tap of a line of size n at delay p: ages i and i + 1, weights w0 and w1."""

    def __init__(self, p, n):
        i = trunc32(p)
        self.w0 = f(f(float(i + 1)) - p)
        self.w1 = f(p - f(float(i)))
        self.near = i & (n - 1)
        self.far = (i + 1) & (n - 1)
        self.mask = n - 1

    def near_term(self, line, t):
        return f(self.w0 * line[(t - self.near) & self.mask])

    def far_term(self, line, t):
        return f(self.w1 * line[(t - self.far) & self.mask])

    def far_first(self, line, t):
        return f(self.far_term(line, t) + self.near_term(line, t))


def selector(b):
    return 1 if b >= 1.0 else 0


def _blocks(x, changes, controls, block):
    """Yields (start, end) of each block after applying its control changes."""
    for start in range(0, len(x), block):
        controls.update(changes.get(start, {}))
        yield start, min(start + block, len(x))


def coil1(x, rate, changes=None, block=64):
    c = dict(fb1=0.0, fb2=0.0, delay1=1.0, delay2=1.0, spacing=f(37.8), brightness1=1.0,
             brightness2=1.0)
    cr = clamp_rate(rate)
    centi, milli = f(cr * f(0.01)), f(cr * f(0.001))
    pre, inner, post = [0.0] * 4096, [0.0] * 16384, [0.0] * 4096
    itap, otap = [0.0, 0.0], [0.0, 0.0]
    y = [0.0] * len(x)
    for start, end in _blocks(x, changes or {}, c, block):
        D = f(c["delay2"] * milli)
        diff = f(f(f(-0.001) * c["delay2"]) + f(f(0.001) * c["delay1"]))
        A = f(f(c["spacing"] * centi) * diff)
        B = f(f(f(f(f(-0.01) * c["spacing"]) + 1.0) * diff) * float(cr))
        b1, b2 = selector(c["brightness1"]), selector(c["brightness2"])
        ta, td, tb = Tap(A, 4096), Tap(D, 16384), Tap(B, 4096)
        fb1, fb2 = c["fb1"], c["fb2"]
        for t in range(start, end):
            m1 = f(f(fb1 * otap[1]) + x[t])
            pre[t & 4095] = m1
            m2 = f(f(ta.near_term(pre, t) + f(fb2 * itap[1])) + ta.far_term(pre, t))
            inner[t & 16383] = m2
            itap[0] = td.far_first(inner, t)
            post[t & 4095] = f(f(-fb2 * m2) + itap[b2])
            otap[0] = tb.far_first(post, t)
            y[t] = f(f(-fb1 * m1) + otap[b1])
            otap[1], itap[1] = otap[0], itap[0]
    return y


def segment_limit(v):
    r = v if 2.0 < v else 2.0
    return r if r < 4096.0 else 4096.0


def coil2(x, rate, changes=None, block=64):
    c = dict(fb1=0.0, fb2=0.0, fb3=0.0, delay1=1.0, delay2=1.0, delay3=1.0, spacing1=f(37.8),
             spacing2=f(37.8), br1=1.0, br2=1.0, br3=1.0)
    cr = clamp_rate(rate)
    centi, milli = f(cr * f(0.01)), f(cr * f(0.001))
    pre, inner1, mid = [0.0] * 4096, [0.0] * 16384, [0.0] * 4096
    inner2, post = [0.0] * 16384, [0.0] * 4096
    tap1, tap2, otap = [0.0, 0.0], [0.0, 0.0], [0.0, 0.0]
    y = [0.0] * len(x)
    k1, k2 = f(-0.001), f(0.001)
    for start, end in _blocks(x, changes or {}, c, block):
        diff = f(f(f(k1 * c["delay2"]) + f(k2 * c["delay1"])) + f(k1 * c["delay3"]))
        r1 = f(f(f(-0.01) * c["spacing1"]) + 1.0)
        r2 = f(f(f(-0.01) * c["spacing2"]) + 1.0)
        ta = Tap(segment_limit(f(f(centi * c["spacing1"]) * diff)), 4096)
        td2 = Tap(f(milli * c["delay2"]), 16384)
        tc = Tap(segment_limit(f(f(f(centi * c["spacing2"]) * r1) * diff)), 4096)
        td3 = Tap(f(milli * c["delay3"]), 16384)
        te = Tap(segment_limit(f(f(f(r2 * r1) * float(cr)) * diff)), 4096)
        b1, b2, b3 = selector(c["br1"]), selector(c["br2"]), selector(c["br3"])
        fb1, fb2, fb3 = c["fb1"], c["fb2"], c["fb3"]
        for t in range(start, end):
            m1 = f(f(fb1 * otap[1]) + x[t])
            pre[t & 4095] = m1
            m2 = f(f(ta.near_term(pre, t) + f(fb2 * tap1[1])) + ta.far_term(pre, t))
            inner1[t & 16383] = m2
            tap1[0] = td2.far_first(inner1, t)
            mid[t & 4095] = f(f(-fb2 * m2) + tap1[b2])
            m3 = f(f(tc.near_term(mid, t) + f(fb3 * tap2[1])) + tc.far_term(mid, t))
            inner2[t & 16383] = m3
            tap2[0] = td3.far_first(inner2, t)
            post[t & 4095] = f(f(-fb3 * m3) + tap2[b3])
            otap[0] = te.far_first(post, t)
            y[t] = f(f(-fb1 * m1) + otap[b1])
            otap[1], tap2[1], tap1[1] = otap[0], tap2[0], tap1[0]
    return y


def spindle(x, rate, changes=None, block=64):
    c = dict(fb2=0.0, fb4=0.0, delay1=1.0, delay2=1.0, delay3=1.0, delay4=1.0)
    milli = f(clamp_rate(rate) * f(0.001))
    pre1, loop1 = [0.0] * 32768, [0.0] * 131072
    pre2, loop2 = [0.0] * 32768, [0.0] * 131072
    tap1, tap2 = [0.0, 0.0], [0.0, 0.0]
    y = [0.0] * len(x)
    for start, end in _blocks(x, changes or {}, c, block):
        t1, t2 = Tap(f(milli * c["delay1"]), 32768), Tap(f(milli * c["delay2"]), 131072)
        t3, t4 = Tap(f(milli * c["delay3"]), 32768), Tap(f(milli * c["delay4"]), 131072)
        fb2, fb4 = c["fb2"], c["fb4"]
        for t in range(start, end):
            pre1[t & 32767] = x[t]
            m1 = f(f(t1.near_term(pre1, t) + f(fb2 * tap1[1])) + t1.far_term(pre1, t))
            loop1[t & 131071] = m1
            tap1[0] = t2.far_first(loop1, t)
            pre2[t & 32767] = f(f(-fb2 * m1) + tap1[1])
            m2 = f(f(t3.near_term(pre2, t) + f(fb4 * tap2[1])) + t3.far_term(pre2, t))
            loop2[t & 131071] = m2
            tap2[0] = t4.far_first(loop2, t)
            y[t] = f(f(-fb4 * m2) + tap2[1])
            tap2[1], tap1[1] = tap2[0], tap1[0]
    return y


def quiver(x, rate, changes=None, block=64):
    c = dict(innerap1fb=f(0.25), ap1samps=2734.0)
    glide = f(clamp_rate(rate) * f(0.6))
    third, sixth = f(1.0 / 3.0), f(1.0 / 6.0)
    line = [0.0] * 16384
    last, count, delay, tap = [0.0, 0.0], [0.0, 0.0], [0.0, 0.0], [0.0, 0.0]
    y = [0.0] * len(x)
    for start, end in _blocks(x, changes or {}, c, block):
        g, G = c["innerap1fb"], c["ap1samps"]
        for t in range(start, end):
            line[t & 16383] = f(f(g * tap[1]) + x[t])
            last[0] = G
            count[0] = glide if (G < last[1] or G > last[1]) else f(count[1] - 1.0)
            d = f(f(f(G - delay[1]) / count[0]) + delay[1]) if count[0] > 0 else G
            delay[0] = d
            i, j = trunc32(d), trunc32(f(d - 1.0))
            fi, fi1, fi2 = f(float(i)), f(float(i + 1)), f(float(i + 2))
            p = f(f(f(1.0 + d) - fi) * f(d - fi))
            q = f(f(d - fi1) * f(d - fi2))
            L0 = line[(t - j) & 16383]
            L1 = line[(t - (j + 1)) & 16383]
            L2 = line[(t - (j + 2)) & 16383]
            L3 = line[(t - (j + 3)) & 16383]
            T2 = f(f(f(d - fi2) * p) * L2)
            T1 = f(f(f(f(1.0 + d) - fi) * q) * L1)
            T0 = f(f(-f(q * f(d - fi)) * third) * L0)
            T3 = f(f(f(f(d - fi1) * sixth) * p) * L3)
            tap[0] = f(f(f(f(T1 - T2) + T0) * 0.5) + T3)
            y[t] = f(tap[1] - x[t])
            tap[1], delay[1], count[1], last[1] = tap[0], delay[0], count[0], last[0]
    return y
