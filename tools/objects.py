#!/usr/bin/env python3
"""The object list (objects.txt at the top of the tree), for the scripts and tests, and
the files generated from it: the README's object table and the DESCRIPTION line of the
meta patch (help/torvik-meta.pd).

    python3 tools/objects.py            # one line per object: name kind sources
    python3 tools/objects.py --write    # rewrites the generated parts
    python3 tools/objects.py --check    # exit 1 when a generated part is out of date
    python3 tools/objects.py --field sources aulora~   # one field of one object

As a module: objects.read() returns the entries in the list's order."""

import os
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "objects.txt")
README = os.path.join(ROOT, "README.md")
META = os.path.join(ROOT, "help", "torvik-meta.pd")
BEGIN = "<!-- objects: generated from objects.txt by tools/objects.py -->"
END = "<!-- end of objects -->"
NUMBERS = ["no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
           "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen"]


class Entry:
    def __init__(self, name, kind, sources, options, inlets, outlets, description):
        self.name = name
        self.kind = kind
        self.sources = sources
        self.options = options
        self.inlets = inlets
        self.outlets = outlets
        self.description = description

    @property
    def signal(self):
        return self.kind == "signal"

    @property
    def earlier_revision(self):
        return "earlier-revision" in self.options

    @property
    def stem(self):
        """The main source's name without .cpp: the name of its tests and benchmarks."""
        return os.path.splitext(os.path.basename(self.sources[0]))[0]


def read(path=LIST):
    entries = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or "|" not in line:
                continue
            fields = [c.strip() for c in line.split("|")]
            if len(fields) != 7:
                raise ValueError("%s:%d: not seven fields" % (path, number))
            name, kind, sources, options, inlets, outlets, description = fields
            if kind not in ("signal", "control"):
                raise ValueError("%s:%d: kind is signal or control" % (path, number))
            count = lambda v: None if v == "-" else int(v)
            entries.append(Entry(name, kind, sources.split(),
                                 [] if options == "-" else options.split(),
                                 count(inlets), count(outlets), description))
    return entries


def number(n):
    return NUMBERS[n] if n < len(NUMBERS) else str(n)


def readme_block(entries):
    signal = [e for e in entries if e.signal]
    control = [e for e in entries if not e.signal]
    kinds = "%s signal object%s, each one audio processor inside one common host binding" % (
        number(len(signal)), "" if len(signal) == 1 else "s")
    if control:
        kinds += ", and %s control object%s" % (number(len(control)),
                                                "" if len(control) == 1 else "s")
    intro = "%s objects for [Pd](https://puredata.info) 0.53 and later, single and double " \
        "precision (Pd64): %s." % (number(len(entries)).capitalize(), kinds)
    lines = [BEGIN] + textwrap.wrap(intro, 88) + ["",
             "| object | in | out | what it does |", "|---|---|---|---|"]
    dash = lambda v: "\u2014" if v is None else str(v)
    for e in entries:
        lines.append("| `%s` | %s | %s | %s |" % (e.name, dash(e.inlets), dash(e.outlets),
                                                   e.description))
    lines.append(END)
    return "\n".join(lines)


def meta_line(entries):
    signal = [e.name for e in entries if e.signal]
    control = [e.name for e in entries if not e.signal]
    text = "%s signal objects (%s)" % (number(len(signal)), " ".join(signal))
    if control:
        text += " and %s control object%s (%s)" % (number(len(control)),
                                                     "" if len(control) == 1 else "s",
                                                     " ".join(control))
    return "#X text 12 85 DESCRIPTION %s;" % text


def generated(entries):
    """{path: (current text, text as it should be)} of every generated file."""
    out = {}
    with open(README) as f:
        readme = f.read()
    a, b = readme.find(BEGIN), readme.find(END)
    if a < 0 or b < a:
        raise ValueError("README.md has no object table between %r and %r" % (BEGIN, END))
    out[README] = (readme, readme[:a] + readme_block(entries) + readme[b + len(END):])
    with open(META) as f:
        meta = f.read()
    lines = meta.split("\n")
    found = [i for i, l in enumerate(lines) if l.startswith("#X text 12 85 DESCRIPTION ")]
    if len(found) != 1:
        raise ValueError("%s: no single DESCRIPTION line" % META)
    lines[found[0]] = meta_line(entries)
    out[META] = (meta, "\n".join(lines))
    return out


def main(argv):
    entries = read()
    if argv[:1] == ["--field"] and len(argv) == 3:
        field, name = argv[1], argv[2]
        match = [e for e in entries if e.name == name]
        if not match:
            print("objects.py: no object %s in objects.txt" % name, file=sys.stderr)
            return 1
        value = getattr(match[0], field)
        print(" ".join(value) if isinstance(value, list) else value)
        return 0
    if argv == ["--write"] or argv == ["--check"]:
        stale = []
        for path, (now, should) in generated(entries).items():
            if now != should:
                stale.append(os.path.relpath(path, ROOT))
                if argv == ["--write"]:
                    with open(path, "w") as f:
                        f.write(should)
        if argv == ["--check"] and stale:
            print("out of date with objects.txt: %s (run python3 tools/objects.py --write)"
                  % ", ".join(stale))
            return 1
        print("%s: %s" % ("rewritten" if argv == ["--write"] else "up to date",
                          ", ".join(stale) if argv == ["--write"] else "README.md, help/torvik-meta.pd"))
        return 0
    if argv:
        print(__doc__, file=sys.stderr)
        return 2
    for e in entries:
        print("%s %s %s" % (e.name, e.kind, " ".join(e.sources)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
