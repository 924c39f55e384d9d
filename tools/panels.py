#!/usr/bin/env python3
"""Writes the control panels, panels/NAME-panel~.pd (Sieve~ gives Sieve-panel~), from
the control descriptions that the processors give the binding.

    tools/panels.py --describe BUILD/describe            writes panels/*.pd
    tools/panels.py --describe BUILD/describe --check    fails if a checked-in panel differs
    tools/panels.py --describe DIR --only tprobe~ --out DIR   one panel, elsewhere

The describe programs (panels/describe.cpp, one per object, built by CMake) print each
description as JSON. A panel is a graph-on-parent abstraction with the object's inlets,
outlets and creation arguments (sample rate, instance name: [NAME $2 $1] inside, so that the 0 that stands
for a missing second argument never overrides a rate given first);
audio passes through the object alone.

Widgets, one per control:
  hslider / vslider      horizontal / vertical slider over the control's range, with a
                         number box beside it (below it) that shows the value and takes
                         typed values. Logarithmic when the metadata says scale=log, or
                         for a frequency (unit Hz, or a label naming one) whose range
                         spans more than two decades: the slider's low end is then the
                         lower limit, or a thousandth of the upper one where the lower
                         limit is 0 or less (the number box keeps the whole range).
  nentry                 number box over the control's range
  button                 bang: the control is 1 while it flashes, then 0
  checkbox, toggle       toggle (0 / 1)
  hbargraph, vbargraph   slider and number box that only show the reported value
                         (the panel asks for it ten times a second)
Every value a widget sends is rounded to the control's step and held within its range.
Each widget's label is the control's label with its unit ("unit" metadata) in brackets.

Layout: the processor's boxes nest as the description does. The outermost box is the
panel itself (the object's name and the "active" toggle on its top row); every inner
box is a frame with the box's label on top. A vertical box (and a tab or frame box)
stacks its items, in as many columns of an equal count of items as keep each
column within MAX_COLUMN pixels; a horizontal box puts them side by side and starts a new row where a
row would grow wider than MAX_ROW pixels.

State: the panel shows the values in force. After every message into its left inlet it
asks the object for every control ("bang") and for "active", with the replies kept from
its outlet, and sets every widget without output ("set"); a value outside a widget's
range shows at the end it is held at. [savestate] saves every control as
"PATH VALUE" and "active VALUE" with the parent patch, asked from the object at the
time of saving, and sends them to the object when the patch is opened again, before the
first block.
"""

import argparse
import difflib
import glob
import json
import math
import os
import re
import struct
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PANELS = os.path.join(ROOT, "panels")
TEST_OBJECTS = {"tprobe~", "tspread~"}  # test-only objects: panels made on request, never checked in

# Geometry, in pixels of a canvas with font size 10 (Pd's metrics: 6 x 13 per character).
FONT_SIZE = 10
CHAR_W, LINE_H = 6, 13
SLIDER_LONG, SLIDER_SHORT = 128, 15
BOX = 15          # toggles, bangs and the height of number boxes
PAD = 6           # inside a frame
GAP = 8           # between the items of a box
LABEL_ROW = 15    # room above a widget for its label
TITLE_ROW = 22
MAX_ROW = 640
MAX_COLUMN = 300
FRAME_COLOURS = ["#d0d8e0", "#e8ecf0"]
PANEL_COLOUR = "#f0f0f0"
LABEL_COLOUR = "#202020"

REPORT_KINDS = "hslider vslider nentry checkbox button vbargraph hbargrap"


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def num(value):
    """The shortest decimal that Pd reads back as the same float32."""
    if value == int(value) and abs(value) < 1e9:
        return str(int(value))
    for digits in range(1, 10):
        text = "%.*g" % (digits, value)
        if f32(float(text)) == f32(value):
            if "e" in text:
                mantissa, exponent = text.split("e")
                text = "%se%s%02d" % (mantissa, exponent[0], abs(int(exponent)))
            return text
    return "%.9g" % value


def symbol(text):
    """A Pd symbol as written in a patch file."""
    return re.sub(r"([ ,;$\\])", r"\\\1", text)


def panel_name(obj):
    return obj[:-1] + "-panel~" if obj.endswith("~") else obj + "-panel"


