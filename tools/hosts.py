"""The Pd hosts the project runs in, as tools/setup.sh lays them out, and the build of
ours that each loads: Debian 12's Pd 0.53.1 (pd-0.53; amd64 is the system's, i386
unpacked in .deps/pd-i386), Debian 13's Pd 0.55.2 (pd-0.55) and its double-precision
Pd64 0.55.2 (pd64-0.55), both unpacked in .deps/pd-0.55-ARCH.

The ARM hosts (arm64, armhf) are Debian's ARM Pd in a sysroot of its own release's
libraries (.deps/pd-0.53-ARCH, .deps/pd-0.55-ARCH), run by qemu-user: launcher() gives
the words that stand before the binary on a command line (qemu and its -L sysroot),
none for the hosts the machine runs itself. Debian 13 has no Pd64 tree of ours for
armhf."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOSTS = ("pd-0.53", "pd-0.55", "pd64-0.55")
ARCHS = ("amd64", "i386", "arm64", "armhf")
# the qemu-user program that runs each emulated architecture's binaries
EMULATORS = {"arm64": "qemu-aarch64-static", "armhf": "qemu-arm-static"}
# Pd's own names of the architectures in external file names: NAME.l_CPU (every Pd)
# and NAME.linux-CPU-FLOATSIZE.so (Pd 0.55 and later)
L_NAMES = {"armhf": "arm"}
LINUX_NAMES = {"armhf": "armv7"}


def hosts_of(arch):
    """The hosts that run an architecture's builds (no Pd64 build for armhf)."""
    return tuple(h for h in HOSTS if not (arch == "armhf" and double_precision(h)))


def double_precision(host):
    return host.startswith("pd64")


def emulated(arch):
    return arch in EMULATORS


def root(arch, host):
    """The folder under which the host's usr/lib lies (the sysroot of an ARM host)."""
    if host == "pd-0.53":
        if arch == "amd64":
            return "/"
        if arch == "i386":
            return os.path.join(ROOT, ".deps", "pd-i386")
        return os.path.join(ROOT, ".deps", "pd-0.53-" + arch)
    return os.path.join(ROOT, ".deps", "pd-0.55-" + arch)


def binary(arch, host):
    return os.path.join(root(arch, host), "usr", "lib", "puredata", "bin",
                        "pd64" if double_precision(host) else "pd")


def launcher(arch, host):
    """The words before the binary on a command line: qemu-user with the host's sysroot
    for an ARM host, nothing for one the machine runs itself."""
    if not emulated(arch):
        return []
    return [EMULATORS[arch], "-L", root(arch, host)]


def command(arch, host):
    """The command line that starts the host's Pd (options follow)."""
    return launcher(arch, host) + [binary(arch, host)]


def peers(arch, host):
    """The host's folders of Pd's own extra objects and of freeverb~."""
    base = os.path.join(root(arch, host), "usr", "lib")
    return [os.path.join(base, "puredata", "extra"), os.path.join(base, "pd", "extra")]


def tree(arch, host, build_root=None):
    """The build folder whose libraries the host loads."""
    return os.path.join(build_root or os.path.join(ROOT, "build"),
                        arch + ("-64" if double_precision(host) else ""))


def l_name(arch):
    """The architecture's name in NAME.l_CPU."""
    return L_NAMES.get(arch, arch)


def linux_name(arch):
    """The architecture's name in NAME.linux-CPU-FLOATSIZE.so."""
    return LINUX_NAMES.get(arch, arch)


def extension(arch, host):
    """The file name ending of our libraries for the host."""
    if double_precision(host):
        return ".linux-%s-64.so" % linux_name(arch)
    return ".l_" + l_name(arch)
