"""Every help patch opens in the real Pd with every object created and no error; every
built object has one, and it follows Pd's conventions: each control of the real object
and the "active" switch as message boxes that reach the object, sound into each audio
inlet and from the object to [dac~]. The library's meta patch opens too."""

import glob
import os
import re
import textwrap

from pdharness import HostTest, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HELP = os.path.join(ROOT, "help")
PANELS = os.path.join(ROOT, "panels")


class HelpPatches(HostTest):
    def test_every_help_patch_opens_cleanly(self):
        patches = sorted(glob.glob(os.path.join(HELP, "*-help.pd")))
        self.assertTrue(patches)
        for path in patches:
            name = os.path.basename(path)[:-len("-help.pd")]
            if not self.object_is_built(name):
                continue  # an object whose library is not part of this build yet
            with open(path) as f:
                text = f.read()
            rc, console = self.pd.run_patch(
                text + "#X obj 10 10 loadbang;\n#X msg 10 30 \\; pd quit;\n"
                "#X connect %d 0 %d 0;\n" % self.last_two(text), timeout=60, paths=[PANELS])
            problems = [l for l in console if l.startswith("error") or "couldn't create" in l
                        or "connection failed" in l or "bad arguments" in l]
            self.assertEqual(problems, [], name)
            self.assertEqual(rc, 0, name)

    def test_every_built_object_has_a_help_patch(self):
        built = sorted(os.path.basename(p)[:-len(self.pd.extension)] for p in
                       glob.glob(os.path.join(self.pd.lib, "*" + self.pd.extension)))
        self.assertTrue(built)
        missing = [n for n in built if not os.path.exists(os.path.join(HELP, n + "-help.pd"))]
        self.assertEqual(missing, [])

    def test_meta_patch_opens_and_names_the_library(self):
        path = os.path.join(HELP, "torvik-meta.pd")
        with open(path) as f:
            text = f.read()
        for key in ("NAME torvik", "VERSION [0-9.]+", "DESCRIPTION ", "AUTHOR "):
            self.assertRegex(text, r"#X text \d+ \d+ %s" % key)
        rc, console = self.pd.run_patch(
            text + "#X obj 10 10 loadbang;\n#X msg 10 30 \\; pd quit;\n"
            "#X connect %d 0 %d 0;\n" % self.last_two(text), timeout=60)
        self.assertEqual([l for l in console if l.startswith("error")], [])
        self.assertEqual(rc, 0)

    def test_help_patches_show_every_control_the_switch_and_sound(self):
        for path in sorted(glob.glob(os.path.join(HELP, "*~-help.pd"))):
            name = os.path.basename(path)[:-len("-help.pd")]
            if not self.object_is_built(name):
                continue
            with open(path) as f:
                boxes, wires = top_level(f.read())
            targets = [i for i, (kind, words) in enumerate(boxes)
                       if kind == "obj" and words and words[0] == name]
            self.assertTrue(targets, "%s: no [%s] box" % (name, name))
            feeds = upstream(wires)
            sent = set()
            for t in targets:
                for i in feeds.get((t, 0), set()):
                    if boxes[i][0] == "msg":
                        sent.update(" ".join(boxes[i][1]).replace("\\,", ",").split(","))
            sent = [m.split() for m in sent if m.split()]
            for path_ in self.control_paths(name):
                self.assertTrue(any(len(m) == 2 and number(m[1]) and matches(m[0], path_)
                                    for m in sent), "%s: no message box sets %s" % (name, path_))
            for switch in (["active", "0"], ["active", "1"]):
                self.assertIn(switch, sent, name)
            inlets, outlets = self.pd.channels(name)
            for t in targets:
                for inlet in range(1, inlets + 1):
                    self.assertTrue(feeds.get((t, inlet)), "%s: audio inlet %d is not fed"
                                    % (name, inlet))
            self.assertTrue(any(boxes[i][1][:1] == ["dac~"] for i in
                                downstream(wires, targets, first_outlet=1)),
                            "%s: no way from the object's audio outlets to [dac~]" % name)

    def test_help_patches_open_with_the_panel_playing(self):
        """The live example comes first: the panel above the message reference, sound
        into each of its audio inlets, its audio outlets to [dac~], and a "pd dsp 1"
        message box beside it (for a signal object)."""
        for path in sorted(glob.glob(os.path.join(HELP, "*-help.pd"))):
            name = os.path.basename(path)[:-len("-help.pd")]
            panel = (name[:-1] + "-panel~") if name.endswith("~") else name + "-panel"
            if not self.object_is_built(name) or not os.path.exists(os.path.join(PANELS, panel + ".pd")):
                continue
            with open(path) as f:
                text = f.read()
            boxes, wires = top_level(text)
            _, drawn = layout(text)
            panels = [i for i, (kind, words) in enumerate(boxes) if kind == "obj" and words[:1] == [panel]]
            self.assertEqual(len(panels), 1, name)
            p = panels[0]
            top = drawn[[d[3].split()[0] for d in drawn].index(panel)][2]
            messages = [d[2] for d in drawn if d[0] == "msg" and "pd dsp" not in d[3]]
            self.assertTrue(all(top < y for y in messages), "%s: the panel is not on top" % name)
            if name.endswith("~"):
                self.assertTrue([b for b in boxes if b[0] == "msg" and " ".join(b[1]) == "\\; pd dsp 1"],
                                name)
                inlets, _ = self.pd.channels(name)
                feeds = upstream(wires)
                for inlet in range(1, inlets + 1):
                    self.assertTrue(feeds.get((p, inlet)), "%s: panel inlet %d is not fed" % (name, inlet))
                self.assertTrue(any(boxes[i][1][:1] == ["dac~"] for i in
                                    downstream(wires, [p], first_outlet=1)), name)

    def test_no_comment_covers_another_box(self):
        """Pd draws a comment as wide as its width (60 characters unless ", f N" says
        otherwise), wraps it there and breaks the line after every semicolon: laid out
        that way, no comment may run into another comment or box."""
        clashes = {}
        for path in sorted(glob.glob(os.path.join(HELP, "*.pd"))):
            with open(path) as f:
                _, drawn = layout(f.read())
            for i, a in enumerate(drawn):
                for b in drawn[i + 1:]:
                    if "text" in (a[0], b[0]) and overlap(a[4], b[4]):
                        clashes.setdefault(os.path.basename(path), []).append(
                            "%r over %r" % (a[3][:30], b[3][:30]))
        if clashes:
            self.fail("comments running into other boxes:\n" + "\n".join(
                "%s: %d, e.g. %s" % (k, len(v), v[0]) for k, v in sorted(clashes.items())))

    def control_paths(self, name):
        r = self.pd.render(name, frames=64, before=["bang"])
        return [c.split()[1] for b, c in r.control if b == -1]

    def object_is_built(self, name):
        return os.path.exists(os.path.join(self.pd.lib, name + self.pd.extension))

    @staticmethod
    def last_two(text):
        """Indices of the loadbang and quit message appended to the top-level canvas."""
        depth, count = 0, 0
        for line in text.replace("\n", " ").split(";"):
            line = line.strip()
            if line.startswith("#N canvas"):
                depth += 1
            elif line.startswith("#X restore"):
                depth -= 1
                if depth == 1:
                    count += 1
            elif depth == 1 and line.split()[:2] in (["#X", "obj"], ["#X", "msg"], ["#X", "text"],
                                                     ["#X", "floatatom"], ["#X", "symbolatom"],
                                                     ["#X", "array"]):
                count += 1
        return count, count + 1


