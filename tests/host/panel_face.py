"""What a panel shows, read from its file: the graph-on-parent rectangle, every IEM
widget with the rectangle Pd draws it in, and every label with the rectangle of its text
(Pd's font metrics, as the help layout test uses them)."""

import re

# Pd's font metrics (character width, line height) per font size.
FONTS = {8: (5, 11), 10: (6, 13), 12: (7, 16), 16: (10, 19), 24: (14, 29), 36: (22, 44)}


def unescape(word):
    return re.sub(r"\\(.)", r"\1", word)


def words_of(record):
    """Splits a record at spaces that are not escaped."""
    return [w for w in re.split(r"(?<!\\) ", record.strip()) if w]


class Widget:
    def __init__(self, kind, x, y, args):
        self.kind, self.x, self.y, a = kind, x, y, args
        if kind in ("hsl", "vsl"):
            self.w, self.h = int(a[0]), int(a[1])
            self.lo, self.hi, self.log = float(a[2]), float(a[3]), int(a[4])
            self.send, self.receive, label, ldx, ldy, fs = a[6], a[7], a[8], a[9], a[10], a[12]
        elif kind == "nbx":
            self.digits, self.h = int(a[0]), int(a[1])
            self.lo, self.hi, self.log = float(a[2]), float(a[3]), int(a[4])
            self.send, self.receive, label, ldx, ldy, fs = a[6], a[7], a[8], a[9], a[10], a[12]
            # Pd's width of a number box: digits in the font's average width, plus the
            # triangle (half the height) and a margin
            self.w = int(fs) * 31 * self.digits // 36 + self.h // 2 + 4
        elif kind == "tgl":
            self.w = self.h = int(a[0])
            self.send, self.receive, label, ldx, ldy, fs = a[2], a[3], a[4], a[5], a[6], a[8]
        elif kind == "bng":
            self.w = self.h = int(a[0])
            self.send, self.receive, label, ldx, ldy, fs = a[4], a[5], a[6], a[7], a[8], a[10]
        elif kind == "cnv":
            self.w, self.h = int(a[1]), int(a[2])
            self.send, self.receive, label, ldx, ldy, fs = a[3], a[4], a[5], a[6], a[7], a[9]
        self.label = "" if label == "empty" else unescape(label)
        self.ldx, self.ldy, self.fs = int(ldx), int(ldy), int(fs)

    def rect(self):
        return (self.x, self.y, self.x + self.w, self.y + self.h)

    def label_rect(self):
        """Pd draws a label anchored west at (x + ldx, y + ldy)."""
        if not self.label:
            return None
        char, line = FONTS[self.fs]
        left, middle = self.x + self.ldx, self.y + self.ldy
        return (left, middle - line / 2.0, left + len(self.label) * char, middle + line / 2.0)

    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2

    def index(self):
        """K of a widget whose send or receive name is $0-move-K, $0-show-K ..."""
        for name in (self.send, self.receive):
            m = re.match(r"\\\$0-(move|show)-(\d+)$", name)
            if m:
                return int(m.group(2))
        return None


class Face:
    def __init__(self, text):
        self.widgets = []
        self.size = None
        self.arguments = None
        for record in re.split(r"(?<!\\);\s*\n", text):
            words = words_of(record)
            if words[:2] == ["#X", "coords"]:
                self.size = (int(words[6]), int(words[7]))
            elif words[:2] == ["#X", "obj"] and len(words) > 4:
                if words[4] in ("hsl", "vsl", "nbx", "tgl", "bng", "cnv"):
                    self.widgets.append(Widget(words[4], int(words[2]), int(words[3]), words[5:]))

    def controls(self):
        """{K: [widgets of control K]}"""
        found = {}
        for w in self.widgets:
            k = w.index()
            if k is not None:
                found.setdefault(k, []).append(w)
        return found

    def control_widget(self, k):
        """The widget of control K that a user moves or watches (a slider's number box
        answers to $0-value-K and is not one of them)."""
        return self.controls()[k][0]

    def readout(self, k):
        found = [w for w in self.widgets if w.receive == "\\$0-value-%d" % k]
        return found[0] if found else None

    def active_toggle(self):
        return [w for w in self.widgets if w.send == "\\$0-move-active"][0]


def overlap(a, b, slack=0):
    return a[0] < b[2] - slack and b[0] < a[2] - slack and a[1] < b[3] - slack and b[1] < a[3] - slack


def inside(a, b):
    return b[0] <= a[0] and b[1] <= a[1] and a[2] <= b[2] and a[3] <= b[3]
