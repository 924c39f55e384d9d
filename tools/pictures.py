"""Draws the pictures in docs/ from the real objects: every curve is measured on audio
(or lookups) that the built library produced inside the real Pd, offline, through the
same harness as tools/render. Nothing here models an object.

    tools/pictures.sh [--arch amd64|i386] [--build DIR] [--out DIR]

Needs numpy and matplotlib (Debian's python3-matplotlib).
"""

import argparse
import math
import os
import sys

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
import pdharness  # noqa: E402

RATE = 48000
OCTAVES = [125, 250, 500, 1000, 2000, 4000, 8000]
notes = []  # lines of docs/pictures.md
details = []  # measured figures of the picture being drawn


def render(pd, obj, inputs, frames, before=(), messages=()):
    r = pd.render(obj, inputs=inputs, frames=frames, rate=RATE, before=list(before),
                  messages=list(messages), timeout=600)
    bad = [l for l in r.console if l.startswith("error") or "couldn't create" in l]
    if bad or not r.outputs:
        raise RuntimeError("%s: %s" % (obj, bad or r.console[-3:]))
    return [np.array(c, dtype=np.float64) for c in r.outputs]


def impulse(n, at=0):
    x = [0.0] * n
    x[at] = 1.0
    return x


def magnitude_db(ir, n=1 << 16):
    spectrum = np.fft.rfft(ir, n)
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    return freqs, 20 * np.log10(np.maximum(np.abs(spectrum), 1e-12))


def save(fig, out, name, caption):
    path = os.path.join(out, name)
    fig.savefig(path, dpi=90)
    plt.close(fig)
    notes.append("- `%s`: %s" % (name, caption))
    notes.extend(details)
    del details[:]
    print("pictures: %s" % path)


