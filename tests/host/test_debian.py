"""The Debian package of this architecture, as a user of Debian's Pd gets it.

debian/rules packages the build trees of this test suite (TORVIK_BUILD_ROOT: nothing is
configured, built or tested again), in a copy of the source so that dpkg-buildpackage's
files stay out of the work tree. The package is checked by lintian, installed with dpkg
into a scratch root whose package database holds Debian's puredata-core and libc6 of
this architecture (so dpkg checks the dependencies), and used there by Debian's Pd with
no -path and an empty home: in a private mount namespace, Pd's standard extra folder
/usr/lib/pd/extra is the scratch root's, so Pd sees the package and nothing else that
the machine has installed there. Removing the package leaves the root as it was."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from pdharness import HostTest, emulated, main

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXTRA = "/usr/lib/pd/extra"
DOC = "/usr/share/doc/pd-torvik"
# Not part of the source: build trees, unpacked hosts, and what a package build leaves
# in debian/.
NOT_SOURCE = {"": {"build", ".deps", ".git", "out"},
              "debian": {"build", "tmp", "pd-torvik", ".debhelper", "files",
                         "debhelper-build-stamp"}}


def meta_version():
    with open(os.path.join(ROOT, "help", "torvik-meta.pd")) as f:
        return re.search(r"VERSION ([^ ;]+);", f.read()).group(1)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def package_env(build_root):
    """The environment of a user's dpkg-buildpackage, with the trees to package: nothing
    of an enclosing package build (make, dpkg, debhelper) leaks in."""
    env = {k: v for k, v in os.environ.items()
           if not re.match(r"(DEB_|DH_|DPKG_|MAKE|MFLAGS|SOURCE_DATE_EPOCH)", k)}
    env.update(TORVIK_BUILD_ROOT=build_root, DEB_BUILD_OPTIONS="nocheck")
    return env


def copy_source(dest):
    def ignore(folder, names):
        rel = "" if os.path.samefile(folder, ROOT) else os.path.relpath(folder, ROOT)
        skip = NOT_SOURCE.get(rel, set())
        return [n for n in names if n in skip or n == "__pycache__"
                or (rel == "" and n.startswith("build-"))
                or (rel == "debian" and n.endswith(".substvars"))]
    shutil.copytree(ROOT, dest, symlinks=True, ignore=ignore)


def build_package(source, arch, build_root):
    return run(["dpkg-buildpackage", "-b", "-uc", "-us", "-Pnocheck", "-a" + arch],
               cwd=source, env=package_env(build_root))


INSTALLED_FIELDS = ("Package", "Architecture", "Version", "Multi-Arch", "Provides", "Depends",
                    "Pre-Depends", "Maintainer", "Installed-Size", "Description")


def status_entry(package, arch):
    """Debian's control record of package for arch, as installed."""
    proc = subprocess.run(["apt-cache", "show", "--no-all-versions", "%s:%s" % (package, arch)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    record = re.split(r"\n(?=\S)", proc.stdout.decode().strip())
    kept = [f for f in record if f.split(":")[0] in INSTALLED_FIELDS]
    kept.insert(1, "Status: install ok installed")
    return "\n".join(kept) + "\n\n"


def float_size(tree):
    """The float size of Pd that a build tree is for (32 where the tree does not say)."""
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        m = re.search(r"^TORVIK_FLOATSIZE:\w+=(\S+)$", f.read(), re.M)
    return m.group(1) if m else "32"


def files_under(top):
    found = set()
    for folder, _, names in os.walk(top):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), top))
    return found


def section(path, name):
    """The bytes of one ELF section of a file (the host binutils read both x86 formats)."""
    with tempfile.NamedTemporaryFile() as out:
        run(["objcopy", "--dump-section", "%s=%s" % (name, out.name), path, "/dev/null"],
            check=True)
        with open(out.name, "rb") as f:
            return f.read()


