"""directivity inside the real Pd: the creation line, the band fixed by the creation
argument, the source and angles stored by the inlets, the answer order (frequency
right, then value left), truncation of the source, lookups off the tables, and the
data set as the library serves it against the values written in its header."""

import os
import re

from pdharness import HostTest, Patch, escape, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINE = "[meridel] directivity: data set for ondral ambience hall"
NAN = "expr sqrt(-1)"  # Pd's message boxes have no not-a-number; expr makes one


def header_tables():
    """The tables as written in directivity/hall_data.h: {source: [floats]}."""
    with open(os.path.join(ROOT, "directivity", "hall_data.h")) as f:
        text = f.read()
    tables = {}
    for m in re.finditer(r"kSource(\d+)\[[^]]*\] = \{(.*?)\};", text, re.S):
        body = re.sub(r"//[^\n]*", "", m.group(2))
        tables[int(m.group(1))] = [float(v.rstrip("f")) for v in re.findall(r"-?\d+\.\d+f", body)]
    return tables


def inlet_message(p, text):
    """A message box, or an [expr] object for a value a message box cannot hold."""
    if text.startswith("expr "):
        return p.add(text)
    return p.msg(text)


def run_queries(pd, args, queries):
    """Creates [directivity ARGS] and sends each query in turn: a tuple (source,
    azimuth, polar) sets the three inlets and bangs; a list of (inlet, value) sends
    only those.  Returns one list of printed lines per query."""
    p = Patch()
    obj = p.add(("directivity " + args).strip())
    right = p.add("print right")
    left = p.add("print left")
    p.connect(obj, 1, right, 0)
    p.connect(obj, 0, left, 0)
    lb = p.add("loadbang")
    order = p.add("t" + " b" * len(queries))
    p.connect(lb, 0, order, 0)
    for k, q in enumerate(queries):
        steps = [(i + 1, str(v)) for i, v in enumerate(q)] + [(0, "bang")] if isinstance(q, tuple) \
            else [(i, str(v)) for i, v in q]
        t = p.add("t" + " b" * (len(steps) + 1))
        p.connect(order, len(queries) - 1 - k, t, 0)
        mark = p.msg(str(k))
        pm = p.add("print q")
        p.connect(t, len(steps), mark, 0)
        p.connect(mark, 0, pm, 0)
        for j, (inlet, value) in enumerate(steps):
            m = inlet_message(p, value)
            p.connect(t, len(steps) - 1 - j, m, 0)
            p.connect(m, 0, obj, inlet)
    r = pd.run(p.lines)
    answers, current = [], None
    for line in r.console:
        if line.startswith("q: "):
            current = []
            answers.append(current)
        elif line.startswith(("left: ", "right: ")) and current is not None:
            current.append(line)
    return r, answers


class Answers(HostTest):
    def test_worked_examples_and_creation_arguments(self):
        cases = [  # creation args, (source, azimuth, polar), frequency, value
            ("5", (1, 37, 176), "4000", "17.8"),
            ("2", (2, 180, 90), "500", "40"),
            ("", (1, 0, 0), "125", "0"),
            ("2.9", (2, 180, 90), "500", "40"),      # band 2
            ("hall", (1, 0, 180), "125", "6.7"),      # a symbol: band 0
            ("5 0 extra", (1, 0, 180), "4000", "17.8"),  # further arguments ignored
            ("", (-0.5, 90, 50), "500", "-2"),        # source 0, band 0, azimuth 90
            ("", (0.9, 90, 50), "500", "-2"),
            ("", (14, 90, 50), "0", "0"),
            ("", (-1, 90, 50), "0", "0"),
        ]
        for args, q, freq, value in cases:
            r, answers = run_queries(self.pd, args, [q])
            self.assertEqual(r.errors(), [], args)
            self.assertEqual(answers, [["right: " + freq, "left: " + value]], (args, q))

    def test_source_is_truncated_towards_zero(self):
        r, answers = run_queries(self.pd, "2", [(13.7, 120, 90), (13, 120, 90), (12, 120, 90)])
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0][0], "right: 4000")
        self.assertNotEqual(answers[1], answers[2], "the fixture tells sources 12 and 13 apart")

    def test_every_creation_posts_the_line(self):
        r = self.pd.run(["#X obj 10 10 directivity;", "#X obj 10 30 directivity 3;"])
        self.assertEqual([l for l in r.console if "meridel" in l], [LINE, LINE])
        self.assertEqual(r.errors(), [])
        self.assertEqual(r.returncode, 0)

    def test_inlets_only_store_and_a_bang_reports_the_last_values(self):
        r, answers = run_queries(self.pd, "5", [
            [(1, 3), (2, 200), (3, 120), (1, 1), (2, 37), (3, 176)],  # floats only
            [(0, "bang")],
        ])
        self.assertEqual(answers, [[], ["right: 4000", "left: 17.8"]])


