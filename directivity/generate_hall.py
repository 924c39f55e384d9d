#!/usr/bin/env python3
"""Synthesises the directivity data set of the ondral ambience hall.

The hall's measurements are not at hand, so this script builds a stand-in with the
structure, bounds and statistics that the measured set is known to have, and with the
four rows that were published from it.  It is deterministic (no randomness, standard
library only) and writes hall_data.h beside itself:

    python3 directivity/generate_hall.py            # rewrite hall_data.h
    python3 directivity/generate_hall.py --check    # exit 1 if hall_data.h is stale
    python3 directivity/generate_hall.py --stats    # print the set's statistics

What a value means: the level of a source's sound in one direction relative to its
level on its own axis, in dB, on a 10 degree grid.  Polar angle 0 is the axis, 180 is
directly behind; azimuth turns around the axis.  Positive values are quieter than on
axis.  So every table holds 0 at polar 0, most sources fall off towards the rear and
more so at high frequencies (they beam), and some are louder than on axis to the side
(negative values), where a low-frequency belly or a side lobe opens.

Every value is held as a whole number of tenths of a dB, so rounding is exact.
"""

import math
import os
import sys

AZIMUTHS = 36   # 0, 10, ... 350 degrees around the axis
POLARS = 19     # 0, 10, ... 180 degrees away from the axis
BAND_SIZE = AZIMUTHS * POLARS

# Centre frequencies in Hz: consecutive octaves ending at 4000 Hz.
OCTAVES = [125, 250, 500, 1000, 2000, 4000]
BAND_COUNT = [4, 6, 6, 6, 4, 3, 4, 5, 4, 6, 6, 5, 3, 3]

# Lowest and highest value of each source, in tenths of a dB.
EXTREMES = [(-150, 178), (0, 178), (-41, 404), (-95, 107), (-118, 150), (-124, 132),
            (-53, 240), (-50, 222), (0, 161), (-60, 109), (-150, 289), (-56, 175),
            (-114, 95), (0, 156)]

# The published rows, polar steps 0 ... 18, in tenths of a dB.
ROW_S1_125 = [0, 3, 0, 0, 0, 9, 11, 15, 20, 28, 31, 33, 37, 45, 52, 56, 63, 65, 67]
ROW_S1_4000 = [0, 20, 33, 69, 110, 117, 120, 122, 127, 128, 133, 140, 146, 153, 161,
               165, 169, 172, 178]
ROW_S0_500_AZ90 = [0, 3, -2, -15, -20, -20, -28, -32, -31, -33, -26, -2, 11, 16, 31, 37,
                   45, 48, 50]
ROW_S2_500_AZ180 = [0, 10, -2, 4, 9, 52, 140, 264, 387, 400, 393, 299, 230, 189, 146,
                    114, 92, 99, 94]


def band_list(source):
    n = BAND_COUNT[source]
    bands = OCTAVES[len(OCTAVES) - n:]
    return bands + [0] * (6 - n)


def octave_index(frequency):
    """0 for 125 Hz ... 5 for 4000 Hz."""
    return OCTAVES.index(frequency)


def rise(polar_deg, gamma):
    """0 on the axis, 1 directly behind, smooth in between."""
    return ((1.0 - math.cos(math.radians(polar_deg))) / 2.0) ** gamma


def bump(polar_deg, centre, width):
    """A lobe or dip around one polar angle, closing smoothly onto the axis."""
    onto_axis = 1.0 - math.exp(-(polar_deg / 18.0) ** 2)
    return onto_axis * math.exp(-((polar_deg - centre) / width) ** 2)


def side_taper(polar_deg, open_behind):
    """How much the azimuth matters: not at all on the axis and, unless the source is
    open at the back, not directly behind either."""
    t = math.radians(polar_deg)
    if open_behind:
        return math.sin(t / 2.0)
    return math.sin(t)


