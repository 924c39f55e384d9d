"""The ARM trees' libraries, looked at from the x86 build: each one is an ELF file of its
architecture, exports its setup function and nothing else (Pd opens externals with
global binding, as on x86; tests/host/test_binding.py checks the x86 libraries inside
Pd), and holds no fused multiply-add, which would round once where the x86 build rounds
twice; the deken package of each ARM platform holds its libraries, and tools/install.sh
on an ARM machine installs the trees of that machine. The trees are build/arm64, build/armhf and build/arm64-64 beside this build's
tree (or in TORVIK_BUILD_ROOT); the test skips, saying so, when none of them is there.

Besides the fused instructions, armhf's GCC emits VMLA, VMLS, VNMLA and VNMLS, VFP's
chained multiply-accumulates: the product is rounded before the sum, so they give the
bits of a multiply and an add. They are counted in the output, not refused."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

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


class ArmTrees(unittest.TestCase):
    def setUp(self):
        self.present = {t: libraries(t, v[0]) for t, v in TREES.items()}
        self.present = {t: libs for t, libs in self.present.items() if libs}
        if not self.present:
            self.skipTest("no ARM tree under %s (tools/build.sh builds them)" % build_root())


class ArmLibraries(ArmTrees):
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


class ArmPackagesAndInstall(ArmTrees):
    PLATFORMS = {"arm64": "Linux-arm64-32", "armhf": "Linux-armv7-32", "arm64-64": "Linux-arm64-64"}

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="torvik-arm-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_each_platform_package_holds_its_own_libraries(self):
        trees = sorted(self.present)
        args = [a for t in trees for a in ("--build", os.path.join(build_root(), t))]
        subprocess.run(["bash", os.path.join(ROOT, "tools", "package.sh")] + args + [self.work],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deks = sorted(f for f in os.listdir(self.work) if f.endswith(".dek"))
        self.assertEqual([re.search(r"\((.*)\)\.dek$", d).group(1) for d in deks],
                         sorted(self.PLATFORMS[t] for t in trees))
        for tree in trees:
            suffix, machine = TREES[tree][:2]
            dek = [d for d in deks if "(%s)" % self.PLATFORMS[tree] in d][0]
            with zipfile.ZipFile(os.path.join(self.work, dek)) as z:
                libs = [n for n in z.namelist() if re.search(r"\.(l_[a-z0-9]+|so)$", n)]
                self.assertIn("torvik/Sieve~/Sieve~" + suffix, libs)
                self.assertIn("torvik/Sieve~/Sieve~-help.pd", z.namelist())
                for name in libs:
                    self.assertTrue(name.endswith(suffix), name)
                    head = z.read(name)[:20]
                    self.assertEqual(int.from_bytes(head[18:20], "little"), machine, name)

    def test_install_takes_the_trees_of_the_machine(self):
        cases = (("aarch64", ["arm64", "arm64-64", "armhf"]), ("armv7l", ["armhf"]))
        for machine, trees in cases:
            with self.subTest(machine=machine):
                dest = os.path.join(self.work, machine)
                subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh"), dest],
                               env=dict(os.environ, TORVIK_MACHINE=machine, BUILD_ROOT=build_root()),
                               check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                want = ["Sieve~-help.pd"] + ["Sieve~" + TREES[t][0] for t in trees if t in self.present]
                self.assertEqual(sorted(os.listdir(os.path.join(dest, "Sieve~"))), sorted(want))


if __name__ == "__main__":
    if not any(libraries(t, v[0]) for t, v in TREES.items()):
        print("arm_libraries: no ARM tree under %s (tools/build.sh builds them): skipped"
              % build_root(), file=sys.stderr)
    unittest.main()