class OffTheTables(HostTest):
    def test_non_numbers_huge_values_and_missing_bands(self):
        cases = [  # creation args, (source, azimuth, polar), frequency, value
            ("", (NAN, 90, 50), "0", "0"),
            ("", ("1e30", 90, 50), "0", "0"),
            ("", ("-1e39", 90, 50), "0", "0"),          # -inf
            ("", (0, NAN, 50), "500", "0"),
            ("", (0, "1e39", 50), "500", "0"),          # +inf
            ("", (0, "-1e30", 50), "500", "0"),
            ("", (0, 90, NAN), "500", "0"),
            ("", (0, 90, "1e39"), "500", "0"),
            ("", (0, 90, 185), "500", "0"),             # beyond the rear
            ("", (0, 90, -15), "500", "0"),
            ("", (0, 450, 50), "500", "-2"),            # azimuth round the circle
            ("", (0, -270, 50), "500", "-2"),
            ("4", (0, 90, 50), "0", "0"),               # source 0 has four bands
            ("6", (1, 0, 180), "0", "0"),
            ("-1", (1, 0, 180), "0", "0"),
            ("1e30", (1, 0, 180), "0", "0"),
        ]
        for args, q, freq, value in cases:
            r, answers = run_queries(self.pd, args, [q])
            self.assertEqual(r.errors(), [], (args, q))
            self.assertEqual(answers, [["right: " + freq, "left: " + value]], (args, q))


class ServedData(HostTest):
    def test_every_band_serves_the_header_values_on_the_grid(self):
        tables = header_tables()
        self.assertEqual(sorted(tables), list(range(14)))
        self.assertEqual(sum(len(t) for t in tables.values()), 44460)  # 65 bands of 684
        for band in range(6):
            p = Patch()
            objs = []
            for source in range(14):
                if len(tables[source]) <= band * 684:
                    continue
                o = p.add("directivity %d" % band)
                pr = p.add("print s%d" % source)
                p.connect(o, 0, pr, 0)
                objs.append((source, o))
            grid = ", ".join("%d %d" % (a * 10, e * 10) for a in range(36) for e in range(19))
            lb = p.add("loadbang")
            first = p.add("t b b")  # sources first, then the sweep
            p.connect(lb, 0, first, 0)
            for source, o in objs:
                setter = p.msg(str(source))
                p.connect(first, 1, setter, 0)
                p.connect(setter, 0, o, 1)
            sweep = p.msg(escape(grid))
            p.connect(first, 0, sweep, 0)
            tb = p.add("t b l")
            p.connect(sweep, 0, tb, 0)
            up = p.add("unpack f f")
            p.connect(tb, 1, up, 0)
            for _, o in objs:
                p.connect(up, 0, o, 2)
                p.connect(up, 1, o, 3)
                p.connect(tb, 0, o, 0)
            r = self.pd.run(p.lines)
            self.assertEqual(r.errors(), [])
            for source, _ in objs:
                served = [float(l.split()[1]) for l in r.console if l.startswith("s%d: " % source)]
                expected = tables[source][band * 684:(band + 1) * 684]
                # print shows six significant digits: enough to tell tenths apart
                self.assertEqual(served, [float("%g" % v) for v in expected],
                                 "source %d band %d" % (source, band))


if __name__ == "__main__":
    main()