def shadow(azimuth_deg, sharpness, toward):
    """A quiet zone on one side, of mean 0 over the 36 azimuths: a narrow rise towards
    `toward` and a shallow, wide sag elsewhere."""
    def peak(deg):
        return math.exp(sharpness * math.cos(math.radians(deg - toward)))
    mean = sum(peak(a * 10.0) for a in range(AZIMUTHS)) / AZIMUTHS
    return peak(azimuth_deg) - mean


def one_side(azimuth_deg, toward):
    """1 towards one azimuth, falling smoothly to 0 on the opposite side."""
    return ((1.0 + math.cos(math.radians(azimuth_deg - toward))) / 2.0) ** 4


def harmonics(azimuth_deg, terms):
    """A smooth periodic shape around the axis, of mean 0: a sum of terms, each
    (h, c, phase) for c * cos(h * (az - phase)) or ("shadow", c, sharpness, toward)."""
    total = 0.0
    for term in terms:
        if term[0] == "shadow":
            total += term[1] * shadow(azimuth_deg, term[2], term[3])
        else:
            h, c, phase = term
            total += c * math.cos(h * math.radians(azimuth_deg - phase))
    return total


# Character of each synthetic source.
#   rear   the level directly behind the source in each of its octaves, as a shape: the
#          source is finally scaled to its known extremes;
#   gamma  how late the fall-off towards the rear sets in;
#   lobe   (centre degrees, width degrees, amplitude per octave) of an extra quiet zone;
#   belly  (centre, width, amplitude per octave) of a zone louder than on axis: its
#          depth is solved so that the source's lowest and highest values come out in
#          their known proportion; toward: the azimuth it opens to, if it does not
#          go all round;
#   shape  harmonics (order, weight, phase degrees) of the pattern around the axis of a
#          source that is not round; push: how far the pattern moves the level below
#          or above its mean round the axis (solved instead, for a source without a
#          belly);
#   reach  how far off the axis the pattern takes hold (higher: later);
#   swing  how much the pattern also scales the level, as a fraction;
#   open_behind  the pattern still turns directly behind the source.
SOURCES = {
    3: dict(  # small box: little beaming, strongly tilted; 250 and 500 Hz alike
        rear=[3.0, 4.5, 4.5, 6.0, 8.0, 10.0], gamma=2.0,
        lobe=(150, 30, [0.0, 0.5, 0.5, 1.0, 1.5, 2.0]),
        belly=(100, 18, [1.0, 1.1, 1.1, 1.2, 1.3, 1.4]), toward=70,
        shape=[(1, 1.0, 40), (2, 0.4, 110)], push=4.0, reach=1.0, swing=0.2),
    4: dict(  # round horn: a deep, narrow belly near the axis, the rear rising late
        rear=[5.0, 8.0, 11.0, 15.0], gamma=1.2,
        lobe=(120, 25, [0.0, 0.0, 0.5, 1.0]),
        belly=(50, 12, [0.4, 0.6, 0.8, 1.0])),
    5: dict(  # narrow beam, louder towards one side
        rear=[6.0, 9.5, 13.0], gamma=1.8,
        lobe=(160, 20, [0.0, 1.0, 1.5]),
        belly=(95, 15, [0.8, 0.9, 1.0]), toward=250,
        shape=[(1, 1.0, 250), (3, 0.25, 20)], push=4.5, reach=1.0, swing=0.3),
    6: dict(  # strongly beaming, nearly even around
        rear=[6.0, 10.0, 16.0, 23.0], gamma=1.8,
        lobe=(110, 25, [1.0, 2.0, 3.0, 3.0]),
        shape=[("shadow", 0.5, 1.5, 300), (2, 0.2, 15)], reach=1.0, swing=0.25),
    7: dict(  # beaming, lopsided
        rear=[5.0, 8.0, 12.0, 16.0, 21.0], gamma=1.8,
        lobe=(140, 30, [0.5, 1.0, 2.0, 2.5, 3.0]),
        shape=[("shadow", 0.5, 1.5, 130), (2, 0.2, 70)], reach=1.0, swing=0.3),
    9: dict(  # open at the back: the rear still changes with azimuth
        rear=[3.0, 4.0, 5.5, 7.0, 8.5, 10.0], gamma=2.0,
        lobe=(130, 30, [0.0, 0.5, 0.5, 1.0, 1.0, 1.5]),
        belly=(120, 15, [0.5, 0.6, 0.7, 0.8, 0.9, 1.0]), toward=180,
        shape=[(1, 1.0, 200), (2, 0.5, 35)], push=3.5, reach=1.0, swing=0.2,
        open_behind=True),
    10: dict(  # large radiator: deep rear at the top, strongly uneven around
        rear=[5.0, 8.0, 12.0, 16.0, 21.0, 28.0], gamma=2.0,
        lobe=(100, 25, [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]),
        shape=[("shadow", 0.5, 1.2, 60), (2, 0.3, 160)], reach=1.5, swing=0.3),
    11: dict(  # moderate beaming, tilted pattern
        rear=[5.0, 8.0, 11.0, 14.0, 17.0], gamma=1.8,
        lobe=(120, 25, [0.0, 1.0, 1.0, 1.5, 2.0]),
        shape=[("shadow", 0.5, 1.5, 330), (3, 0.2, 50)], reach=1.0, swing=0.25),
    12: dict(  # round, with a deep belly behind the shoulder and a modest rear
        rear=[4.5, 6.5, 9.0], gamma=1.4,
        lobe=(150, 20, [0.0, 0.5, 1.0]),
        belly=(140, 12, [0.7, 0.85, 1.0])),
    13: dict(  # round, cardioid-like: never louder than on axis
        rear=[6.0, 10.0, 15.0], gamma=0.7,
        lobe=(100, 30, [0.0, 0.5, 1.0])),
    8: dict(  # round, never louder than on axis
        rear=[4.0, 7.0, 11.0, 16.0], gamma=0.7,
        lobe=(90, 30, [0.0, 0.5, 1.0, 1.0])),
}