class DebianPackage(HostTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if emulated():
            raise unittest.SkipTest(
                "under emulation: the Debian package is built for amd64 and i386 only (an ARM "
                "package would need dpkg-buildpackage's cross build and an ARM dpkg root)")
        cls.arch = cls.pd.arch
        tree = os.environ["TORVIK_BUILD"]
        cls.build_root = os.path.dirname(tree)
        # the trees debian/rules packages: ARCH and ARCH-* beside this one
        cls.trees = sorted(t for t in glob.glob(os.path.join(cls.build_root, cls.arch + "*"))
                           if re.fullmatch(re.escape(cls.arch) + r"(-.*)?", os.path.basename(t))
                           and os.path.exists(os.path.join(t, "CMakeCache.txt")))
        # the file name of a library of this tree: NAME + extension
        cls.extension = os.environ.get("TORVIK_EXTENSION", ".l_" + cls.arch)
        cls.objects = sorted(os.path.basename(p)[:-len(cls.extension)] for p in
                             glob.glob(os.path.join(cls.pd.lib, "*" + cls.extension)))
        cls.work = tempfile.mkdtemp(prefix="torvik-deb-")
        cls.out = os.path.join(cls.work, "out")
        cls.source = os.path.join(cls.out, "pd-torvik")
        copy_source(cls.source)
        cls.log = build_package(cls.source, cls.arch, cls.build_root)
        cls.version = meta_version()
        cls.deb = os.path.join(cls.out, "pd-torvik_%s_%s.deb" % (cls.version, cls.arch))
        cls.contents = os.path.join(cls.work, "contents")
        if cls.log.returncode == 0:
            run(["dpkg-deb", "-x", cls.deb, cls.contents], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.log.returncode, 0, self.log.stdout.decode("utf-8", "replace"))

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.decode().strip()

    def test_package_is_named_for_the_meta_version_and_needs_only_pd_and_libc(self):
        double = [t for t in self.trees if float_size(t) == "64"]
        self.assertIn("Sieve~", self.objects)
        name = "pd-torvik_%s_%s" % (self.version, self.arch)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n != "pd-torvik"),
                         [name + ".buildinfo", name + ".changes", name + ".deb"])
        self.assertEqual([self.field(f) for f in ("Package", "Version", "Architecture", "Section")],
                         ["pd-torvik", self.version, self.arch, "sound"])
        depends = [d.strip() for d in self.field("Depends").split(",")]
        self.assertEqual(depends[0], "puredata-core | puredata64-core" if double else "puredata-core")
        self.assertEqual([d.split()[0] for d in depends[1:]], ["libc6"])
        self.assertFalse([f for f in ("Pre-Depends", "Recommends", "Conflicts") if self.field(f)])

    def test_a_changelog_behind_the_meta_version_stops_the_build(self):
        source = os.path.join(self.work, "bumped", "pd-torvik")
        copy_source(source)
        meta = os.path.join(source, "help", "torvik-meta.pd")
        with open(meta) as f:
            text = f.read()
        with open(meta, "w") as f:
            f.write(text.replace("VERSION %s;" % self.version, "VERSION 99.0.0;"))
        proc = build_package(source, self.arch, self.build_root)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"debian/changelog has %s, help/torvik-meta.pd VERSION 99.0.0"
                      % self.version.encode(), proc.stdout)
        self.assertEqual(glob.glob(os.path.join(self.work, "bumped", "*.deb")), [])

    def test_objects_get_what_the_install_rule_of_every_tree_gives(self):
        stage = os.path.join(self.work, "stage")
        for tree in self.trees:
            run(["cmake", "--install", tree, "--prefix", "/usr"], check=True,
                env=dict(os.environ, DESTDIR=stage))
        staged = files_under(stage + EXTRA)
        packaged = files_under(self.contents + EXTRA)
        # every object folder as installed, the library folder with the meta patch only
        self.assertEqual({f for f in packaged if not f.startswith("torvik/")},
                         {f for f in staged if not f.startswith("torvik/")})
        self.assertEqual({f for f in packaged if f.startswith("torvik/")}, {"torvik/torvik-meta.pd"})
        for name in self.objects:
            self.assertIn("%s/%s%s" % (name, name, self.extension), packaged)
            self.assertIn("%s/%s-help.pd" % (name, name), packaged)
        other = {"amd64": "i386", "i386": "amd64"}[self.arch]
        self.assertFalse([f for f in packaged if other in f])
        # the documentation: README and pictures as installed, compressed where Debian
        # compresses, and a link to the meta patch
        docs = files_under(self.contents + DOC)
        pictures = {f[len("torvik/"):] for f in staged
                    if f.startswith("torvik/docs/") and f.endswith(".png")}
        self.assertTrue(pictures)
        self.assertLessEqual(pictures | {"README.md.gz", "copyright", "changelog.gz"}, docs)
        with gzip.open(self.contents + DOC + "/README.md.gz") as f, \
                open(os.path.join(ROOT, "README.md"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(os.readlink(self.contents + DOC + "/torvik-meta.pd"),
                         "../../../lib/pd/extra/torvik/torvik-meta.pd")
        self.assertEqual(files_under(self.contents) - {"usr/lib/pd/extra/" + f for f in packaged}
                         - {"usr/share/doc/pd-torvik/" + f for f in docs}, set())

    def test_libraries_are_the_build_trees_code(self):
        for name in self.objects:
            built = os.path.join(self.pd.lib, name + self.extension)
            packaged = os.path.join(self.contents + EXTRA, name, name + self.extension)
            for part in (".text", ".rodata", ".data"):
                self.assertEqual(section(packaged, part), section(built, part), (name, part))
            exported = [run(["nm", "-D", "--defined-only", f], check=True).stdout.split()[2::3]
                        for f in (packaged, built)]
            self.assertEqual(exported[0], exported[1], name)
            self.assertEqual(len(exported[0]), 1, name)

    def test_lintian_reports_no_error_and_no_warning(self):
        # (its remarks of level I are the hardening flags that dpkg-buildflags would add
        # and the project's build does not take: bindnow, fortified functions)
        changes = os.path.join(self.out, "pd-torvik_%s_%s.changes" % (self.version, self.arch))
        proc = run(["lintian", changes])
        lines = proc.stdout.decode().splitlines()
        self.assertEqual([l for l in lines if l[:2] in ("E:", "W:")], [])
        self.assertEqual(proc.returncode, 0, lines)

    # -- installed into a scratch root --

    def scratch_root(self):
        """A root whose package database has Debian's puredata-core and libc6 of this
        architecture."""
        root = tempfile.mkdtemp(dir=self.work, prefix="root-")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        with open(os.path.join(admin, "status"), "w") as f:
            f.write(status_entry("puredata-core", self.arch) + status_entry("libc6", self.arch))
        open(os.path.join(admin, "available"), "w").close()
        native = run(["dpkg", "--print-architecture"], check=True).stdout.decode().strip()
        if self.arch != native:  # the i386 package on an amd64 dpkg: a multiarch root
            self.dpkg(root, "--add-architecture", self.arch)
        return root

    def dpkg(self, root, *args):
        proc = run(["dpkg", "--root=" + root, "--log=/dev/null"] + list(args))
        self.assertEqual(proc.returncode, 0, proc.stdout.decode("utf-8", "replace"))
        return proc.stdout.decode()

    def fresh_pd(self, root, patch_lines, also_open=()):
        """Debian's Pd (this architecture's) with an empty home and no -path, in a mount
        namespace where the root's extra folder is Pd's standard one."""
        folder = tempfile.mkdtemp(dir=self.work)
        home = os.path.join(folder, "home")
        os.makedirs(home)
        patch = os.path.join(folder, "main.pd")
        with open(patch, "w") as f:
            f.write("#N canvas 0 0 800 600 10;\n" + "\n".join(patch_lines) + "\n")
        pd = [self.pd.binary, "-nogui", "-noaudio", "-batch", "-nrt", "-stderr", "-verbose"]
        for p in list(also_open) + [patch]:
            pd += ["-open", p]
        mounts = 'mount --bind "$1" %s && shift && exec "$@"' % EXTRA
        self.assertTrue(os.path.isdir(EXTRA), "Pd's extra folder %s is missing" % EXTRA)
        proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               mounts, "sh", root + EXTRA] + pd,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=folder,
                              env=dict(os.environ, HOME=home), timeout=120)
        console = proc.stdout.decode("utf-8", "replace").splitlines()
        self.assertEqual(proc.returncode, 0, console[-20:])
        return console

    def test_fresh_pd_creates_every_object_and_opens_every_help_from_the_package(self):
        root = self.scratch_root()
        self.dpkg(root, "--install", self.deb)
        n = len(self.objects)
        lines = ["#X obj 10 %d %s;" % (10 + 30 * i, name) for i, name in enumerate(self.objects)]
        # Pd's own help lookup on each box: the popup menu's Help entry
        popups = " ".join("\\; pd-main.pd done-popup 2 15 %d" % (15 + 30 * i) for i in range(n))
        lines += ["#X obj 400 10 loadbang;", "#X msg 400 40 %s;" % popups,
                  "#X msg 400 70 \\; pd quit;", "#X connect %d 0 %d 0;" % (n, n + 1),
                  "#X connect %d 0 %d 0;" % (n, n + 2)]
        meta = EXTRA + "/torvik/torvik-meta.pd"
        console = self.fresh_pd(root, lines, also_open=[meta])
        self.assertEqual([l for l in console if l.startswith("error") or "couldn't create" in l
                          or "bad arguments" in l or "connection failed" in l], [])
        for name in self.objects:
            for kind, pattern in (("library", r"\.\S+"), ("help", r"-help\.pd")):
                loaded = re.compile(r".*tried %s/%s/%s%s and succeeded$"
                                    % (EXTRA, re.escape(name), re.escape(name), pattern))
                self.assertTrue(any(loaded.match(l) for l in console), (name, kind))
            if name.endswith("~"):
                self.assertTrue(any(l.startswith("[torvik] %s: " % name) for l in console), name)
        self.assertTrue(any(l.endswith("tried %s and succeeded" % meta) for l in console))

    def test_removal_leaves_nothing_behind(self):
        root = self.scratch_root()
        before = files_under(root)
        self.dpkg(root, "--install", self.deb)
        self.assertIn("usr/lib/pd/extra/Sieve~/Sieve~-help.pd", files_under(root))
        self.dpkg(root, "--remove", "pd-torvik")  # what apt remove runs
        # nothing but dpkg's own bookkeeping is left, not even an empty folder, and none
        # of that names the package
        left = [os.path.relpath(os.path.join(d, n), root) for d, dirs, files in os.walk(root)
                for n in dirs + files]
        self.assertEqual([p for p in left if not p.startswith("var")], [])
        self.assertEqual([p for p in files_under(root) - before
                          if not p.startswith("var/lib/dpkg/") or "pd-torvik" in p], [])
        state = subprocess.run(["dpkg-query", "--root=" + root, "-W", "-f", "${db:Status-Abbrev}",
                                "pd-torvik"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL).stdout.decode().strip()
        self.assertIn(state, ("", "un", "pn"))


if __name__ == "__main__":
    main()
