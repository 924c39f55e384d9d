"""The object list (objects.txt) and the built libraries agree: every entry is built
and loads in the real Pd, every built library has an entry, and each signal object
has the audio inlets and outlets that its entry gives (the README's object table is
generated from those entries)."""

import os
import sys

from pdharness import HostTest, main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools"))
import objects  # noqa: E402


class ObjectListTest(HostTest):
    def built(self):
        ending = self.pd.extension
        return sorted(f[:-len(ending)] for f in os.listdir(self.pd.lib) if f.endswith(ending))

    def test_every_entry_is_built_and_every_library_listed(self):
        self.assertEqual(self.built(), sorted(e.name for e in objects.read()))

    def test_signal_objects_have_the_listed_inlets_and_outlets(self):
        for e in objects.read():
            if not e.signal:
                continue
            with self.subTest(e.name):
                self.assertEqual(self.pd.channels(e.name), (e.inlets, e.outlets))

    def test_control_objects_load_without_the_binding(self):
        for e in objects.read():
            if e.signal:
                continue
            with self.subTest(e.name):
                r = self.pd.run(["#X obj 10 10 %s;" % e.name])
                self.assertEqual(r.errors(), [])
                self.assertFalse([l for l in r.console if l.startswith("[torvik] %s:" % e.name)])


if __name__ == "__main__":
    main()