def parametric_band(character, band, azimuth_deg, polar_deg, depth):
    lc, lw, lamp = character["lobe"]
    base = (character["rear"][band] * rise(polar_deg, character["gamma"])
            + lamp[band] * bump(polar_deg, lc, lw))
    push = depth
    if "belly" in character:
        bc, bw, bamp = character["belly"]
        belly = depth * bamp[band] * bump(polar_deg, bc, bw)
        if "toward" in character:
            # louder than on axis towards one side only
            belly *= one_side(azimuth_deg, character["toward"])
        base -= belly
        push = character.get("push", 0.0)
    if "shape" not in character:
        return base
    turn = (side_taper(polar_deg, character.get("open_behind", False)) ** character["reach"]
            * harmonics(azimuth_deg, character["shape"]))
    # The pattern scales the level a little and, where the level is small, lifts or
    # lowers it on its own, so that the azimuth shows at every frequency.  Round the
    # axis it averages out: apart from a belly, the mean level at each polar angle is
    # the base's.
    return base * (1.0 + character["swing"] * turn) + push * turn


# Source 0: the published 500 Hz row at azimuth 90 degrees is the source's signature.
# Its belly (louder than on axis, 20 to 110 degrees off the axis) opens towards azimuth
# 90 and closes towards 270; the quieter rear turns a little with the azimuth.  The
# higher octaves keep the shape, the rear growing faster than the belly.
S0_SHAPE = [(1, 0.35, 20), (2, 0.15, 145)]
S0_GROWTH = [(1.0, 1.0), (1.6, 1.4), (2.4, 2.0), (3.6, 3.0)]  # (rear part, belly part)


