"""A panel in place of its object: every real-host model test of the signal objects runs
again with the object replaced by its panel ([coil1-panel~ 48000] for [coil1~ 48000];
[directivity-panel 5] for [directivity 5], its queries into the panel's inlets),
the creation arguments passed on, the audio through the panel's inlets and outlets and
every control message sent into the panel's left inlet, so that it takes the panel's
own way to the object (and sets its widgets on the way). The outputs, replies and
console lines must be the ones the object gives alone, bit for bit."""

import os
import re
import unittest

import test_aulora
import test_brennick
import test_coil1
import test_coil2
import test_crestel
import test_directivity
import test_grotta
import test_quiver
import test_shimmer
import test_spindle
from pdharness import HostTest, Pd, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PANELS = os.path.join(ROOT, "panels")


def panel_name(obj):
    return obj[:-1] + "-panel~"


class PanelPd(Pd):
    """The host with the panels on its search path, rendering each signal object through
    its panel."""

    def run_patch(self, patch_text, paths=None, **kw):
        return super().run_patch(patch_text, paths=[PANELS] + list(paths or []), **kw)

    def render(self, obj, *args, inlets=None, outlets=None, **kw):
        name, rest = obj.split()[0], obj.split()[1:]
        if not os.path.exists(os.path.join(PANELS, panel_name(name) + ".pd")):
            return super().render(obj, *args, inlets=inlets, outlets=outlets, **kw)
        k_in, k_out = self.channels(name)
        return super().render(" ".join([panel_name(name)] + rest), *args,
                              inlets=k_in if inlets is None else inlets,
                              outlets=k_out if outlets is None else outlets, **kw)


class DirectivityPanelPd(PanelPd):
    """The host that puts [directivity-panel ARGS] wherever a patch has [directivity ARGS]."""

    def run_patch(self, patch_text, **kw):
        return super().run_patch(re.sub(r"(#X obj \d+ \d+ )directivity(?=[ ;])", r"\1directivity-panel",
                                        patch_text), **kw)


def through_panels(module, host=PanelPd):
    """Each test class of the module, with the panel host in place of the plain one."""
    for attribute in dir(module):
        cls = getattr(module, attribute)
        if isinstance(cls, type) and issubclass(cls, HostTest) and cls is not HostTest:
            def set_up(c, host=host):
                c.pd = host()
            yield type("Panel" + cls.__name__, (cls,), {"setUpClass": classmethod(set_up),
                                                         "__module__": __name__})


for _module in (test_aulora, test_brennick, test_coil1, test_coil2, test_crestel, test_grotta,
                test_quiver, test_shimmer, test_spindle):
    for _cls in through_panels(_module):
        globals()["%s_%s" % (_module.__name__, _cls.__name__)] = _cls
for _cls in through_panels(test_directivity, DirectivityPanelPd):
    globals()["test_directivity_%s" % _cls.__name__] = _cls
del _module, _cls


class TheWrapperRendersThePanel(unittest.TestCase):
    """Guards the test above: the panel really is in the rendered patch."""

    def test_the_panel_is_the_rendered_object(self):
        pd = PanelPd()
        seen = []
        original = Pd.run_patch

        def spy(self, text, **kw):
            seen.append(text)
            return original(self, text, **kw)

        Pd.run_patch = spy
        try:
            r = pd.render("Sieve~ 48000 left", frames=64, messages=[(0, "bang")])
        finally:
            Pd.run_patch = original
        self.assertTrue(any("Sieve-panel~ 48000 left;" in t for t in seen))
        self.assertEqual(r.control[0][1].split()[1], "/left/Sieve/Q")
        Pd.run_patch = spy
        try:
            DirectivityPanelPd().run(["#X obj 10 10 directivity 5;"])
        finally:
            Pd.run_patch = original
        self.assertIn("#X obj 10 10 directivity-panel 5;", seen[-1])


if __name__ == "__main__":
    main()
