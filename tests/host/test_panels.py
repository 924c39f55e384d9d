"""The control panels in the real Pd, driven as a user drives them: mouse presses and
drags on the parent patch (Pd's own "mouse", "motion" and "mouseup" canvas messages,
which reach a graph-on-parent widget exactly as a click in the GUI does), messages into
the panel's inlet, and the object's bang report through the panel's outlet.

- Every panel shows every control of its object with the widget of its kind, its range
  and its label, and nothing of it overlaps or leaves the panel.
- A drag on a widget sets exactly its control, to the value at the widget's new
  position rounded to the step; the outlet stays silent meanwhile. A message into the
  inlet moves the widget (the next drag starts from the value the message set), a value
  beyond the range holds the widget at its end while the object keeps the value.
- The "active" toggle switches the bypass and follows "active" messages.
- Saved with the parent patch (menusave) and opened in a new Pd, each panel reports the
  settings it had, two panels of one object keep their own, and the first block is
  computed with them.
- The test object tprobe~ (a control of every kind) gets a panel made by the generator
  on the spot: buttons, toggles, check buttons and bargraphs as bangs, toggles and
  displays."""

import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

from panel_face import Face, inside, overlap
from pdharness import HostTest, Pd, f32, main
from test_directivity import run_queries

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PANELS = os.path.join(ROOT, "panels")
WIDGET_OF_KIND = {"hslider": "hsl", "vslider": "vsl", "nentry": "nbx", "checkbox": "tgl",
                  "button": "bng", "hbargrap": "hsl", "vbargraph": "vsl"}


def panel_name(obj):
    return obj[:-1] + "-panel~"


def mangle(label):
    return re.sub(r"[^A-Za-z0-9]+", "-", label).strip("-")


def quantise(row, value):
    _, _, _, _, lo, hi, step = row
    if step > 0:
        value = round(value / step) * step
    return min(max(value, lo), hi)