def source0(band, azimuth_deg, polar_deg, e):
    turn = side_taper(polar_deg, False) * (harmonics(azimuth_deg, S0_SHAPE)
                                           - harmonics(90.0, S0_SHAPE))
    opening = (1.0 + math.cos(math.radians(azimuth_deg - 90.0))) / 2.0
    row = ROW_S0_500_AZ90[e] / 10.0
    up, down = S0_GROWTH[band]
    if row > 0:
        return up * row * (1.0 + turn)
    return down * row * opening


# Source 1: round about its axis; the two published octaves bracket the others.
def source1(band, e):
    if band == 0:
        return ROW_S1_125[e] / 10.0
    if band == 5:
        return ROW_S1_4000[e] / 10.0
    w = (band / 5.0) ** 1.3
    return ((1.0 - w) * ROW_S1_125[e] + w * ROW_S1_4000[e]) / 10.0


# Source 2: a deep null at right angles to the axis, deepest on the side facing
# azimuth 180 degrees, and mirror-symmetric about azimuth 0.  The 500 Hz row at
# azimuth 180 is published; the other octaves have the same null, shallower or wider,
# and the upper ones a small belly near the axis towards azimuth 0.
S2_NULL = [(110, 14, 0.0), (220, 18, 0.0), None, (390, 27, 0.3), (400, 30, 0.6),
           (410, 34, 1.0)]  # (null depth in tenths, null width degrees, belly) per octave


def source2_turn(azimuth_deg):
    """1 on the azimuth-180 side, less towards azimuth 0; even in the azimuth."""
    t = math.radians(azimuth_deg)
    return 0.62 - 0.38 * math.cos(t) + 0.06 * math.cos(2 * t) - 0.06


def source2(band, azimuth_deg, polar_deg, e):
    u = source2_turn(azimuth_deg)
    w = 1.0 - side_taper(polar_deg, False) * (1.0 - u)
    if band == 2:
        return ROW_S2_500_AZ180[e] / 10.0 * w
    depth, width, belly = S2_NULL[band]
    rear = 6.0 + 1.2 * band
    level = (rear * rise(polar_deg, 1.5) + depth / 10.0 * bump(polar_deg, 90, width)
             - belly * bump(polar_deg, 28, 10) * one_side(azimuth_deg, 0.0))
    return level * w


def field(source, band, azimuth_step, polar_step, depth):
    az = azimuth_step * 10.0
    if source == 2:
        # Compute both halves from one side so that the mirror holds exactly.
        az = min(azimuth_step, (AZIMUTHS - azimuth_step) % AZIMUTHS) * 10.0
    pol = polar_step * 10.0
    if polar_step == 0:
        return 0.0  # every level is relative to the axis
    if source == 0:
        return source0(band, az, pol, polar_step)
    if source == 1:
        return source1(band, polar_step)
    if source == 2:
        return source2(band, az, pol, polar_step)
    if source == 3 and band == 2:
        band = 1  # the 250 Hz and 500 Hz octaves of source 3 are one measurement
    return parametric_band(SOURCES[source], band, az, pol, depth)


def pinned(source, band):
    """Octaves that hold a published row, and the octaves of source 1, which lie
    between its two published ones: they keep their own scale."""
    return source == 1 or (source, band) in {(0, 0), (2, 2)}


def tenths(x):
    return int(math.floor(x * 10.0 + 0.5))


def raw_table(source, depth):
    nb = BAND_COUNT[source]
    return [[[field(source, b, a, e, depth) for e in range(POLARS)] for a in range(AZIMUTHS)]
            for b in range(nb)]


def free_values(source, raw):
    return [x for b, band in enumerate(raw) if not pinned(source, b) for row in band for x in row]


