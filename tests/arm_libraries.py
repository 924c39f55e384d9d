"""The ARM trees' libraries, looked at from the x86 build: each one is an ELF file of its
architecture, exports its setup function and nothing else (Pd opens externals with
global binding, as on x86; tests/host/test_binding.py checks the x86 libraries inside
Pd), and holds no fused multiply-add, which would round once where the x86 build rounds
twice. The trees are build/arm64, build/armhf and build/arm64-64 beside this build's
tree (or in TORVIK_BUILD_ROOT); the test skips, saying so, when none of them is there.

Besides the fused instructions, armhf's GCC emits VMLA, VMLS, VNMLA and VNMLS, VFP's
chained multiply-accumulates: the product is rounded before the sum, so they give the
bits of a multiply and an add. They are counted in the output, not refused."""

import glob
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# tree: (suffix of its libraries, ELF machine, objdump, fused instructions)
TREES = {
    "arm64": (".l_arm64", 183, "aarch64-linux-gnu-objdump",
              r"f(n)?m(add|sub)|fml[as](l2?)?|bf(mla|dot)"),
    "arm64-64": (".linux-arm64-64.so", 183, "aarch64-linux-gnu-objdump",
                 r"f(n)?m(add|sub)|fml[as](l2?)?|bf(mla|dot)"),
    "armhf": (".l_arm", 40, "arm-linux-gnueabihf-objdump", r"vf(n)?m[as]"),
}
CHAINED = r"v(n)?ml[as]"  # armhf's non-fused multiply-accumulates


def build_root():
    return os.environ.get("TORVIK_BUILD_ROOT") or os.path.dirname(
        os.environ.get("TORVIK_BUILD", os.path.join(os.path.dirname(HERE), "build", "amd64")))


def libraries(tree, suffix):
    base = os.path.join(build_root(), tree)
    return sorted(p for d in ("pd", "pd-test", "pd-tool")
                  for p in glob.glob(os.path.join(base, d, "*" + suffix)))


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    assert head[:4] == b"\x7fELF", path
    return int.from_bytes(head[18:20], "little")


def mnemonics(objdump, path):
    """Every instruction's mnemonic, without condition or size suffixes."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], stdout=subprocess.PIPE,
                         check=True, universal_newlines=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) >= 2 and re.match(r"\s*[0-9a-f]+:$", parts[0]):
            names.append(parts[1].split()[0] if parts[1].split() else "")
    return names


def exported(objdump, path):
    nm = objdump.replace("objdump", "nm")
    out = subprocess.run([nm, "-D", "--defined-only", path], stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


class ArmLibraries(unittest.TestCase):
    def setUp(self):
        self.present = {t: libraries(t, v[0]) for t, v in TREES.items()}
        self.present = {t: libs for t, libs in self.present.items() if libs}
        if not self.present:
            self.skipTest("no ARM tree under %s (tools/build.sh builds them)" % build_root())

    def test_every_library_is_built_for_its_architecture_and_exports_only_its_setup(self):
        for tree, libs in self.present.items():
            suffix, machine, objdump, _ = TREES[tree]
            self.assertTrue(any(os.path.basename(p) == "Sieve~" + suffix for p in libs), tree)
            for path in libs:
                with self.subTest(path=path):
                    self.assertEqual(elf_machine(path), machine)
                    stem = os.path.basename(path)[:-len(suffix)].replace("~", "_tilde")
                    self.assertEqual(exported(objdump, path), [stem + "_setup"])

    def test_no_library_holds_a_fused_multiply_add(self):
        for tree, libs in self.present.items():
            _, _, objdump, fused = TREES[tree]
            pattern = re.compile(r"(%s)(\.|$)" % fused)
            chained = re.compile(r"(%s)" % CHAINED)
            counted = 0
            for path in libs:
                with self.subTest(path=path):
                    names = mnemonics(objdump, path)
                    self.assertGreater(len(names), 100)  # a disassembly, not an empty one
                    found = sorted(set(n for n in names if pattern.match(n)))
                    self.assertEqual(found, [], "fused multiply-adds")
                    counted += sum(1 for n in names if chained.match(n))
            print("%s: %d libraries, %d chained multiply-accumulates (not fused)"
                  % (tree, len(libs), counted), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