class Slider:
    """Pd's slider arithmetic (measured in Pd 0.53): a position in hundredths of a pixel,
    set from a value (held within the range) and read back as a value."""

    def __init__(self, widget):
        self.w = widget
        self.length = widget.w if widget.kind == "hsl" else widget.h
        self.top = 100 * (self.length - 1)

    def position(self, value):
        lo, hi = self.w.lo, self.w.hi
        value = min(max(value, lo), hi)
        g = (math.log(value / lo) / math.log(hi / lo) if self.w.log else (value - lo) / (hi - lo))
        # "set" keeps hundredths of a pixel, a press starts from the whole pixel
        return 100 * (int(self.top * g + 0.49999) // 100)

    def value(self, position):
        position = min(max(position, 0), self.top)
        lo, hi = self.w.lo, self.w.hi
        if self.w.log:
            return lo * math.exp(position * math.log(hi / lo) / self.top)
        return lo + position * (hi - lo) / self.top


class Session:
    """One patch: panels on the parent canvas, a [print pN] on each panel's outlet, a
    [r pN] into its inlet, and stages of actions (Pd messages "receiver ...") that run at
    load, one stage after another with `pause` ms between them; then Pd quits."""

    def __init__(self, pd, panels, paths=()):
        self.pd, self.panels, self.paths = pd, panels, list(paths)
        # Pd 0.55 takes mouse messages only on a canvas that has its editor, which
        # "map 1" makes (without a GUI nothing is drawn); Pd 0.53 makes it on demand
        self.stages = [["pd-main.pd map 1"]]
        self.marks = 0

    def send(self, i, message):
        self.stages[-1].append("p%d %s" % (i, message))

    def mark(self):
        self.marks += 1
        self.stages[-1].append("mark %d" % self.marks)
        return self.marks

    def pause(self):
        self.stages.append([])

    def where(self, i, widget):
        x, y = self.panels[i][1:3]
        cx, cy = widget.centre()
        return x + cx, y + cy

    def drag(self, i, widget, dx, dy):
        x, y = self.where(i, widget)
        self.stages[-1] += ["pd-main.pd mouse %d %d 1 0" % (x, y),
                            "pd-main.pd motion %d %d 0" % (x + dx, y + dy),
                            "pd-main.pd mouseup %d %d 1" % (x + dx, y + dy)]

    def click(self, i, widget):
        self.drag(i, widget, 0, 0)

    def patch(self, save_as=None):
        lines, n = [], 0
        for i, (text, x, y) in enumerate(self.panels):
            lines += ["#X obj %d %d %s;" % (x, y, text), "#X obj 900 %d print p%d;" % (10 + 60 * i, i),
                      "#X obj 900 %d r p%d;" % (30 + 60 * i, i)]
            lines += ["#X connect %d 0 %d 0;" % (3 * i, 3 * i + 1),
                      "#X connect %d 0 %d 0;" % (3 * i + 2, 3 * i)]
        n = 3 * len(self.panels)
        lines += ["#X obj 1000 10 r mark;", "#X obj 1000 30 print mark;",
                  "#X connect %d 0 %d 0;" % (n, n + 1)]
        n += 2
        start = n
        lines.append("#X obj 1000 60 loadbang;")
        n += 1
        previous = start
        for k, stage in enumerate(self.stages):
            if save_as and k == len(self.stages) - 1:
                stage = stage + ["pd-main.pd menusave"]
            if k > 0:
                lines.append("#X obj 1000 %d delay 300;" % (80 + 40 * k))
                lines.append("#X connect %d 0 %d 0;" % (previous, n))
                previous = n
                n += 1
            order = n
            lines.append("#X obj 1100 %d t b b;" % (80 + 40 * k))
            lines.append("#X connect %d 0 %d 0;" % (previous, order))
            lines.append("#X msg 1200 %d %s;" % (80 + 40 * k, " ".join(
                "\\; " + a for a in stage) or "bang"))
            lines.append("#X connect %d 1 %d 0;" % (order, order + 1))
            n += 2
            previous = order
        lines.append("#X msg 1000 %d \\; pd quit;" % (100 + 40 * len(self.stages)))
        lines.append("#X connect %d 0 %d 0;" % (previous, n))
        return "#N canvas 0 0 1400 900 10;\n" + "\n".join(lines) + "\n"

    def run(self, save_as=None):
        """Runs the patch; returns {mark: [(panel, line)]}, the console and the patch as
        Pd saved it (with save_as)."""
        work = tempfile.mkdtemp(prefix="torvik-panels-")
        rc, console = self.pd.run_patch(self.patch(save_as), paths=self.paths, workdir=work)
        saved = None
        if save_as:
            with open(os.path.join(work, "main.pd")) as f:
                saved = f.read()
        shutil.rmtree(work, ignore_errors=True)
        return rc, segments(console), console, saved


def segments(console):
    found, mark = {0: []}, 0
    for line in console:
        m = re.match(r"(p\d+|mark): (.*)$", line)
        if not m:
            continue
        if m.group(1) == "mark":
            mark = int(float(m.group(2)))
            found[mark] = []
        else:
            found[mark].append((int(m.group(1)[1:]), m.group(2)))
    return found


def report(lines, panel=0):
    """The values of a bang report, in registry order."""
    return [float(l.split()[2]) for p, l in lines if p == panel and l.split()[0] in WIDGET_OF_KIND]


class PanelsOnPath(Pd):
    """The host with the panel folders on its search path."""

    folders = []

    def run_patch(self, patch_text, paths=None, **kw):
        return super().run_patch(patch_text, paths=self.folders + list(paths or []), **kw)


class PanelHost(HostTest):
    @classmethod
    def setUpClass(cls):
        cls.pd = PanelsOnPath()
        cls.paths = [PANELS]
        cls.objects = sorted(os.path.basename(p)[:-len("-panel~.pd")] + "~"
                             for p in glob.glob(os.path.join(PANELS, "*-panel~.pd")))
        cls.objects = [o for o in cls.objects if os.path.exists(
            os.path.join(cls.pd.lib, o + cls.pd.extension))]
        # the test object's panel, made by the generator from its description
        cls.made = tempfile.mkdtemp(prefix="torvik-probe-panel-")
        describe = os.path.join(os.environ.get("TORVIK_BUILD", ""), "describe")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "panels.py"), "--describe",
                        describe, "--only", "tprobe~", "--out", cls.made], check=True,
                       stdout=subprocess.PIPE)
        cls.paths.append(cls.made)
        PanelsOnPath.folders = cls.paths
        cls.paths = []
        cls._reports = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def face(self, obj):
        folder = self.made if obj == "tprobe~" else PANELS
        name = "directivity-panel" if obj == "directivity" else panel_name(obj)
        with open(os.path.join(folder, name + ".pd")) as f:
            return Face(f.read())

    def rows(self, obj):
        """The object's own bang report: (kind, path, value, init, min, max, step)."""
        if obj not in self._reports:
            r = self.pd.render(obj, frames=64, before=["bang"])
            self._reports[obj] = [(w[0], w[1]) + tuple(float(v) for v in w[2:])
                                  for w in (c.split() for b, c in r.control if b == -1)]
        return self._reports[obj]


