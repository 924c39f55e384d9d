"""A user's install: tools/install.sh of every build into a fresh home folder, then a Pd
started with no search path and no preferences creates every object from the user's
externals folder, loading the file of its own kind beside the others, and opens every
object's help from the object; and the deken package of this platform (architecture
and float size), unpacked where deken would put it, does the same with its folder on
the search path."""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from pdharness import ELF_KINDS, HostTest, elf_kind, hosts, library_kind, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# what `uname -m` says on a machine that runs each architecture's Pd
MACHINES = {"amd64": "x86_64", "i386": "x86_64", "arm64": "aarch64", "armhf": "armv7l"}
TREES = ("amd64", "i386", "amd64-64", "i386-64", "arm64", "armhf", "arm64-64")
# deken's own file name rule: library name, [vVERSION], (ARCH)..., .dek
DEKEN_NAME = re.compile(r"(.*/)?([^\[\]\(\)]+)(\[v[^\[\]\(\)]+\])?((\([^\[\]\(\)]+\))*)\.(dek)$")


def meta_version():
    with open(os.path.join(ROOT, "help", "torvik-meta.pd")) as f:
        return re.search(r"VERSION ([^ ;]+);", f.read()).group(1)


class FreshInstall(HostTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.build = os.environ["TORVIK_BUILD"]
        cls.objects = sorted(os.path.basename(p)[:-len(cls.pd.extension)] for p in
                             glob.glob(os.path.join(cls.pd.lib, "*" + cls.pd.extension)))
        # every built object's control panel, installed in a folder of its own
        cls.panels = sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(ROOT, "panels", "*.pd"))
                            if os.path.basename(p)[:-3].replace("-panel", "") in cls.objects)
        cls.work = tempfile.mkdtemp(prefix="torvik-install-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        cls.extra = os.path.join(cls.home, ".local", "lib", "pd", "extra")
        # the README's install command, run on a machine of this architecture: it
        # installs every tree of the build root that the machine runs
        subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh")],
                       env=dict(os.environ, HOME=cls.home, BUILD_ROOT=os.path.dirname(cls.build),
                                TORVIK_MACHINE=MACHINES[cls.pd.arch]),
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def fresh_pd(self, patch_lines, paths=(), home=None, also_open=()):
        """Runs a patch in a Pd that knows only a fresh home folder (the install's, by
        default): no -path but the given ones, no preferences but the (absent) user's.
        Files in also_open are opened first. Returns the console lines."""
        folder = tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, "main.pd")
        with open(path, "w") as f:
            f.write("#N canvas 0 0 800 600 10;\n" + "\n".join(patch_lines) + "\n")
        cmd = self.pd.command + ["-nogui", "-noaudio", "-batch", "-nrt", "-stderr", "-verbose"]
        for p in paths:
            cmd += ["-path", p]
        for f in list(also_open) + [path]:
            cmd += ["-open", f]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=folder,
                              env=dict(os.environ, HOME=home or self.home),
                              timeout=self.pd.timeout(120))
        self.assertEqual(proc.returncode, 0)
        return proc.stdout.decode("utf-8", "replace").splitlines()

    def every_object_patch(self, help_too, names=None, spacing=30):
        """One box per object (or per name given, `spacing` pixels apart); then, if asked,
        Pd's own help lookup on each box (the popup menu's Help entry), and quit."""
        names = self.objects if names is None else names
        lines = ["#X obj 10 %d %s;" % (10 + spacing * i, name) for i, name in enumerate(names)]
        n = len(names)
        lines.append("#X obj 400 10 loadbang;")
        quit_index = n + 1
        if help_too:
            popups = " ".join("\\; pd-main.pd done-popup 2 15 %d" % (15 + spacing * i)
                              for i in range(n))
            lines.append("#X msg 400 40 %s;" % popups)
            lines.append("#X connect %d 0 %d 0;" % (n, n + 1))
            quit_index = n + 2
        lines.append("#X msg 400 70 \\; pd quit;")
        lines.append("#X connect %d 0 %d 0;" % (n, quit_index))
        return lines

    @staticmethod
    def problems(console):
        return [l for l in console if l.startswith("error") or "couldn't create" in l
                or "bad arguments" in l or "connection failed" in l]

    def loaded_from(self, console, folder, suffix, names=None):
        """The objects (or names given) whose file Pd reports loading as
        folder/NAME/NAME + suffix."""
        found = set()
        for name in self.objects if names is None else names:
            target = os.path.join(folder, name, name + suffix)
            if any(l.endswith("tried %s and succeeded" % target) for l in console):
                found.add(name)
        return found

    def test_fresh_pd_creates_every_object_and_opens_its_help_from_the_user_folder(self):
        self.assertIn("Sieve~", self.objects)
        console = self.fresh_pd(self.every_object_patch(help_too=True))
        self.assertEqual(self.problems(console), [])
        self.assertEqual(self.loaded_from(console, self.extra, self.pd.extension), set(self.objects))
        self.assertEqual(self.loaded_from(console, self.extra, "-help.pd"), set(self.objects))
        # the machine's builds lie in the object's folder; of the names this host
        # tries, only its own kind's file is there
        self.assertOnlyItsOwnKindIsTried(os.path.join(self.extra, "Sieve~"))
        for name in self.objects:
            if name.endswith("~"):
                self.assertTrue(any(l.startswith("[torvik] %s: " % name) for l in console), name)

    def assertOnlyItsOwnKindIsTried(self, folder):
        """Every library in an object's folder is an ELF of the class and machine its
        name says, each of another kind; of the names this host tries only its own
        kind's file is there. Returns the file names."""
        installed = sorted(os.listdir(folder))
        libraries = [f for f in installed if not f.endswith(".pd")]
        self.assertIn("Sieve~" + self.pd.extension, libraries)
        kinds = [library_kind(f) for f in libraries]
        self.assertNotIn(None, kinds, libraries)
        self.assertEqual(len(set(kinds)), len(kinds))
        for f, (arch, _) in zip(libraries, kinds):
            self.assertEqual(elf_kind(os.path.join(folder, f)), ELF_KINDS[arch], f)
        tried = self.pd.library_names("Sieve~")
        self.assertEqual([f for f in installed if f in tried], ["Sieve~" + self.pd.extension])
        return installed

    def test_a_folder_of_every_kind_gives_each_host_its_own(self):
        # every tree of the build root, x86 and ARM, installed into one folder
        trees = [os.path.join(os.path.dirname(self.build), t) for t in TREES]
        trees = [t for t in trees if os.path.isdir(os.path.join(t, "pd"))]
        every = os.path.join(self.work, "every-kind")
        cmd = ["bash", os.path.join(ROOT, "tools", "install.sh")]
        for t in trees:
            cmd += ["--build", t]
        subprocess.run(cmd + [every], check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        installed = self.assertOnlyItsOwnKindIsTried(os.path.join(every, "Sieve~"))
        built = {f for t in trees for f in os.listdir(os.path.join(t, "pd"))
                 if f.startswith("Sieve~.") and library_kind(f)}
        self.assertEqual(installed, sorted(built | {"Sieve~-help.pd"}))
        empty_home = os.path.join(self.work, "every-kind-home")
        os.makedirs(empty_home)
        console = self.fresh_pd(self.every_object_patch(help_too=False), paths=[every],
                                home=empty_home)
        self.assertEqual(self.problems(console), [])
        self.assertEqual(self.loaded_from(console, every, self.pd.extension), set(self.objects))

    def test_fresh_pd_creates_every_panel_and_opens_its_help_from_the_user_folder(self):
        self.assertIn("Sieve-panel~", self.panels)
        console = self.fresh_pd(self.every_object_patch(help_too=True, names=self.panels,
                                                       spacing=600))
        self.assertEqual(self.problems(console), [])
        self.assertEqual(self.loaded_from(console, self.extra, ".pd", self.panels), set(self.panels))
        self.assertEqual(self.loaded_from(console, self.extra, "-help.pd", self.panels),
                         set(self.panels))

    def test_install_holds_the_library_folder_and_uninstall_removes_everything(self):
        library = os.path.join(self.extra, "torvik")
        for f in ("README.md", "torvik-meta.pd"):
            self.assertTrue(os.path.isfile(os.path.join(library, f)), f)
        meta = os.path.join(library, "torvik-meta.pd")
        console = self.fresh_pd(["#X obj 10 10 loadbang;", "#X msg 10 40 \\; pd quit;",
                                 "#X connect 0 0 1 0;"], also_open=[meta])
        self.assertTrue(any(l.endswith("tried %s and succeeded" % meta) for l in console))
        self.assertEqual(self.problems(console), [])
        # uninstall on a copy, so the other tests keep their install
        copy = os.path.join(self.work, "copy")
        shutil.copytree(self.extra, copy)
        os.makedirs(os.path.join(copy, "someone-else~"))
        subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh"), "--uninstall", copy],
                       check=True, stdout=subprocess.PIPE)
        self.assertEqual(os.listdir(copy), ["someone-else~"])

    def test_deken_package_of_this_architecture(self):
        dist = os.path.join(self.work, "dist")
        subprocess.run(["bash", os.path.join(ROOT, "tools", "package.sh"), "--build", self.build,
                        dist], check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        platform = "(Linux-%s-%d)" % (hosts.linux_name(self.pd.arch), self.pd.floatsize)
        name = "torvik[v%s]%s.dek" % (meta_version(), platform)
        self.assertEqual(sorted(os.listdir(dist)), [name, name + ".sha256", name + ".txt"])
        m = DEKEN_NAME.match(name)
        self.assertEqual((m.group(2), m.group(4)), ("torvik", platform))
        dek = os.path.join(dist, name)
        with open(dek, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(dek + ".sha256") as f:
            self.assertEqual(f.read().strip(), digest)
        with open(dek + ".txt") as f:
            listed = dict(l.split("\t", 1) for l in f.read().splitlines())
        self.assertEqual(sorted(listed), sorted(self.objects + self.panels))
        for obj, description in listed.items():  # the help patch's title, as plain text
            self.assertNotEqual(description, "torvik object", obj)
            self.assertNotRegex(description, r"\\|, f \d+$", obj)

        with zipfile.ZipFile(dek) as z:
            names = z.namelist()
            self.assertEqual({n.split("/")[0] for n in names}, {"torvik"})
            for obj in self.objects:
                self.assertIn("torvik/%s/%s%s" % (obj, obj, self.pd.extension), names)
                self.assertIn("torvik/%s/%s-help.pd" % (obj, obj), names)
            for panel in self.panels:
                self.assertIn("torvik/%s/%s.pd" % (panel, panel), names)
            self.assertIn("torvik/README.md", names)
            self.assertIn("torvik/torvik-meta.pd", names)
            libraries = [n for n in names if re.search(r"\.(l_[a-z0-9]+|so|pd_linux)$", n)]
            self.assertTrue(libraries)
            self.assertFalse([n for n in libraries if not n.endswith(self.pd.extension)])
            unpacked = os.path.join(self.work, "deken-externals")
            z.extractall(unpacked)
        folder = os.path.join(unpacked, "torvik")
        for obj in self.objects:  # zipfile drops the mode bits; deken's unzip keeps them
            os.chmod(os.path.join(folder, obj, obj + self.pd.extension), 0o755)
        empty_home = os.path.join(self.work, "deken-home")
        os.makedirs(empty_home)
        console = self.fresh_pd(self.every_object_patch(help_too=True), paths=[folder],
                                home=empty_home)
        self.assertEqual(self.problems(console), [])
        self.assertEqual(self.loaded_from(console, folder, self.pd.extension), set(self.objects))
        self.assertEqual(self.loaded_from(console, folder, "-help.pd"), set(self.objects))
        console = self.fresh_pd(self.every_object_patch(help_too=False, names=self.panels, spacing=600),
                                paths=[folder], home=empty_home)
        self.assertEqual(self.problems(console), [])
        self.assertEqual(self.loaded_from(console, folder, ".pd", self.panels), set(self.panels))


if __name__ == "__main__":
    main()
