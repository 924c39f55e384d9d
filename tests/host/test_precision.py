"""Values between the host's precision and the processors' float, in every host: what a
single-precision Pd hands over is a float already; Pd64 hands over doubles, which the
objects round to float where they compute and leave alone where they do not. Where the
two kinds of host really differ (a double that no float holds), each test states what
each kind gives."""

import random

from pdharness import HostTest, Patch, f32, main, same_bits
from test_binding import probe_model
from test_directivity import header_tables


def doubles(n, seed):
    """Noise whose samples are doubles that no float32 holds, and a few edge values."""
    rng = random.Random(seed)
    x = [rng.uniform(-1, 1) for _ in range(n - 6)]
    return x + [0.1, 1.0 / 3.0, 1e-40, -1e-300, 3e38, 2.0 ** -149 * 0.75]


def exact_prints(pd, obj, messages, selectors):
    """Creates obj, sends each message to its left inlet in turn, and prints every value
    that leaves outlet 0 under one of the selectors with 17 significant digits."""
    p = Patch()
    target = p.add(obj)
    r = p.add("route %s" % " ".join(selectors))
    fmt = p.add("makefilename %.17g")
    out = p.add("print exact")
    p.connect(target, 0, r, 0)
    for k in range(len(selectors)):
        p.connect(r, k, fmt, 0)
    p.connect(fmt, 0, out, 0)
    lb = p.add("loadbang")
    t = p.add("t" + " b" * len(messages))
    p.connect(lb, 0, t, 0)
    for k, text in enumerate(messages):
        m = p.msg(text)
        p.connect(t, len(messages) - 1 - k, m, 0)
        p.connect(m, 0, target, 0)
    run = pd.run(p.lines)
    return [l.split()[-1] for l in run.console if l.startswith("exact:")]


class Samples(HostTest):
    def test_processor_and_crossfade_see_floats_and_a_bypass_passes_the_input_untouched(self):
        # 44100 Hz, 64-sample blocks: the crossfade lasts 68 blocks, then the bypass
        n = 80 * 64
        x = doubles(n, 3)
        rounded = [f32(v) for v in x]
        for obj, inputs, setting in (("Sieve~ 44100", 1, "frq 1000"),
                                     ("aulora~ 44100", 2, "Dry-Wet-Mix 0.5")):
            ins = [x[k:] + x[:k] for k in range(inputs)]  # a different signal per inlet
            messages = [(0, setting), (4, "active 0")]
            wide = self.pd.render(obj, inputs=ins, frames=n, messages=messages, float_outputs=False)
            narrow = self.pd.render(obj, inputs=[[f32(v) for v in c] for c in ins], frames=n,
                                    messages=messages)
            fade_end = (4 + 68) * 64
            for k in range(inputs):
                self.assertTrue(same_bits(wide.outputs[k][:fade_end], narrow.outputs[k][:fade_end]),
                                "%s output %d: processed and crossfaded as from floats" % (obj, k))
                bypass = wide.outputs[k][fade_end:]
                if self.pd.float_bits == 64:
                    self.assertTrue(same_bits(bypass, ins[k][fade_end:]), "%s: the doubles" % obj)
                else:
                    self.assertTrue(same_bits(bypass, [f32(v) for v in ins[k][fade_end:]]))
        self.assertNotEqual(x, rounded)


class Values(HostTest):
    def test_control_values_are_rounded_to_the_nearest_float_and_reported_as_stored(self):
        # 1.00000009 lies between the floats 1 and 1 + 2^-23, nearer the upper one
        x = [1.0] * 64
        r = self.pd.render("tprobe~", inputs=[x], messages=[(0, "gain 1.00000009")])
        self.assertTrue(same_bits(r.outputs[0], probe_model(x, gain=f32(1.00000009))))
        printed = exact_prints(self.pd, "tprobe~", ["gain 1.00000009", "gain", "offset 0.1",
                                                    "offset"], ["/Probe/gain", "/Probe/offset"])
        self.assertEqual(printed, ["1.0000001192092896", "0.10000000149011612"])

    def test_truncated_values_are_truncated_from_the_number_the_host_holds(self):
        # A number just below 1 is the float 1 in single-precision Pd, which parses it,
        # and stays below 1 in Pd64: "active" switches on in the one and off in the other.
        x = [f32(0.5)] * 256
        r = self.pd.render("Sieve~ 639", inputs=[x], messages=[(1, "active 0.99999999999")])
        bypassed = same_bits(r.outputs[0][64:], x[64:])
        self.assertEqual(bypassed, self.pd.float_bits == 64)
        self.assertTrue(all(v == 0.0 for v in r.outputs[0][:64]), "frq 0: silent while on")
        # the rate argument likewise: 48001 once parsed as a float, 48000 truncated in Pd64
        noise = [f32(random.Random(4).uniform(-1, 1)) for _ in range(256)]

        def response(obj):
            return self.pd.render(obj, inputs=[noise], rate=48000, messages=[(0, "frq 5000")]).outputs[0]

        parsed = response("Sieve~ 48000.99999999999")
        below, above = response("Sieve~ 48000"), response("Sieve~ 48001")
        self.assertFalse(same_bits(below, above))
        self.assertTrue(same_bits(parsed, below if self.pd.float_bits == 64 else above))

    def test_directivity_sends_the_tenth_itself_in_pd64_and_its_float_elsewhere(self):
        table = header_tables()[2]
        p = Patch()
        obj = p.add("directivity 5")
        fmt = p.add("makefilename %.17g")
        out = p.add("print exact")
        p.connect(obj, 0, fmt, 0)
        p.connect(obj, 1, fmt, 0)
        p.connect(fmt, 0, out, 0)
        lb = p.add("loadbang")
        t = p.add("t b b b b")
        p.connect(lb, 0, t, 0)
        # source 2, 4000 Hz, polar 90 (step 9); the azimuth 14.99999999999 is 15 (step 2)
        # once a single-precision Pd has parsed it, and truncates to 14 (step 1) in Pd64
        for k, (inlet, text) in enumerate([(1, "2"), (2, "14.99999999999"), (3, "90"), (0, "bang")]):
            m = p.msg(text)
            p.connect(t, 3 - k, m, 0)
            p.connect(m, 0, obj, inlet)
        printed = [l.split()[-1] for l in self.pd.run(p.lines).console if l.startswith("exact:")]
        if self.pd.float_bits == 64:
            level = table[5 * 684 + 1 * 19 + 9]  # the tenth as a double: 9.8
        else:
            level = f32(table[5 * 684 + 2 * 19 + 9])  # the float: 10.1f
        self.assertEqual(printed, ["4000", "%.17g" % level])

if __name__ == "__main__":
    main()