class Faces(PanelHost):
    def test_every_control_has_the_widget_of_its_kind_range_and_label(self):
        for obj in self.objects + ["tprobe~"]:
            face, rows = self.face(obj), self.rows(obj)
            controls = face.controls()
            self.assertEqual(sorted(controls), list(range(len(rows))), obj)
            for k, (kind, path, _, _, lo, hi, _) in enumerate(rows):
                w = face.control_widget(k)
                self.assertEqual(w.kind, WIDGET_OF_KIND[kind], "%s %s" % (obj, path))
                self.assertEqual(mangle(w.label.split(" (")[0]), path.rsplit("/", 1)[1], obj)
                if w.kind in ("hsl", "vsl", "nbx"):
                    self.assertEqual(f32(w.hi), f32(hi), path)
                    self.assertTrue(f32(w.lo) == f32(lo) or (w.log and lo <= 0 and w.lo > 0), path)
                if w.kind in ("hsl", "vsl"):
                    readout = face.readout(k)
                    self.assertEqual((f32(readout.lo), f32(readout.hi)), (f32(lo), f32(hi)), path)
        aulora = self.face("aulora~")
        self.assertIn("In Delay (ms)", [w.label for w in aulora.widgets])
        self.assertIn("RM Peaking Equalizer 1", [w.label for w in aulora.widgets if w.kind == "cnv"])
        self.assertEqual(aulora.active_toggle().label, "active")

    def test_frequency_sliders_spanning_decades_are_logarithmic(self):
        logarithmic = {(obj, path) for obj in self.objects for k, (_, path, *_) in
                       enumerate(self.rows(obj)) if self.face(obj).control_widget(k).log}
        self.assertEqual(logarithmic, {("Sieve~", "/Sieve/frq"), ("crestel~", "/crestel/frq"),
                                       ("shimmer~", "/shimmer/frequency-Hz")})

    def test_nothing_overlaps_or_leaves_the_panel(self):
        for obj in self.objects + ["tprobe~", "directivity"]:
            face = self.face(obj)
            width, height = face.size
            panel = (0, 0, width, height)
            frames = [w for w in face.widgets if w.kind == "cnv"]
            drawn = [(w.kind + " " + (w.label or w.send), w.rect()) for w in face.widgets
                     if w.kind != "cnv"]
            drawn += [("label " + w.label, w.label_rect()) for w in face.widgets if w.label]
            for name, r in drawn:
                self.assertTrue(inside(r, panel), "%s: %s leaves the panel %r" % (obj, name, r))
            clashes = ["%s / %s" % (a[0], b[0]) for i, a in enumerate(drawn) for b in drawn[i + 1:]
                       if overlap(a[1], b[1])]
            self.assertEqual(clashes, [], obj)
            # frames nest or stand apart, and each item is inside a frame or outside it
            for f in frames:
                for g in frames:
                    if f is not g and overlap(f.rect(), g.rect()):
                        self.assertTrue(inside(f.rect(), g.rect()) or inside(g.rect(), f.rect()), obj)
                for name, r in drawn:
                    if overlap(r, f.rect()) and not name.endswith(" " + f.label):
                        self.assertTrue(inside(r, f.rect()), "%s: %s cut by frame %s" % (obj, name, f.label))