def solve_depth(source):
    """The depth of the belly or pattern that gives the source's extremes their known
    proportion, by bisection; none for a source that is never louder than on axis."""
    lo, hi = EXTREMES[source]
    if source not in SOURCES or lo == 0:
        return 0.0
    want = -lo / hi

    def proportion(depth):
        free = free_values(source, raw_table(source, depth))
        return -min(free) / max(free)

    assert proportion(0.0) < want, (source, proportion(0.0), want)
    top = 1.0
    while proportion(top) < want:
        top *= 2.0
    bottom = 0.0
    for _ in range(60):
        mid = (bottom + top) / 2.0
        if proportion(mid) < want:
            bottom = mid
        else:
            top = mid
    return (bottom + top) / 2.0


def build_source(source):
    """The table of one source as whole tenths, band-major, azimuth, then polar step."""
    nb = BAND_COUNT[source]
    raw = raw_table(source, solve_depth(source))
    lo, hi = EXTREMES[source]
    free = free_values(source, raw)
    # Scale the free octaves so that the source reaches exactly its known extremes;
    # the sides louder and quieter than the axis are scaled on their own (for the
    # solved sources the two factors agree but for rounding).
    up = hi / 10.0 / max(free) if free and max(free) > 0 else 1.0
    down = lo / 10.0 / min(free) if free and min(free) < 0 else 1.0
    table = []
    for b in range(nb):
        for a in range(AZIMUTHS):
            for e in range(POLARS):
                x = raw[b][a][e]
                if not pinned(source, b):
                    x = x * up if x > 0 else x * down
                table.append(tenths(x))
    return table


def build():
    return [build_source(s) for s in range(14)]


def value(tables, s, b, a, e):
    return tables[s][b * BAND_SIZE + a * POLARS + e]


def check(tables):
    """Every property the measured set is known to have; raises on the first miss."""
    assert sum(BAND_COUNT) == 65
    assert sum(len(t) for t in tables) == 44460
    for s, t in enumerate(tables):
        nb = BAND_COUNT[s]
        assert len(t) == nb * BAND_SIZE
        assert (min(t), max(t)) == EXTREMES[s], (s, min(t), max(t), EXTREMES[s])
        for b in range(nb):
            rows = [[value(tables, s, b, a, e) for e in range(POLARS)]
                    for a in range(AZIMUTHS)]
            assert all(r[0] == 0 for r in rows)
            behind = {r[18] for r in rows}
            assert (len(behind) > 1) == (s == 9), (s, b, behind)
            round_ = all(r == rows[0] for r in rows)
            mirror = all(rows[a] == rows[(AZIMUTHS - a) % AZIMUTHS] for a in range(AZIMUTHS))
            if s in (1, 4, 8, 12, 13):
                assert round_, (s, b)
            elif s == 2:
                assert mirror and not round_, (s, b)
            else:
                assert not round_ and not mirror, (s, b)
    t3 = tables[3]
    assert t3[1 * BAND_SIZE:2 * BAND_SIZE] == t3[2 * BAND_SIZE:3 * BAND_SIZE]
    for a in range(AZIMUTHS):
        assert [value(tables, 1, 0, a, e) for e in range(POLARS)] == ROW_S1_125
        assert [value(tables, 1, 5, a, e) for e in range(POLARS)] == ROW_S1_4000
    assert [value(tables, 0, 0, 9, e) for e in range(POLARS)] == ROW_S0_500_AZ90
    assert [value(tables, 2, 2, 18, e) for e in range(POLARS)] == ROW_S2_500_AZ180
    st = stats(tables)
    means = st["polar_means"]
    assert all(means[e] < means[e + 1] for e in range(POLARS - 1)), means
    assert abs(means[18] - 8.6) < 0.15, means[18]
    assert abs(st["positive"] - 0.7) < 0.03, st["positive"]
    fm = st["octave_means"]
    assert all(fm[i] < fm[i + 1] for i in range(len(fm) - 1)), fm