def top_level(text):
    """The boxes of the top-level canvas, as (kind, words) in Pd's numbering, and its
    connections (from box, outlet, to box, inlet). A subpatch counts as one box."""
    boxes, wires, depth = [], [], 0
    for record in re.split(r"(?<!\\);\s*\n", text):
        words = record.split()
        if not words:
            continue
        if words[:2] == ["#N", "canvas"]:
            depth += 1
        elif words[:2] == ["#X", "restore"]:
            depth -= 1
            if depth == 1:
                boxes.append(("obj", words[4:]))
        elif depth == 1 and words[0] == "#X":
            if words[1] == "connect":
                wires.append(tuple(int(w) for w in words[2:6]))
            elif words[1] in ("obj", "msg", "text", "floatatom", "symbolatom", "listbox",
                              "array", "scalar"):
                boxes.append((words[1], words[4:]))
    return boxes, wires


# Pd's font metrics (character width, line height) per canvas font size, as the core
# uses them before any GUI is attached; boxes that draw themselves (GUIs, graphs) are
# left out of the layout check.
FONTS = {8: (5, 11), 10: (6, 13), 12: (7, 16), 16: (10, 19), 24: (14, 29), 36: (22, 44)}
SELF_DRAWN = {"bng", "tgl", "nbx", "hsl", "vsl", "hradio", "vradio", "vu", "cnv", "hdl", "vdl"}