class Moves(PanelHost):
    def direction(self, row, value):
        """+1 (right, up) unless the value is in the top quarter of the range."""
        lo, hi = row[4], row[5]
        return -1 if value >= lo + 0.75 * (hi - lo) else 1

    def expected_after_drag(self, row, widget, value, sign, pixels):
        if widget.kind == "nbx":
            return quantise(row, min(max(value + sign * pixels, widget.lo), widget.hi))
        s = Slider(widget)
        return quantise(row, s.value(s.position(value) + sign * 100 * pixels))

    def drag(self, session, widget, sign, pixels):
        if widget.kind == "hsl":
            session.drag(0, widget, sign * pixels, 0)
        else:
            session.drag(0, widget, 0, -sign * pixels)

    def assertClose(self, actual, expected, row, message):
        step = row[6] if row[6] > 0 else 0
        self.assertLessEqual(abs(actual - expected), step * 1.001 + 1e-5 * abs(expected),
                             "%s: %r, expected %r" % (message, actual, expected))

    def test_a_drag_sets_exactly_its_control_and_a_message_moves_the_widget(self):
        for obj in self.objects:
            rows, face = self.rows(obj), self.face(obj)
            movable = [k for k, r in enumerate(rows) if r[0] not in ("button", "hbargrap", "vbargraph")]
            s = Session(self.pd, [(panel_name(obj), 10, 10)], self.paths)
            first = s.mark()
            s.send(0, "bang")
            values = [r[2] for r in rows]
            plan = []
            # 1: from the initial values
            for k in movable:
                w, row = face.control_widget(k), rows[k]
                sign = self.direction(row, values[k])
                quiet = s.mark()
                pixels = 1 if w.kind == "nbx" else 10
                self.drag(s, w, sign, pixels)
                after = s.mark()
                s.send(0, "bang")
                expected = self.expected_after_drag(row, w, values[k], sign, pixels)
                plan.append((k, quiet, after, expected, "drag from the start"))
                values[k] = expected
            # 2: from a value set by message, a quarter up the range
            for k in movable:
                w, row = face.control_widget(k), rows[k]
                lo, hi = row[4], row[5]
                target = (w.lo * (w.hi / w.lo) ** 0.25 if w.kind != "nbx" and w.log
                          else lo + 0.25 * (hi - lo))
                target = quantise(row, target)
                s.send(0, "%s %s" % (row[1].rsplit("/", 1)[1], repr(target)))
                quiet = s.mark()
                pixels = 1 if w.kind == "nbx" else 10
                self.drag(s, w, 1, pixels)
                after = s.mark()
                s.send(0, "bang")
                expected = self.expected_after_drag(row, w, f32(target), 1, pixels)
                plan.append((k, quiet, after, expected, "drag after a message"))
                values[k] = expected
            # 3: beyond the range, the slider stands at its end; the object keeps the value
            beyond = []
            for k in movable:
                w, row = face.control_widget(k), rows[k]
                if w.kind not in ("hsl", "vsl"):
                    continue
                far = row[5] + (row[5] - row[4])
                s.send(0, "%s %s" % (row[1].rsplit("/", 1)[1], repr(far)))
                kept = s.mark()
                s.send(0, "bang")
                quiet = s.mark()
                self.drag(s, w, -1, 10)
                after = s.mark()
                s.send(0, "bang")
                beyond.append((k, kept, f32(far)))
                expected = self.expected_after_drag(row, w, w.hi, -1, 10)
                plan.append((k, quiet, after, expected, "drag from beyond the range"))
            rc, seen, console, _ = s.run()
            self.assertEqual(rc, 0, obj)
            self.assertEqual([l for l in console if l.startswith("error")], [], obj)
            before = report(seen[first])
            self.assertEqual(before, [r[2] for r in rows], obj)
            for k, kept, far in beyond:
                # [print] shows six significant digits
                self.assertEqual("%g" % report(seen[kept])[k], "%g" % far, "%s %s kept" % (obj, rows[k][1]))
            for k, quiet, after, expected, how in plan:
                now = report(seen[after])
                label = "%s %s, %s" % (obj, rows[k][1], how)
                self.assertEqual(seen[quiet], [], label + ": the outlet spoke during the drag")
                self.assertEqual(len(now), len(rows), label)
                changed = [i for i in range(len(now)) if now[i] != before[i]]
                self.assertTrue(set(changed) <= {k}, "%s: also changed %r" % (label, changed))
                self.assertClose(now[k], expected, rows[k], label)
                before = now

    def test_each_output_of_a_widget_reaches_the_object_once(self):
        """A copy of the panel whose object's left inlet is also heard by a [print]: a
        press gives one message and each drag step one more, and no reply or question
        follows them."""
        with open(os.path.join(PANELS, panel_name("Sieve~") + ".pd")) as f:
            text = f.read()
        records = text.split(";\n")
        objects = [i for i, r in enumerate(records) if r.startswith("#X obj") or r.startswith("#X msg")]
        box = [k for k, i in enumerate(objects) if re.match(r"#X obj \d+ \d+ Sieve~ ", records[i])][0]
        spy = len(objects)
        wires = ["#X connect %s %s %d 0" % (a, o, spy) for a, o in
                 re.findall(r"#X connect (\d+) (\d+) %d 0(?=;)" % box, text)]
        self.assertTrue(wires)
        spied = text.replace("#X coords", "#X obj 600 10 print into;\n" + ";\n".join(wires)
                             + ";\n#X coords")
        folder = tempfile.mkdtemp(prefix="torvik-spied-")
        try:
            with open(os.path.join(folder, "Sieve-spied~.pd"), "w") as f:
                f.write(spied)
            face = self.face("Sieve~")
            s = Session(self.pd, [("Sieve-spied~", 10, 10)], [folder])
            s.drag(0, face.control_widget(0), 10, 0)
            s.drag(0, face.control_widget(1), 0, 0)
            s.drag(0, face.active_toggle(), 0, 0)
            rc, seen, console, _ = s.run()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        heard = [l[len("into: "):] for l in console if l.startswith("into: ")]
        # loadbang's questions first, then: Q pressed and dragged, frq pressed, the toggle
        self.assertEqual(heard[:2], ["bang", "active"])
        self.assertEqual([h.split()[0] for h in heard[2:]],
                         ["Sieve/Q", "Sieve/Q", "Sieve/frq", "active"], heard)
        self.assertEqual(seen[0], [])

    def test_the_active_toggle_bypasses_and_follows_messages(self):
        face = self.face("Sieve~")
        s = Session(self.pd, [(panel_name("Sieve~"), 10, 10)], self.paths)
        s.click(0, face.active_toggle())
        clicked = s.mark()
        s.send(0, "active")
        s.send(0, "active 1")
        s.click(0, face.active_toggle())   # shows 1 again: the click switches it off
        again = s.mark()
        s.send(0, "active")
        s.send(0, "active 0")
        s.click(0, face.active_toggle())
        on = s.mark()
        s.send(0, "active")
        rc, seen, _, _ = s.run()
        self.assertEqual([l for _, l in seen[clicked]], ["active 0"])
        self.assertEqual([l for _, l in seen[again]], ["active 0"])
        self.assertEqual([l for _, l in seen[on]], ["active 1"])

    def test_toggles_bangs_and_displays_of_the_probe(self):
        rows, face = self.rows("tprobe~"), self.face("tprobe~")
        index = {r[1].rsplit("/", 1)[1]: k for k, r in enumerate(rows)}
        s = Session(self.pd, [(panel_name("tprobe~"), 10, 10)], self.paths)
        start = s.mark()
        s.send(0, "bang")
        s.click(0, face.control_widget(index["flag"]))
        s.click(0, face.control_widget(index["check"]))
        toggled = s.mark()
        s.send(0, "bang")
        s.send(0, "flag 0")
        s.click(0, face.control_widget(index["flag"]))  # shows 0: the click gives 1
        s.send(0, "check 1")
        s.click(0, face.control_widget(index["check"]))  # shows 1: the click gives 0
        followed = s.mark()
        s.send(0, "bang")
        s.drag(0, face.control_widget(index["meter"]), 0, -20)
        s.drag(0, face.control_widget(index["level"]), 20, 0)
        s.click(0, face.control_widget(index["hit"]))
        pressed = s.mark()
        s.send(0, "bang")
        s.pause()
        released = s.mark()
        s.send(0, "bang")
        rc, seen, console, _ = s.run()
        self.assertEqual([l for l in console if l.startswith("error")], [])
        base = report(seen[start])
        self.assertEqual(base, [r[2] for r in rows])

        def changed(mark):
            now = report(seen[mark])
            return {rows[i][1].rsplit("/", 1)[1]: now[i] for i in range(len(now)) if now[i] != base[i]}

        self.assertEqual(changed(toggled), {"flag": 1.0, "check": 1.0})
        self.assertEqual(changed(followed), {"flag": 1.0})
        # the displays take no drag; the button is 1 while it flashes, then 0
        self.assertEqual(changed(pressed), {"flag": 1.0, "hit": 1.0})
        self.assertEqual(changed(released), {"flag": 1.0})