def filter_responses(pd, out):
    """Magnitude responses of Sieve~ and crestel~: the spectrum of each one's impulse
    response at several settings."""
    n = 1 << 15
    fig, (a, b) = plt.subplots(1, 2, figsize=(12, 4.6), sharey=True)
    for frq in (100, 1000, 10000):
        ir = render(pd, "Sieve~ %d" % RATE, [impulse(n)], n, ["frq %d" % frq, "Q 1.4"])[0]
        f, m = magnitude_db(ir)
        a.semilogx(f[1:], m[1:], label="frq %d, Q 1.4" % frq)
        details.append("  - Sieve~ frq %d Q 1.4: peak %.2f dB at %.0f Hz" % (frq, m.max(), f[m.argmax()]))
    for q in (0.5, 4, 18):
        ir = render(pd, "Sieve~ %d" % RATE, [impulse(n)], n, ["frq 1000", "Q %g" % q])[0]
        f, m = magnitude_db(ir)
        b.semilogx(f[1:], m[1:], label="frq 1000, Q %g" % q)
        above = f[m >= m.max() - 3.0]
        details.append("  - Sieve~ frq 1000 Q %g: -3 dB band %.0f ... %.0f Hz" % (q, above[0], above[-1]))
    for ax, title in ((a, "Sieve~: centre frequency"), (b, "Sieve~: quality factor")):
        ax.set_xlim(20, 20000)
        ax.set_ylim(-60, 6)
        ax.set_xlabel("frequency (Hz)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
    a.set_ylabel("magnitude (dB)")
    fig.tight_layout()
    save(fig, out, "sieve-magnitude.png", "magnitude response of Sieve~ at 48000 Hz: frq 100, "
         "1000, 10000 Hz at Q 1.4, and Q 0.5, 4, 18 at 1000 Hz (FFT of the rendered impulse "
         "response)")

    fig, (a, b) = plt.subplots(1, 2, figsize=(12, 4.6), sharey=True)
    for gain in (-24, -12, -6, 6, 12, 24):
        ir = render(pd, "crestel~ %d" % RATE, [impulse(n)], n,
                    ["frq 1000", "Q 1.4", "gain-dB %d" % gain])[0]
        f, m = magnitude_db(ir)
        a.semilogx(f[1:], m[1:], label="gain-dB %+d" % gain)
        k = np.argmin(np.abs(f - 1000))
        details.append("  - crestel~ frq 1000 Q 1.4 gain-dB %+d: %.2f dB at 1000 Hz" % (gain, m[k]))
    for frq, q in ((100, 1.4), (1000, 0.5), (1000, 8), (8000, 4)):
        ir = render(pd, "crestel~ %d" % RATE, [impulse(n)], n,
                    ["frq %d" % frq, "Q %g" % q, "gain-dB 12"])[0]
        f, m = magnitude_db(ir)
        b.semilogx(f[1:], m[1:], label="frq %d, Q %g, +12 dB" % (frq, q))
    for ax, title in ((a, "crestel~: gain at 1000 Hz, Q 1.4"),
                      (b, "crestel~: frequency and Q at +12 dB")):
        ax.set_xlim(20, 20000)
        ax.set_ylim(-27, 27)
        ax.set_xlabel("frequency (Hz)")
        ax.set_title(title)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    a.set_ylabel("magnitude (dB)")
    fig.tight_layout()
    save(fig, out, "crestel-magnitude.png", "magnitude response of crestel~ at 48000 Hz: "
         "gain-dB -24 ... +24 at 1000 Hz and Q 1.4, and +12 dB at other frequencies and Q")


def band_decay(ir, centre):
    """Energy decay of one octave band (Schroeder's backward integral), in dB. The band
    is weighted smoothly (half power at half an octave either side of the centre): a
    brick-wall band would smear a ringing floor over the whole response."""
    n = 2 << int(math.ceil(math.log2(len(ir))))
    spectrum = np.fft.rfft(ir, n)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    octaves = np.log2(np.maximum(f, 1e-3) / centre)
    spectrum *= np.exp(-octaves ** 2 / (4 * 0.25 / (2 * math.log(2))))
    band = np.fft.irfft(spectrum, n)[:len(ir)]
    energy = np.cumsum((band ** 2)[::-1])[::-1]
    return 10 * np.log10(np.maximum(energy / energy[0], 1e-30))


def decay_time(edc, top=-5.0, bottom=-35.0):
    """T30: the time from -5 to -35 dB on the decay curve, times two, in seconds."""
    below_top = np.nonzero(edc <= top)[0]
    below_bottom = np.nonzero(edc <= bottom)[0]
    if not len(below_top) or not len(below_bottom):
        return float("nan")
    return 2.0 * (below_bottom[0] - below_top[0]) / RATE


def reverb_picture(out, name, title, outputs, labels, start, window, caption):
    """The impulse response (its first `window` seconds) and the energy decay per octave
    band of the first output, from the impulse at sample `start` on."""
    t = np.arange(len(outputs[0]) - start) / RATE
    fig, (a, b) = plt.subplots(2, 1, figsize=(11, 7.5))
    shown = t <= window
    for y, label in zip(outputs, labels):
        a.plot(t[shown], y[start:][shown], lw=0.5, label=label)
    a.set_xlabel("time after the impulse (s)")
    a.set_ylabel("amplitude")
    a.set_title("%s: impulse response" % title)
    a.legend(loc="upper right")
    a.grid(True, alpha=0.3)
    times = []
    for centre in OCTAVES:
        edc = band_decay(outputs[0][start:], centre)
        b.plot(t, edc, label="%d Hz" % centre)
        times.append("%d Hz %.2f s" % (centre, decay_time(edc)))
    b.set_ylim(-80, 2)
    b.set_xlabel("time after the impulse (s)")
    b.set_ylabel("remaining energy (dB)")
    b.set_title("%s: energy decay per octave band, %s" % (title, labels[0]))
    b.legend(ncol=4, fontsize=8)
    b.grid(True, alpha=0.3)
    fig.tight_layout()
    details.append("  - %s, T30 per octave band from the rendered response (%s): %s"
                   % (title, labels[0], ", ".join(times)))
    save(fig, out, name, caption)


def reverberators(pd, out):
    # aulora~: wet only, the smoothers settled for half a second before the impulse
    start, tail = RATE // 2, 4 * RATE
    n = start + tail
    left = impulse(n, start)
    y = render(pd, "aulora~ %d" % RATE, [left, [0.0] * n], n, ["Dry-Wet-Mix 1"])
    reverb_picture(out, "aulora-impulse.png", "aulora~", y, ["left out", "right out"], start, 1.0,
                   "aulora~ at its defaults (In Delay 60 ms, Low RT60 3 s, Mid RT60 2 s, "
                   "LF X 200 Hz, HF Damping 6000 Hz, Level -20 dB) with Dry/Wet Mix 1, an "
                   "impulse on the left input: both outputs, and the energy decay per octave "
                   "band of the left one")

    n = 2 * RATE
    y = render(pd, "grotta~ %d" % RATE, [impulse(n)], n)
    if not (np.array_equal(y[1], -y[0]) and not y[2].any() and not y[3].any()):
        raise RuntimeError("grotta~: outlet 2 is not outlet 1 inverted, or 3 and 4 are not silent")
    reverb_picture(out, "grotta-impulse.png", "grotta~", y[:1], ["outlet 1"], 0, 0.5,
                   "grotta~ at fb scaling 1: impulse response of audio outlet 1 (outlet 2 is "
                   "the same inverted, 3 and 4 are silent: checked on the render) and the "
                   "energy decay per octave band")

    # brennick~: the random factors of all four paths are drawn by sample 56000 and their
    # glides last 0.6 s, so the impulse comes at 2.5 s
    start, tail = int(2.5 * RATE), RATE // 2
    n = start + tail
    y = render(pd, "brennick~ %d" % RATE, [impulse(n, start), impulse(n, start)], n)
    reverb_picture(out, "brennick-impulse.png", "brennick~", y,
                   ["outlet 1", "outlet 2", "outlet 3", "outlet 4"], start, 0.3,
                   "brennick~ at its defaults (room size, efx and distance 50): an impulse on "
                   "both inputs 2.5 s after creation (the reflections settled), the four "
                   "reflections and the energy decay per octave band of outlet 1")


def modulation(pd, out):
    """The delay in effect, sample by sample, with the feedback at 0. Each object reads its
    line through interpolation weights whose first moment is the delay it applies; a
    straight ramp as input gives that moment times the weights' sum, and a constant input
    gives the sum itself (not exactly 1 in float32 at long delays), so the two renders
    together give the delay without the rounding of the weights' sum."""
    seconds = 3.0
    n = int(seconds * RATE)
    ramp = [float(i) for i in range(n)]
    ones = [1.0] * n
    t = np.arange(n) / RATE
    fig, (a, b) = plt.subplots(2, 1, figsize=(11, 7.5))
    for settings in (["fb 0"], ["fb 0", "frequency-Hz 2"], ["fb 0", "ChorusDepth 0.5",
                                                           "DelayTime-ms 20", "smooth-lop 50"]):
        y = render(pd, "shimmer~ %d" % RATE, [ramp], n, settings)[0]
        total = render(pd, "shimmer~ %d" % RATE, [ones], n, settings)[0]
        with np.errstate(divide="ignore", invalid="ignore"):
            d = np.where(total > 0.5, np.arange(n) - y / total, np.nan) / (RATE / 1000.0)
        d[:RATE // 20] = np.nan  # the first reads reach back before the input began
        a.plot(t, d, lw=0.8, label=", ".join(settings[1:]) or "defaults")
        details.append("  - shimmer~ %s: delay %.3f ... %.3f ms" % (
            ", ".join(settings[1:]) or "defaults", np.nanmin(d), np.nanmax(d)))
    a.set_xlabel("time (s)")
    a.set_ylabel("delay (ms)")
    a.set_title("shimmer~: the wandering delay (fb 0 for the measurement)")
    a.legend()
    a.grid(True, alpha=0.3)

    n = int(3.5 * RATE)
    ramp = [float(i) for i in range(n)]
    ones = [1.0] * n
    t = np.arange(n) / RATE
    changes = [(1.0, 500), (1.3, 8000), (2.5, 2734)]
    timed = [(int(s * RATE) // 64, "ap1samps %d" % v) for s, v in changes]
    y = render(pd, "quiver~ %d" % RATE, [ramp], n, ["innerap1fb 0"], timed)[0]
    total = render(pd, "quiver~ %d" % RATE, [ones], n, ["innerap1fb 0"], timed)[0] + 1.0
    # output sample k carries the read of sample k - 1 minus the input of sample k
    k = np.arange(1, n)
    d = (k - 1) - (y[1:] + k) / total[1:]
    b.plot(t[:-1], d, lw=1.0)
    for s, v in changes:
        b.axvline(s, color="gray", lw=0.5, ls="--")
        b.annotate("ap1samps %d" % v, (s, v), textcoords="offset points", xytext=(4, 4),
                   fontsize=8)
    b.set_xlabel("time (s)")
    b.set_ylabel("delay (samples)")
    b.set_title("quiver~: every new ap1samps is reached by a straight 0.6 s glide "
                "(innerap1fb 0 for the measurement)")
    b.grid(True, alpha=0.3)
    settled = d[int(3.3 * RATE)]
    details.append("  - quiver~: delay %.3f samples at 3.3 s (target 2734); %.3f at 0.9 s"
                 % (settled, d[int(0.9 * RATE)]))
    fig.tight_layout()
    save(fig, out, "delay-modulation.png", "delay in effect over time at 48000 Hz, measured "
         "with the object's feedback at 0 from its output for a straight ramp and for a "
         "constant input: shimmer~ at its defaults and two other settings; quiver~ from "
         "creation (glide up to 2734) through ap1samps 500 at 1 s, 8000 at 1.3 s (a new "
         "glide from mid-way) and 2734 at 2.5 s")


def diffusers(pd, out):
    """Impulse responses of the four allpass diffusers at settings that show their
    structure (their defaults are near-pure delays of a few milliseconds)."""
    cases = [
        ("coil1~", ["delay1 50", "delay2 20", "fb1 0.6", "fb2 0.5"], 0),
        ("coil2~", ["delay1 80", "delay2 20", "delay3 13", "fb1 0.6", "fb2 0.5", "fb3 0.4"], 0),
        ("spindle~", ["delay1 5", "delay2 30", "delay3 7", "delay4 47", "fb2 0.6", "fb4 0.6"], 0),
        # quiver~ glides up to its delay for 0.6 s after creation: the impulse comes later
        ("quiver~", ["ap1samps 2734", "innerap1fb 0.6"], int(0.7 * RATE)),
    ]
    window, shown = 2 * RATE, RATE // 2
    fig, axes = plt.subplots(len(cases), 1, figsize=(11, 2.4 * len(cases)), sharex=True)
    for ax, (name, settings, start) in zip(axes, cases):
        n = start + window
        y = render(pd, "%s %d" % (name, RATE), [impulse(n, start)], n, settings)[0][start:]
        t = np.arange(shown) / RATE
        ax.plot(t, y[:shown], lw=0.6)
        ax.set_title("%s: %s" % (name, ", ".join(settings)), fontsize=10)
        ax.set_ylabel("amplitude")
        ax.grid(True, alpha=0.3)
        # an exact allpass keeps the impulse's energy (1); interpolated delays lose some
        remaining = np.cumsum((y ** 2)[::-1])[::-1]
        below = np.nonzero(remaining <= remaining[0] * 1e-6)[0]
        details.append("  - %s (%s): energy %.4f in 2 s; 60 dB down after %s"
                       % (name, ", ".join(settings), remaining[0],
                          "%.0f ms" % (1000.0 * below[0] / RATE) if len(below) else "2 s"))
    axes[-1].set_xlabel("time after the impulse (s)")
    fig.tight_layout()
    save(fig, out, "diffusers-impulse.png", "impulse responses of coil1~, coil2~, spindle~ and "
         "quiver~ at 48000 Hz at the settings named in each panel (quiver~ 0.7 s after "
         "creation, when its delay has glided up to 2734 samples)")


def directivity_lookups(pd, queries):
    """(source, band, azimuth, polar) -> (centre frequency, value), from one Pd run with
    one [directivity BAND] per band."""
    lines, index = [], 0
    bands = sorted({q[1] for q in queries})
    for band in bands:
        mine = [q for q in queries if q[1] == band]
        msg = " \\, ".join("%d %g %g" % (s, az, pol) for s, _, az, pol in mine)
        lines += ["#X msg 10 %d %s;" % (10 + index * 30, msg),
                  "#X obj 10 %d t b l;" % (20 + index * 30),
                  "#X obj 10 %d unpack f f f;" % (30 + index * 30),
                  "#X obj 10 %d directivity %d;" % (40 + index * 30, band),
                  "#X obj 10 %d print v;" % (50 + index * 30),
                  "#X obj 10 %d print f;" % (60 + index * 30)]
        m, t, u, d, pv, pf = range(index, index + 6)
        lines += ["#X connect %d 0 %d 0;" % (m, t), "#X connect %d 1 %d 0;" % (t, u),
                  "#X connect %d 0 %d 1;" % (u, d), "#X connect %d 1 %d 2;" % (u, d),
                  "#X connect %d 2 %d 3;" % (u, d), "#X connect %d 0 %d 0;" % (t, d),
                  "#X connect %d 0 %d 0;" % (d, pv), "#X connect %d 1 %d 0;" % (d, pf)]
        index += 6
    # the lists fire in order from one loadbang: band by band, query by query
    lines.append("#X obj 600 10 loadbang;")
    lb = index
    index += 1
    for k in range(len(bands)):
        lines.append("#X connect %d 0 %d 0;" % (lb, 6 * (len(bands) - 1 - k)))
    r = pd.run(lines)
    values = [float(l.split()[1]) for l in r.console if l.startswith("v: ")]
    freqs = [float(l.split()[1]) for l in r.console if l.startswith("f: ")]
    ordered = [q for band in reversed(bands) for q in queries if q[1] == band]
    if len(values) != len(ordered):
        raise RuntimeError("directivity answered %d of %d lookups" % (len(values), len(ordered)))
    return {q: (f, v) for q, f, v in zip(ordered, freqs, values)}


def directivity_pictures(pd, out):
    sources = {1: 6, 2: 6, 10: 6}
    polar = list(range(0, 181, 10))
    azimuth = list(range(0, 360, 10))
    queries = []
    for s, nb in sources.items():
        for b in range(nb):
            queries += [(s, b, az, p) for az in (0, 180) for p in polar]
            queries += [(s, b, az, 90) for az in azimuth]
    answers = directivity_lookups(pd, sorted(set(queries)))
    fig, axes = plt.subplots(len(sources), 2, figsize=(11, 5.2 * len(sources)),
                             subplot_kw={"projection": "polar"})
    for row, (s, nb) in enumerate(sources.items()):
        cut, ring = axes[row]
        for b in range(nb):
            freq = answers[(s, b, 0, 0)][0]
            # a cut through the axis: polar angle p at azimuth 0 to one side, at 180 to
            # the other, so the axis points up and the rear down
            angles = [math.radians(p) for p in polar] + [math.radians(360 - p) for p in
                                                         reversed(polar)]
            # drawn as level, louder outwards: the object's value is how much quieter
            # than on the axis a direction is
            values = [-answers[(s, b, 0, p)][1] for p in polar] + [
                -answers[(s, b, 180, p)][1] for p in reversed(polar)]
            cut.plot(angles, values, label="%d Hz" % freq)
            ring.plot([math.radians(a) for a in azimuth + [0]],
                      [-answers[(s, b, a, 90)][1] for a in azimuth + [0]], label="%d Hz" % freq)
        for ax in (cut, ring):
            ax.set_theta_zero_location("N")
            ax.set_theta_direction(-1)
            ax.set_rlim(-45, 20)
            ax.set_rticks([-40, -30, -20, -10, 0, 10])
            ax.grid(True, alpha=0.4)
        cut.set_title("source %d: level (dB re. the axis) against polar angle\n(axis up; "
                      "right half azimuth 0, left half azimuth 180)" % s, fontsize=10)
        ring.set_title("source %d: level (dB re. the axis) against azimuth\nat polar angle 90"
                       % s, fontsize=10)
        ring.legend(loc="lower left", bbox_to_anchor=(1.02, 0.0), fontsize=8)
    fig.tight_layout()
    save(fig, out, "directivity-polar.png", "the level that [directivity BAND] gives for "
         "sources 1, 2 and 10 of its data set in every band, drawn as minus the reported "
         "value (the value is how many dB quieter than on the axis a direction is), so that "
         "louder points outwards: against the polar angle in the plane of azimuths 0 and "
         "180, and against the azimuth at a polar angle of 90 (radius -45 ... +20 dB). The "
         "data set is a synthetic one with the known structure, extremes and published "
         "rows (directivity/generate_hall.py)")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--arch", default="amd64", choices=("amd64", "i386"))
    p.add_argument("--build", default=os.environ.get("BUILD_ROOT", os.path.join(ROOT, "build")))
    p.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = p.parse_args(argv)
    libdir = os.path.join(args.build, args.arch, "pd")
    if not os.path.isdir(libdir):
        sys.exit("pictures: no %s build in %s: run tools/build.sh first" % (args.arch, libdir))
    os.environ["TORVIK_LIB"] = libdir
    os.environ["TORVIK_ARCH"] = args.arch
    os.environ.setdefault("TORVIK_PD", "/usr/lib/puredata/bin/pd" if args.arch == "amd64" else
                          os.path.join(ROOT, ".deps/pd-i386/usr/lib/puredata/bin/pd"))
    os.makedirs(args.out, exist_ok=True)
    pd = pdharness.Pd()
    filter_responses(pd, args.out)
    reverberators(pd, args.out)
    modulation(pd, args.out)
    diffusers(pd, args.out)
    directivity_pictures(pd, args.out)
    with open(os.path.join(args.out, "pictures.md"), "w") as f:
        f.write("# Pictures\n\nDrawn by `tools/pictures.sh` from renders of the %s build in "
                "the real Pd (every curve is measured on the objects' own output).\n\n"
                % args.arch + "\n".join(notes) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
