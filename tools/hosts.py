"""The Pd hosts the project runs in, as tools/setup.sh lays them out, and the build of
ours that each loads: Debian 12's Pd 0.53.1 (pd-0.53; amd64 is the system's, i386
unpacked in .deps/pd-i386), Debian 13's Pd 0.55.2 (pd-0.55) and its double-precision
Pd64 0.55.2 (pd64-0.55), both unpacked in .deps/pd-0.55-ARCH."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOSTS = ("pd-0.53", "pd-0.55", "pd64-0.55")
ARCHS = ("amd64", "i386")


def double_precision(host):
    return host.startswith("pd64")


def root(arch, host):
    """The folder under which the host's usr/lib lies."""
    if host == "pd-0.53":
        return "/" if arch == "amd64" else os.path.join(ROOT, ".deps", "pd-i386")
    return os.path.join(ROOT, ".deps", "pd-0.55-" + arch)


def binary(arch, host):
    return os.path.join(root(arch, host), "usr", "lib", "puredata", "bin",
                        "pd64" if double_precision(host) else "pd")


def peers(arch, host):
    """The host's folders of Pd's own extra objects and of freeverb~."""
    base = os.path.join(root(arch, host), "usr", "lib")
    return [os.path.join(base, "puredata", "extra"), os.path.join(base, "pd", "extra")]


def tree(arch, host, build_root=None):
    """The build folder whose libraries the host loads."""
    return os.path.join(build_root or os.path.join(ROOT, "build"),
                        arch + ("-64" if double_precision(host) else ""))


def extension(arch, host):
    """The file name ending of our libraries for the host."""
    return (".linux-%s-64.so" % arch) if double_precision(host) else ".l_" + arch