class SavedState(PanelHost):
    def test_saved_settings_come_back_in_a_new_pd_from_the_first_block(self):
        sieve, aulora = self.face("Sieve~"), self.face("aulora~")
        rows = self.rows("aulora~")
        mid = [k for k, r in enumerate(rows) if r[1].endswith("/Mid-RT60")][0]
        panels = [(panel_name("Sieve~"), 10, 10), (panel_name("Sieve~") + " 48000 right", 10, 130),
                  (panel_name("aulora~"), 10, 250)]
        s = Session(self.pd, panels, self.paths)
        s.send(0, "frq 1234")
        s.send(0, "active 0")
        s.send(1, "frq 500")
        s.drag(1, sieve.control_widget(0), 10, 0)          # Q by the widget
        s.send(2, "Level -6")
        s.drag(2, aulora.control_widget(mid), 0, -10)      # Mid-RT60 by the widget
        s.send(2, "Eq1-Freq 100000")                       # beyond the range, kept as sent
        settled = s.mark()
        for i in range(3):
            s.send(i, "bang")
            s.send(i, "active")
        rc, seen, console, saved = s.run(save_as=True)
        self.assertEqual([l for l in console if l.startswith("error")], [])
        self.assertIsNotNone(saved)
        expected = seen[settled]
        values = [report(expected, i) for i in range(3)]
        self.assertEqual(values[0][1], 1234.0)
        self.assertEqual(values[1][1], 500.0)
        self.assertNotEqual(values[1][0], values[0][0])
        self.assertEqual(values[2][[r[1] for r in rows].index("/Aulora/Output/Level")], -6.0)

        # A new Pd opens the saved patch and reports at load, before anything else runs.
        reopened = re.sub(r"#X msg 1200 80 (?:.|\n)*?(?<!\\);\n", "#X msg 1200 80 \\\\; mark 1 %s;\n" % " ".join(
            "\\\\; p%d bang \\\\; p%d active" % (i, i) for i in range(3)), saved, count=1)
        self.assertNotEqual(reopened, saved)
        work = tempfile.mkdtemp(prefix="torvik-reopen-")
        try:
            rc, console = self.pd.run_patch(reopened, paths=self.paths, workdir=work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(rc, 0)
        self.assertEqual(segments(console)[1], expected)

        # The first block: each panel, created with its saved lines, against its object
        # given the same settings before the first block.
        blocks = saved.split("\n#X ")
        for i, (text, _, _) in enumerate(panels):
            obj = text.split()[0].replace("-panel~", "~")
            line = [b for b in blocks if re.match(r"obj 10 %d %s" % (panels[i][2], re.escape(text)), b)][0]
            state = [" ".join(l.split()) for l in re.findall(r"#A saved ([^;]*);", line)]
            self.assertTrue(state, line)
            k_in, k_out = self.pd.channels(obj)
            x = [[f32(math.sin(0.05 * n + c)) * 0.5 for n in range(256)] for c in range(k_in)]
            panel = self.pd.render(text + ";\n#A saved " + ";\n#A saved ".join(state),
                                   inputs=x, rate=48000, inlets=k_in, outlets=k_out)
            # "active 1" is the object's start and is not sent again (it would crossfade)
            settings = [l for l in state if l != "active 1"]
            plain = self.pd.render(" ".join([obj] + text.split()[1:]), inputs=x, rate=48000,
                                   before=settings)
            self.assertEqual(panel.errors(), [], text)
            for o in range(k_out):
                self.assertSameBits(panel.outputs[o], plain.outputs[o], "%s outlet %d" % (text, o))


class DirectivityPanel(PanelHost):
    """The control object's panel: number boxes for the source, the band and the two
    angles, each move answered on the outlets; the band chosen on the panel; all four
    saved with the patch."""

    def answer(self, band, query):
        r, answers = run_queries(self.pd, str(band), [query])
        return [l.split()[1] for l in answers[0] if l.startswith("left: ")]

    def test_moves_answer_like_the_object_and_come_back_from_a_save(self):
        face = self.face("directivity")
        field = {w.send.rsplit("-", 1)[1]: w for w in face.widgets if w.send.startswith("\\$0-move-")}
        self.assertEqual(sorted(field), ["azimuth", "band", "polar", "source"])
        s = Session(self.pd, [("directivity-panel 5", 10, 300)])
        steps = [("source", 1, (1, 0, 0), 5), ("azimuth", 37, (1, 37, 0), 5),
                 ("polar", 176, (1, 37, 176), 5), ("band", -3, (1, 37, 176), 2)]
        marks = []
        for name, up, query, band in steps:
            marks.append(s.mark())
            s.drag(0, field[name], 0, -up)
        last = s.mark()
        s.send(0, "bang")
        rc, seen, console, saved = s.run(save_as=True)
        self.assertEqual([l for l in console if l.startswith("error")], [])
        for mark, (name, _, query, band) in zip(marks, steps):
            self.assertEqual([l for _, l in seen[mark]], self.answer(band, query), name)
        self.assertEqual([l for _, l in seen[last]][-1:], self.answer(2, (1, 37, 176)))
        self.assertIn("#A saved band 2;", saved)
        reopened = re.sub(r"#X msg 1200 80 (?:.|\n)*?(?<!\\);\n",
                          "#X msg 1200 80 \\\\; mark 1 \\\\; p0 bang;\n", saved, count=1)
        work = tempfile.mkdtemp(prefix="torvik-reopen-")
        try:
            rc, console = self.pd.run_patch(reopened, workdir=work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual([l for _, l in segments(console)[1]], self.answer(2, (1, 37, 176)))
        self.assertEqual(len([l for l in console if "meridel" in l]), 1)


if __name__ == "__main__":
    main()