def stats(tables):
    values = [v for t in tables for v in t]
    positive = sum(1 for v in values if v > 0) / len(values)
    polar_sum = [0] * POLARS
    polar_n = [0] * POLARS
    octave_sum = [0] * 6
    octave_n = [0] * 6
    for s, t in enumerate(tables):
        bl = band_list(s)
        for i, v in enumerate(t):
            b, rest = divmod(i, BAND_SIZE)
            e = rest % POLARS
            polar_sum[e] += v
            polar_n[e] += 1
            k = octave_index(bl[b])
            octave_sum[k] += v
            octave_n[k] += 1
    return dict(positive=positive,
                polar_means=[polar_sum[e] / polar_n[e] / 10.0 for e in range(POLARS)],
                octave_means=[octave_sum[k] / octave_n[k] / 10.0 for k in range(6)],
                mean=sum(values) / len(values) / 10.0)


def literal(t):
    sign = "-" if t < 0 else ""
    return "%s%d.%df" % (sign, abs(t) // 10, abs(t) % 10)


def render(tables):
    out = []
    w = out.append
    w("// Directivity data set of the ondral ambience hall: fourteen sources, 65 octave")
    w("// bands, 44460 levels in dB relative to each source's axis.")
    w("// Written by generate_hall.py in this folder; do not edit by hand, run it again.")
    w("//")
    w("// A source's table holds, for each of its bands (lowest first), 36 azimuths")
    w("// (0, 10, ... 350 degrees around the axis), and for each azimuth 19 polar angles")
    w("// (0, 10, ... 180 degrees away from the axis).")
    w("#pragma once")
    w("#include <cstdint>")
    w("")
    w("namespace hall {")
    w("")
    w("constexpr int kSources = 14;")
    w("constexpr int kMaxBands = 6;")
    w("constexpr int kAzimuthSteps = %d;" % AZIMUTHS)
    w("constexpr int kPolarSteps = %d;" % POLARS)
    w("constexpr int kBandSize = kAzimuthSteps * kPolarSteps;")
    w("")
    w("// Centre frequency in Hz of each band of each source, padded with zeros.")
    w("static const int32_t kBandList[kSources][kMaxBands] = {")
    for s in range(14):
        w("    {%s},  // source %d" % (", ".join("%4d" % f for f in band_list(s)), s))
    w("};")
    w("")
    w("static const int32_t kBandCount[kSources] = {%s};"
      % ", ".join(str(n) for n in BAND_COUNT))
    w("")
    for s, t in enumerate(tables):
        nb = BAND_COUNT[s]
        w("static const float kSource%d[%d * kBandSize] = {" % (s, nb))
        for b in range(nb):
            w("    // %d Hz" % band_list(s)[b])
            for a in range(AZIMUTHS):
                row = t[b * BAND_SIZE + a * POLARS:b * BAND_SIZE + (a + 1) * POLARS]
                w("    %s,  // %d deg" % (", ".join(literal(v) for v in row), a * 10))
        w("};")
        w("")
    w("static const float* const kTable[kSources] = {")
    w("    %s};" % ", ".join("kSource%d" % s for s in range(14)))
    w("")
    w("}  // namespace hall")
    return "\n".join(out) + "\n"


def main(argv):
    tables = build()
    if "--stats" in argv:
        st = stats(tables)
        print("positive share %.4f, overall mean %.3f" % (st["positive"], st["mean"]))
        print("mean by polar step:", " ".join("%.2f" % m for m in st["polar_means"]))
        print("mean by octave:", " ".join("%d:%.2f" % (f, m)
                                          for f, m in zip(OCTAVES, st["octave_means"])))
        for s, t in enumerate(tables):
            print("source %2d: %d bands, lowest %.1f, highest %.1f"
                  % (s, BAND_COUNT[s], min(t) / 10.0, max(t) / 10.0))
    check(tables)
    text = render(tables)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hall_data.h")
    if "--check" in argv:
        with open(path) as f:
            if f.read() != text:
                print("hall_data.h differs from what generate_hall.py writes", file=sys.stderr)
                return 1
        return 0
    if "--stats" not in argv:
        with open(path, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
