"""The README's control tables say what the real objects report: every control that a
built object lists on a bang appears in its table with the same kind, range, step and
default, under a message name that reaches it, and the table names no control that the
object does not have."""

import os
import re

from pdharness import HostTest, main
from test_help import matches

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def readme_tables():
    """{object: [(messages, kind, min, max, step, default)]} from the README's sections
    '### NAME — ...' and their tables."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read().replace("\u2212", "-")
    tables, current = {}, None
    for line in text.splitlines():
        heading = re.match(r"### (\S+) ", line)
        if heading:
            current = heading.group(1)
            continue
        if line.startswith("## "):
            current = None
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if current is None or len(cells) < 5 or not cells[0].startswith("`"):
            continue
        messages = re.findall(r"`([^`]+)`", cells[0])
        span = re.match(r"(-?[\d.]+) \u2026 (-?[\d.]+) \(step ([\d.]+)\)", cells[3])
        if not span:
            continue
        tables.setdefault(current, []).append(
            (messages, cells[2], float(span.group(1)), float(span.group(2)),
             float(span.group(3)), float(cells[4])))
    return tables


class ReadmeTables(HostTest):
    def test_control_tables_match_the_objects(self):
        tables = readme_tables()
        checked = 0
        for name, rows in sorted(tables.items()):
            if not os.path.exists(os.path.join(self.pd.lib, name + self.pd.extension)):
                continue
            r = self.pd.render(name, frames=64, before=["bang"])
            reports = [c.split() for b, c in r.control if b == -1]
            self.assertTrue(reports, name)
            for kind, path, value, init, lo, hi, step in reports:
                found = [row for row in rows for m in row[0] if matches(m, path)]
                self.assertEqual(len(found), 1, "%s: README rows for %s: %r" % (name, path, found))
                _, k, mn, mx, st, default = found[0]
                self.assertEqual((k, mn, mx, st, default),
                                 (kind, float(lo), float(hi), float(step), float(init)),
                                 "%s %s" % (name, path))
            paths = [rep[1] for rep in reports]
            for row in rows:
                for m in row[0]:
                    self.assertTrue(any(matches(m, p) for p in paths),
                                    "%s: README names %r, which reaches no control" % (name, m))
            checked += 1
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    main()