def layout(text):
    """The font size of the top-level canvas and its comments, objects and message boxes
    as (kind, x, y, text, rectangle)."""
    font, depth, drawn = 12, 0, []
    for record in re.split(r"(?<!\\);\s*\n", text):
        words = record.split()
        if not words:
            continue
        if words[:2] == ["#N", "canvas"]:
            depth += 1
            if depth == 1 and len(words) > 6:
                font = int(words[6])
            continue
        if words[:2] == ["#X", "restore"]:
            depth -= 1
            if depth == 1 and words[4:5] != ["graph"]:
                kind, x, y, body, width = "obj", int(words[2]), int(words[3]), " ".join(words[4:]), None
            else:
                continue
        elif depth == 1 and words[0] == "#X" and words[1] in ("obj", "msg", "text") and len(words) > 4:
            if words[1] == "obj" and words[4] in SELF_DRAWN:
                continue
            if words[1] == "obj" and panel_size(words[4]):
                # a panel draws its graph-on-parent rectangle
                w, h = panel_size(words[4])
                x, y = int(words[2]), int(words[3])
                drawn.append(("obj", x, y, " ".join(words[4:]), (x, y, x + w, y + h)))
                continue
            body = record.split(None, 4)[4]
            m = re.search(r", f (\d+)$", body)
            width = int(m.group(1)) if m else None
            body = body[:m.start()] if m else body
            kind, x, y = words[1], int(words[2]), int(words[3])
        else:
            continue
        drawn.append((kind, x, y, body, rectangle(font, kind, x, y, body, width)))
    return font, drawn


def panel_size(name):
    """The graph-on-parent size of a panel of panels/, or None for any other name."""
    path = os.path.join(PANELS, name + ".pd")
    if "/" in name or not os.path.exists(path):
        return None
    with open(path) as f:
        for line in f:
            if line.startswith("#X coords"):
                words = line.split()
                return int(words[6]), int(words[7])
    return None


def rectangle(font, kind, x, y, body, width):
    char, line = FONTS.get(font, (7, 16))
    shown = body.replace("\\;", ";\n").replace("\\,", ",").replace("\\$", "$")
    lines = []
    for paragraph in shown.split("\n"):
        lines += textwrap.wrap(" ".join(paragraph.split()), width or 60) or [""]
    while len(lines) > 1 and not lines[-1]:
        lines.pop()
    longest = max(len(l) for l in lines)
    if kind == "text":
        return (x, y, x + (width or longest) * char, y + len(lines) * line)
    return (x, y, x + max(3, longest) * char + 5, y + len(lines) * line + 5)


def overlap(a, b, slack=2):
    return a[0] < b[2] - slack and b[0] < a[2] - slack and a[1] < b[3] - slack and b[1] < a[3] - slack


def upstream(wires):
    """For each (box, inlet): every box from which a chain of connections reaches it."""
    into = {}
    for a, _, b, inlet in wires:
        into.setdefault((b, inlet), set()).add(a)
    feeds = {}
    for key, direct in into.items():
        seen, todo = set(), list(direct)
        while todo:
            box = todo.pop()
            if box in seen:
                continue
            seen.add(box)
            todo += [a for (b, _), sources in into.items() if b == box for a in sources]
        feeds[key] = seen
    return feeds


def downstream(wires, starts, first_outlet=0):
    """Every box reached from the given boxes' outlets first_outlet and up."""
    seen, todo = set(), [b for a, o, b, _ in wires if a in starts and o >= first_outlet]
    while todo:
        box = todo.pop()
        if box in seen:
            continue
        seen.add(box)
        todo += [b for a, _, b, _ in wires if a == box]
    return seen


def number(word):
    try:
        float(word)
        return True
    except ValueError:
        return False


def matches(selector, path):
    """The binding's rule: the full path, the path without its leading slash, or a tail
    that starts right after a slash."""
    if selector.startswith("/"):
        return selector == path
    if len(path) > len(selector) and path[-len(selector) - 1] == "/":
        return path.endswith(selector)
    return selector == path[1:]


if __name__ == "__main__":
    main()