def decimals(step):
    if step <= 0 or step >= 1:
        return 0
    return max(0, int(math.ceil(-math.log10(step) - 1e-6)))


def number_width(lo, hi, step):
    """Digits of a number box that shows every value of the range to the step."""
    places = decimals(step)
    widest = max(len("%.*f" % (places, lo)), len("%.*f" % (places, hi)))
    return max(widest, 4) + 1


def number_box_pixels(digits):
    """The width Pd gives a number box of `digits` characters at font size 10."""
    return FONT_SIZE * 31 * digits // 36 + BOX // 2 + 4


def label_text(control):
    unit = control["meta"].get("unit", "")
    return "%s (%s)" % (control["label"], unit) if unit else control["label"]


def is_logarithmic(control):
    if control["meta"].get("scale") == "log":
        return True
    lo, hi = control["min"], control["max"]
    frequency = control["meta"].get("unit") == "Hz" or re.search(
        r"(?i)(frq|freq|hz)", control["label"])
    return bool(frequency) and hi > 0 and (lo <= 0 or hi / lo > 100.0)


def slider_range(control):
    lo, hi = control["min"], control["max"]
    if is_logarithmic(control) and lo <= 0:
        lo = hi / 1000.0
    return lo, hi


def quantiser(control):
    """The [expr] that rounds a widget's value to the step and holds it in range, or
    None when the control has no step."""
    step, lo, hi = control["step"], control["min"], control["max"]
    if step <= 0:
        return None
    inverse = 1.0 / step
    if inverse >= 1 and abs(inverse - round(inverse)) < 1e-4 * inverse:
        rounded = "rint(\\$f1*%d)/%d" % (round(inverse), round(inverse))
    else:
        rounded = "rint(\\$f1/%s)*%s" % (num(step), num(step))
    return "expr min(max(%s \\, %s) \\, %s)" % (rounded, num(lo), num(hi))


class Patch:
    def __init__(self):
        self.lines = []
        self.wires = []
        self.count = 0

    def add(self, x, y, text, kind="obj"):
        self.lines.append("#X %s %d %d %s;" % (kind, x, y, text))
        self.count += 1
        return self.count - 1

    def connect(self, a, outlet, b, inlet):
        self.wires.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))


# ---------------------------------------------------------------------------------
# Layout: every item gets a size, then a place; widgets are drawn as IEM GUIs.

def control_size(c):
    label_w = len(label_text(c)) * CHAR_W
    kind = c["control"]
    if kind in ("button", "toggle", "check"):
        return BOX + 4 + label_w, BOX
    digits = number_box_pixels(number_width(c["min"], c["max"], c["step"]))
    if kind in ("hslider", "hbargraph"):
        return max(label_w, SLIDER_LONG + GAP + digits), LABEL_ROW + BOX
    if kind in ("vslider", "vbargraph"):
        return max(label_w, digits, SLIDER_SHORT), LABEL_ROW + SLIDER_LONG + 4 + BOX
    return max(label_w, digits), LABEL_ROW + BOX  # nentry


def arrange(items, horizontal, sizes):
    """Offsets of items in a box and the box's content size."""
    places, x, y, row_h, width = [], 0, 0, 0, 0
    # a long vertical box: columns of an equal count of items
    total = sum(h for _, h in sizes) + GAP * max(0, len(sizes) - 1)
    columns = max(1, int(math.ceil(total / float(MAX_COLUMN))))
    per_column = int(math.ceil(len(sizes) / float(columns))) if sizes else 1
    for i, (w, h) in enumerate(sizes):
        if horizontal:
            if x > 0 and x + w > MAX_ROW:
                x, y = 0, y + row_h + GAP
                row_h = 0
            places.append((x, y))
            x += w + GAP
            row_h = max(row_h, h)
            width = max(width, x - GAP)
        else:
            if i > 0 and i % per_column == 0:
                x, y = width + GAP + GAP, 0
            places.append((x, y))
            y += h + GAP
            width = max(width, x + w)
            row_h = max(row_h, y - GAP)
    height = (y + row_h) if horizontal else row_h
    return places, width, height


