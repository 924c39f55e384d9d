"""Every help patch opens in the real Pd with every object created and no error."""

import glob
import os

from pdharness import HostTest, main

HELP = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "help")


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
                "#X connect %d 0 %d 0;\n" % self.last_two(text), timeout=60)
            problems = [l for l in console if l.startswith("error") or "couldn't create" in l
                        or "connection failed" in l or "bad arguments" in l]
            self.assertEqual(problems, [], name)
            self.assertEqual(rc, 0, name)

    def object_is_built(self, name):
        return os.path.exists(os.path.join(self.pd.lib, "%s.l_%s" % (name, self.pd.arch)))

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


if __name__ == "__main__":
    main()