def measure(item):
    if "control" in item:
        return control_size(item)
    sizes = [measure(child) for child in item["items"]]
    _, w, h = arrange(item["items"], item["box"] == "hbox", sizes)
    label_w = len(item["label"]) * CHAR_W + 2 * PAD
    return max(w + 2 * PAD, label_w), h + LABEL_ROW + 4 + PAD


class Panel:
    def __init__(self, description):
        self.d = description
        self.obj = description["object"]
        self.controls = []   # in registry order: (control, widget kind)
        self.frames = []     # cnv lines, drawn first
        self.widgets = []    # widget lines

    # Content of a box, placed at (x, y).
    def place_items(self, items, horizontal, x, y, depth):
        sizes = [measure(child) for child in items]
        places, _, _ = arrange(items, horizontal, sizes)
        for child, (dx, dy), size in zip(items, places, sizes):
            if "control" in child:
                self.place_control(child, x + dx, y + dy)
            else:
                self.place_frame(child, x + dx, y + dy, size, depth)

    def place_frame(self, box, x, y, size, depth):
        w, h = size
        self.frames.append((x, y, "cnv 1 %d %d empty empty %s 4 8 0 %d %s %s 0" % (
            w, h, symbol(box["label"]) if box["label"] else "empty", FONT_SIZE,
            FRAME_COLOURS[depth % len(FRAME_COLOURS)], LABEL_COLOUR)))
        self.place_items(box["items"], box["box"] == "hbox", x + PAD, y + LABEL_ROW + 4,
                         depth + 1)

    def place_control(self, c, x, y):
        k = len(self.controls)
        self.controls.append(c)
        label = symbol(label_text(c))
        move, show, typed, value = ("\\$0-move-%d" % k, "\\$0-show-%d" % k,
                                    "\\$0-type-%d" % k, "\\$0-value-%d" % k)
        kind = c["control"]
        colours = "#fcfcfc #000000 %s" % LABEL_COLOUR
        if kind == "button":
            self.widgets.append((x, y, "bng %d 250 50 0 %s empty %s %d 7 0 %d %s" % (
                BOX, move, label, BOX + 4, FONT_SIZE, colours)))
            return
        if kind in ("toggle", "check"):
            self.widgets.append((x, y, "tgl %d 0 %s %s %s %d 7 0 %d %s 0 1" % (
                BOX, move, show, label, BOX + 4, FONT_SIZE, colours)))
            return
        digits = number_width(c["min"], c["max"], c["step"])
        display = kind.endswith("bargraph")
        if kind == "nentry":
            self.widgets.append((x, y + LABEL_ROW, "nbx %d %d %s %s 0 0 %s %s %s 0 -8 0 %d %s 0 256" % (
                digits, BOX, num(c["min"]), num(c["max"]), move, show, label, FONT_SIZE,
                colours)))
            return
        lo, hi = slider_range(c)
        log = 1 if is_logarithmic(c) else 0
        send = "empty" if display else move
        typed_send = "empty" if display else typed
        if kind in ("hslider", "hbargraph"):
            self.widgets.append((x, y + LABEL_ROW, "hsl %d %d %s %s %d 0 %s %s %s 0 -8 0 %d %s 0 1" % (
                SLIDER_LONG, BOX, num(lo), num(hi), log, send, show, label, FONT_SIZE, colours)))
            nx, ny = x + SLIDER_LONG + GAP, y + LABEL_ROW
        else:
            self.widgets.append((x, y + LABEL_ROW, "vsl %d %d %s %s %d 0 %s %s %s 0 -8 0 %d %s 0 1" % (
                BOX, SLIDER_LONG, num(lo), num(hi), log, send, show, label, FONT_SIZE, colours)))
            nx, ny = x, y + LABEL_ROW + SLIDER_LONG + 4
        self.widgets.append((nx, ny, "nbx %d %d %s %s 0 0 %s %s empty 0 -8 0 %d %s 0 256" % (
            digits, BOX, num(c["min"]), num(c["max"]), typed_send, value, FONT_SIZE, colours)))

    def build(self):
        roots = self.d["items"]
        root = roots[0] if len(roots) == 1 and "box" in roots[0] else {
            "box": "vbox", "label": "", "items": roots, "meta": {}}
        sizes = [measure(child) for child in root["items"]]
        _, content_w, content_h = arrange(root["items"], root["box"] == "hbox", sizes)
        title_w = len(self.obj) * CHAR_W + 3 * GAP + BOX + 4 + len("active") * CHAR_W
        width = max(content_w + 2 * PAD, title_w + 2 * PAD)
        height = TITLE_ROW + content_h + PAD
        self.place_items(root["items"], root["box"] == "hbox", PAD, TITLE_ROW, 0)
        self.width, self.height = width, height
        return self.text()

    def text(self):
        p = Patch()
        w, h = self.width, self.height
        p.add(0, 0, "cnv 1 %d %d empty empty %s 6 10 0 %d %s %s 0" % (
            w, h, symbol(self.obj), FONT_SIZE, PANEL_COLOUR, LABEL_COLOUR))
        for x, y, line in self.frames:
            p.add(x, y, line)
        active_x = w - PAD - BOX - 4 - len("active") * CHAR_W
        p.add(active_x, 3, "tgl %d 0 \\$0-move-active \\$0-show-active active %d 7 0 %d "
              "#fcfcfc #000000 %s 0 1" % (BOX, BOX + 4, FONT_SIZE, LABEL_COLOUR))
        for x, y, line in self.widgets:
            p.add(x, y, line)
        self.logic(p, h + 40)
        head = "#N canvas 0 50 %d %d %d;" % (max(w + 40, 720), h + 560, FONT_SIZE)
        tail = "#X coords 0 -1 1 1 %d %d 2 0 0;" % (w, h)
        return "\n".join([head] + p.lines + p.wires + [tail]) + "\n"

    def logic(self, p, top):
        """The object and the message plumbing, below the panel's face."""
        col = [10, top]

        def at(text, kind="obj", width=190):
            x, y = col
            col[1] += 24
            if col[1] > top + 480:
                col[0] += width
                col[1] = top
            return p.add(x, y, text, kind)

        # Pd orders an abstraction's inlets and outlets by their x position.
        inputs, outputs = self.d["inputs"], self.d["outputs"]
        left = p.add(10, top, "inlet~ fwd")
        audio_in = [p.add(110 + 70 * i, top, "inlet~") for i in range(inputs)]
        # A missing argument stands as 0, which the object takes as "no rate"; in this
        # order it never overrides a rate given as the first argument.
        obj = p.add(10, top + 40, "%s \\$2 \\$1" % self.obj)
        ctl_out = p.add(10, top + 80, "outlet")
        audio_out = [p.add(110 + 70 * j, top + 80, "outlet~") for j in range(outputs)]
        col[1] = top + 120
        p.connect(left, 0, obj, 0)
        for i, inlet in enumerate(audio_in):
            p.connect(inlet, 0, obj, i + 1)
        for j, outlet in enumerate(audio_out):
            p.connect(obj, j + 1, outlet, 0)

        # Messages reach the object, then the widgets follow what it holds.
        order = at("t b a")
        p.connect(left, 1, order, 0)
        p.connect(order, 1, obj, 0)
        to_sync = at("s \\$0-sync")
        p.connect(order, 0, to_sync, 0)
        loaded = at("loadbang")
        p.connect(loaded, 0, to_sync, 0)
        if any(c["control"].endswith("bargraph") for c in self.controls):
            poll = at("metro 100")
            p.connect(loaded, 0, poll, 0)
            p.connect(poll, 0, to_sync, 0)

        # Replies go out, except those to the panel's own questions.
        to_outlet = at("spigot 1")
        to_parser = at("spigot 0")
        p.connect(obj, 0, to_outlet, 0)
        p.connect(to_outlet, 0, ctl_out, 0)
        p.connect(obj, 0, to_parser, 0)

        sync = at("r \\$0-sync")
        steps = at("t b b b b")
        p.connect(sync, 0, steps, 0)
        counter = at("f")
        close_out, open_parse, reset = at("0", "msg"), at("1", "msg"), at("0", "msg")
        p.connect(steps, 3, close_out, 0)
        p.connect(steps, 3, open_parse, 0)
        p.connect(steps, 3, reset, 0)
        p.connect(close_out, 0, to_outlet, 1)
        p.connect(open_parse, 0, to_parser, 1)
        p.connect(reset, 0, counter, 1)
        ask_all, ask_active = at("bang", "msg"), at("active", "msg")
        p.connect(steps, 2, ask_all, 0)
        p.connect(steps, 1, ask_active, 0)
        p.connect(ask_all, 0, obj, 0)
        p.connect(ask_active, 0, obj, 0)
        open_out, close_parse = at("1", "msg"), at("0", "msg")
        p.connect(steps, 0, open_out, 0)
        p.connect(steps, 0, close_parse, 0)
        p.connect(open_out, 0, to_outlet, 1)
        p.connect(close_parse, 0, to_parser, 1)

        # Parsing: "active V", and "KIND PATH VALUE INIT MIN MAX STEP" in registry order,
        # numbered by the counter. Each value is tagged with the mode (0 show, 1 save).
        mode = at("r \\$0-mode")
        by_kind = at("route active")
        p.connect(to_parser, 0, by_kind, 0)
        active_mode = at("list prepend 0")
        p.connect(by_kind, 0, active_mode, 0)
        p.connect(mode, 0, active_mode, 1)
        active_route = at("route 0 1")
        p.connect(active_mode, 0, active_route, 0)
        active_set = at("set \\$1", "msg")
        p.connect(active_route, 0, active_set, 0)
        active_show = at("s \\$0-show-active")
        p.connect(active_set, 0, active_show, 0)
        active_save = at("list prepend active")
        p.connect(active_route, 1, active_save, 0)
        store = at("s \\$0-store")
        p.connect(active_save, 0, store, 0)

        reports = at("route " + REPORT_KINDS)
        p.connect(by_kind, 1, reports, 0)
        drop_kind = at("list split 1")
        for k in range(len(REPORT_KINDS.split())):
            p.connect(reports, k, drop_kind, 0)
        drop_path = at("list split 1")
        p.connect(drop_kind, 1, drop_path, 0)
        value_first = at("t b f")
        p.connect(drop_path, 0, value_first, 0)
        pair = at("pack f f")
        p.connect(value_first, 1, pair, 1)
        p.connect(value_first, 0, counter, 0)
        count_order = at("t f f")
        p.connect(counter, 0, count_order, 0)
        increment = at("+ 1")
        p.connect(count_order, 1, increment, 0)
        p.connect(increment, 0, counter, 1)
        p.connect(count_order, 0, pair, 0)
        tagged = at("list prepend 0")
        p.connect(pair, 0, tagged, 0)
        p.connect(mode, 0, tagged, 1)
        by_mode = at("route 0 1")
        p.connect(tagged, 0, by_mode, 0)
        indices = " ".join(str(k) for k in range(len(self.controls)))
        show_route = at("route " + indices) if self.controls else None
        save_route = at("route " + indices) if self.controls else None
        if self.controls:
            p.connect(by_mode, 0, show_route, 0)
            p.connect(by_mode, 1, save_route, 0)

        # Saving with the parent patch, and restoring at load.
        state = at("savestate")
        stored = at("r \\$0-store")
        p.connect(stored, 0, state, 0)
        restore = at("list trim")
        p.connect(state, 0, restore, 0)
        restore_active = at("route active")
        p.connect(restore, 0, restore_active, 0)
        p.connect(restore_active, 1, obj, 0)
        # "active 1" would start a crossfade: only a bypass is sent again
        bypassed = at("sel 1")
        p.connect(restore_active, 0, bypassed, 0)
        send_bypass = at("active \\$1", "msg")
        p.connect(bypassed, 1, send_bypass, 0)
        p.connect(send_bypass, 0, obj, 0)
        saving = at("t b b b")
        p.connect(state, 1, saving, 0)
        save_on, save_off = at("1", "msg"), at("0", "msg")
        to_mode = at("s \\$0-mode")
        p.connect(saving, 2, save_on, 0)
        p.connect(saving, 1, to_sync, 0)
        p.connect(saving, 0, save_off, 0)
        p.connect(save_on, 0, to_mode, 0)
        p.connect(save_off, 0, to_mode, 0)

        # The "active" toggle.
        active_move = at("r \\$0-move-active")
        active_msg = at("active \\$1", "msg")
        p.connect(active_move, 0, active_msg, 0)
        p.connect(active_msg, 0, obj, 0)

        for k, c in enumerate(self.controls):
            path = c["path"].lstrip("/")
            kind = c["control"]
            # shown: every widget of the control follows the reported value
            if kind != "button":
                shown = at("set \\$1", "msg")
                p.connect(show_route, k, shown, 0)
                p.connect(shown, 0, at("s \\$0-show-%d" % k), 0)
                if kind not in ("nentry", "toggle", "check"):
                    p.connect(shown, 0, at("s \\$0-value-%d" % k), 0)
            # saved: "PATH VALUE"
            named = at("list prepend %s" % symbol(path))
            p.connect(save_route, k, named, 0)
            p.connect(named, 0, store, 0)
            if kind.endswith("bargraph"):
                continue
            moved = at("r \\$0-move-%d" % k)
            if kind == "button":
                press = at("t b b")
                p.connect(moved, 0, press, 0)
                down = at("%s 1" % symbol(path), "msg")
                p.connect(press, 1, down, 0)
                p.connect(down, 0, obj, 0)
                hold = at("delay 250")
                p.connect(press, 0, hold, 0)
                up = at("%s 0" % symbol(path), "msg")
                p.connect(hold, 0, up, 0)
                p.connect(up, 0, obj, 0)
                continue
            message = at("list prepend %s" % symbol(path))
            as_message = at("list trim")
            p.connect(message, 0, as_message, 0)
            p.connect(as_message, 0, obj, 0)
            if kind in ("toggle", "check"):
                p.connect(moved, 0, message, 0)
                continue
            rounding = quantiser(c)
            sources = [(moved, kind == "nentry")]
            if kind != "nentry":
                sources.append((at("r \\$0-type-%d" % k), True))
            for source, set_slider in sources:
                head = source
                if rounding:
                    head = at(rounding, width=260)
                    p.connect(source, 0, head, 0)
                fan = at("t f f")
                p.connect(head, 0, fan, 0)
                p.connect(fan, 0, message, 0)
                echo = at("set \\$1", "msg")
                p.connect(fan, 1, echo, 0)
                if kind == "nentry":
                    p.connect(echo, 0, at("s \\$0-show-%d" % k), 0)
                    continue
                p.connect(echo, 0, at("s \\$0-value-%d" % k), 0)
                if set_slider:
                    p.connect(echo, 0, at("s \\$0-show-%d" % k), 0)


# ---------------------------------------------------------------------------------
# The control object's panel: directivity has no control description (its band is a
# creation argument, the source and the angles are float inlets), so its panel is laid
# out here. The band is chosen on the panel as well: the object inside is made by
# dynamic patching in a subpatch of its own, again whenever the band changes, and the
# source and angles in force are sent to the new object.

DIRECTIVITY_FIELDS = [  # (name, label, min, max, inlet)
    ("source", "source", 0, 13, 1),
    ("band", "band", 0, 5, None),
    ("azimuth", "azimuth (deg)", -14, 354, 2),
    ("polar", "polar (deg)", -14, 184, 3),
]


def directivity_panel():
    p = Patch()
    width, column = 2 * PAD + 2 * 90, 90
    height = TITLE_ROW + 3 * (LABEL_ROW + BOX + GAP) + PAD - GAP
    p.add(0, 0, "cnv 1 %d %d empty empty directivity 6 10 0 %d %s %s 0" % (
        width, height, FONT_SIZE, PANEL_COLOUR, LABEL_COLOUR))
    colours = "#fcfcfc #000000 %s" % LABEL_COLOUR
    for k, (name, label, lo, hi, _) in enumerate(DIRECTIVITY_FIELDS):
        x, y = PAD + column * (k % 2), TITLE_ROW + (LABEL_ROW + BOX + GAP) * (k // 2) + LABEL_ROW
        p.add(x, y, "nbx 5 %d %d %d 0 0 \\$0-move-%s \\$0-show-%s %s 0 -8 0 %d %s 0 256" % (
            BOX, lo, hi, name, name, symbol(label), FONT_SIZE, colours))
    y = TITLE_ROW + 2 * (LABEL_ROW + BOX + GAP) + LABEL_ROW
    p.add(PAD, y, "nbx 5 %d -1e+37 1e+37 0 0 empty \\$0-show-level level\\ (dB) 0 -8 0 %d %s 0 256"
          % (BOX, FONT_SIZE, colours))
    p.add(PAD + column, y, "nbx 5 %d -1e+37 1e+37 0 0 empty \\$0-show-frequency frequency\\ (Hz) "
          "0 -8 0 %d %s 0 256" % (BOX, FONT_SIZE, colours))

    top = height + 40
    col = [10, top + 120]

    def at(text, kind="obj"):
        x, y = col
        col[1] += 24
        if col[1] > top + 520:
            col[0] += 220
            col[1] = top + 120
        return p.add(x, y, text, kind)

    queries = p.add(10, top, "inlet")
    inlets = [p.add(110 + 90 * i, top, "inlet") for i in range(3)]
    value_out = p.add(10, top + 80, "outlet")
    frequency_out = p.add(110, top + 80, "outlet")
    # the object's subpatch, closed (an object box [pd NAME] would open its window)
    p.lines += ["#N canvas 0 50 450 300 \\$0-object 0;", "#X restore 400 %d pd \\$0-object;" % top]
    p.count += 1
    p.connect(queries, 0, at("s \\$0-query"), 0)

    # source, azimuth, polar: stored (also for a new object), shown, passed to the object
    for name, _, _, _, inlet in DIRECTIVITY_FIELDS:
        if inlet is None:
            continue
        to_object = at("s \\$0-%s" % name)
        p.connect(inlets[inlet - 1], 0, to_object, 0)
        heard = at("r \\$0-%s" % name)
        p.connect(heard, 0, at("v \\$0-keep-%s" % name), 0)
        shown = at("set \\$1", "msg")
        p.connect(heard, 0, shown, 0)
        p.connect(shown, 0, at("s \\$0-show-%s" % name), 0)
        moved = at("r \\$0-move-%s" % name)
        ask = at("t b f")
        p.connect(moved, 0, ask, 0)
        p.connect(ask, 1, to_object, 0)
        p.connect(ask, 0, at("s \\$0-query"), 0)

    # the answers: out, and on the panel
    for name, outlet in (("value", value_out), ("frequency", frequency_out)):
        heard = at("r \\$0-%s" % name)
        fan = at("t f f")
        p.connect(heard, 0, fan, 0)
        p.connect(fan, 0, outlet, 0)
        shown = at("set \\$1", "msg")
        p.connect(fan, 1, shown, 0)
        p.connect(shown, 0, at("s \\$0-show-%s" % ("level" if name == "value" else name)), 0)

    # making the object for a band: "N" (or the creation argument as given)
    make = at("r \\$0-make")
    band_out = at("t a a")
    p.connect(make, 0, band_out, 0)
    keep_band = at("v \\$0-keep-band")
    shown_band = at("route float")
    p.connect(band_out, 1, shown_band, 0)
    p.connect(shown_band, 0, keep_band, 0)
    band_set = at("set \\$1", "msg")
    p.connect(shown_band, 0, band_set, 0)
    p.connect(band_set, 0, at("s \\$0-show-band"), 0)
    with_zero = at("list prepend \\$0")
    p.connect(band_out, 0, with_zero, 0)
    steps = at("t b a")
    p.connect(with_zero, 0, steps, 0)
    build = at(" ".join("\\; pd-\\$1-object " + m for m in [
        "clear", "obj 10 10 r \\$1-query", "obj 100 10 r \\$1-source", "obj 190 10 r \\$1-azimuth",
        "obj 280 10 r \\$1-polar", "obj 10 50 directivity \\$2", "obj 10 90 s \\$1-value",
        "obj 100 90 s \\$1-frequency", "connect 0 0 4 0", "connect 1 0 4 1", "connect 2 0 4 2",
        "connect 3 0 4 3", "connect 4 0 5 0", "connect 4 1 6 0"]), "msg")
    p.connect(steps, 1, build, 0)
    again = at("t b b b")
    p.connect(steps, 0, again, 0)
    for k, name in enumerate(("polar", "azimuth", "source")):
        kept = at("v \\$0-keep-%s" % name)
        p.connect(again, k, kept, 0)
        p.connect(kept, 0, at("s \\$0-%s" % name), 0)
    moved_band = at("r \\$0-move-band")
    whole = at("int")
    p.connect(moved_band, 0, whole, 0)
    ask = at("t b f")
    p.connect(whole, 0, ask, 0)
    p.connect(ask, 1, at("s \\$0-make"), 0)
    p.connect(ask, 0, at("s \\$0-query"), 0)

    # at load: the saved band, or the creation argument
    loaded = at("loadbang")
    restored = at("f")
    p.connect(loaded, 0, restored, 0)
    choose = at("sel 0")
    p.connect(restored, 0, choose, 0)
    argument = at("list append \\$1")
    p.connect(choose, 0, argument, 0)
    p.connect(argument, 0, at("s \\$0-make"), 0)
    saved_band = at("v \\$0-keep-band")
    as_bang = at("t b")
    p.connect(choose, 1, as_bang, 0)
    p.connect(as_bang, 0, saved_band, 0)
    p.connect(saved_band, 0, at("s \\$0-make"), 0)

    # saved with the parent patch: "band B", "source S", "azimuth A", "polar P"
    state = at("savestate")
    saving = at("t b b b b")
    p.connect(state, 1, saving, 0)
    store = at("s \\$0-store")
    for k, (name, _, _, _, _) in enumerate(DIRECTIVITY_FIELDS):
        kept = at("v \\$0-keep-%s" % name)
        p.connect(saving, 3 - k, kept, 0)
        named = at("list prepend %s" % name)
        p.connect(kept, 0, named, 0)
        p.connect(named, 0, store, 0)
    p.connect(at("r \\$0-store"), 0, state, 0)
    back = at("list trim")
    p.connect(state, 0, back, 0)
    fields = at("route band source azimuth polar")
    p.connect(back, 0, fields, 0)
    mark = at("1", "msg")
    p.connect(fields, 0, mark, 0)
    p.connect(mark, 0, restored, 1)
    p.connect(fields, 0, at("v \\$0-keep-band"), 0)
    for k, name in enumerate(("source", "azimuth", "polar")):
        p.connect(fields, k + 1, at("v \\$0-keep-%s" % name), 0)
        shown = at("set \\$1", "msg")
        p.connect(fields, k + 1, shown, 0)
        p.connect(shown, 0, at("s \\$0-show-%s" % name), 0)

    head = "#N canvas 0 50 %d %d %d;" % (720, top + 560, FONT_SIZE)
    tail = "#X coords 0 -1 1 1 %d %d 2 0 0;" % (width, height)
    return "\n".join([head] + p.lines + p.wires + [tail]) + "\n"


# ---------------------------------------------------------------------------------

def describe(program):
    # a describe program of an ARM tree runs under qemu-user, as its Pd does
    launcher = shlex.split(os.environ.get("TORVIK_LAUNCHER", ""))
    out = subprocess.run(launcher + [program], stdout=subprocess.PIPE, check=True).stdout
    return json.loads(out.decode("utf-8"))


def descriptions(folder, only=None):
    found = []
    for program in sorted(glob.glob(os.path.join(folder, "describe_*"))):
        d = describe(program)
        if only and d["object"] not in only:
            continue
        if not only and d["object"] in TEST_OBJECTS:
            continue
        found.append(d)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--describe", required=True, help="folder of the describe_* programs")
    ap.add_argument("--out", default=PANELS)
    ap.add_argument("--only", action="append")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    found = descriptions(args.describe, args.only)
    if not found:
        print("panels: no describe programs in %s" % args.describe, file=sys.stderr)
        return 1
    stale = []
    made = [(panel_name(d["object"]), Panel(d).build()) for d in found]
    if not args.only:
        made.append(("directivity-panel", directivity_panel()))
    for name, text in made:
        path = os.path.join(args.out, name + ".pd")
        if args.check:
            old = open(path).read() if os.path.exists(path) else ""
            if old != text:
                stale.append(path)
                sys.stdout.writelines(list(difflib.unified_diff(
                    old.splitlines(True), text.splitlines(True), path, "generated", n=1))[:40])
            continue
        os.makedirs(args.out, exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    if stale:
        print("panels: %d panel(s) differ from their processors' description; run "
              "`cmake --build build/amd64 --target panels` and commit them: %s"
              % (len(stale), " ".join(os.path.basename(s) for s in stale)))
        return 1
    print("panels: %d panel(s) %s" % (len(made), "match" if args.check else "written"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
