#!/usr/bin/env python3
"""Screenshots of the control panels in the real Pd GUI: each panel alone in a patch,
opened by Debian's Pd with its Tk GUI (puredata-gui) on a virtual X display (Xvfb),
the screen read by ImageMagick's `import` and cut to the panel (the rectangle of the
panel's background colour) into docs/NAME-panel.png (Sieve-panel.png for Sieve-panel~).

    tools/panel_pictures.py [--arch amd64|i386] [--build DIR] [--out DIR] [--only PANEL]

tools/pictures.sh runs it after the measured pictures. Needs xvfb, imagemagick,
puredata-gui and python3-pil (tools/setup.sh installs them)."""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PANELS = os.path.join(ROOT, "panels")
BACKGROUND = (0xf0, 0xf0, 0xf0)  # the panels' background (tools/panels.py PANEL_COLOUR)


def free_display():
    for n in range(91, 160):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return ":%d" % n
    raise RuntimeError("no free X display number")


def panel_size(path):
    with open(path) as f:
        for line in f:
            if line.startswith("#X coords"):
                words = line.split()
                return int(words[6]), int(words[7])
    raise ValueError("%s has no graph-on-parent rectangle" % path)


WINDOW_X = 620  # the patch window's left edge, right of Pd's main window


def background_box(image):
    """The bounding box of the pixels in the panel's background colour right of Pd's main
    window, or None."""
    left = image.crop((WINDOW_X, 0, image.width, image.height))
    r, g, b = left.convert("RGB").split()
    masks = [band.point(lambda v, want=want: 255 if v == want else 0)
             for band, want in zip((r, g, b), BACKGROUND)]
    box = ImageChops.multiply(ImageChops.multiply(masks[0], masks[1]), masks[2]).getbbox()
    return (box[0] + WINDOW_X, box[1], box[2] + WINDOW_X, box[3]) if box else None


def shoot(pd, libdir, panel, out, display, work):
    name = os.path.basename(panel)[:-3]
    w, h = panel_size(panel)
    folder = os.path.join(work, name)
    os.makedirs(folder)
    patch = os.path.join(folder, "shot.pd")
    with open(patch, "w") as f:
        f.write("#N canvas %d 30 %d %d 10;\n#X obj 10 10 %s;\n" % (WINDOW_X, w + 60, h + 60, name))
    env = dict(os.environ, DISPLAY=display, HOME=folder)
    proc = subprocess.Popen([pd, "-noaudio", "-nomidi", "-nrt", "-noprefs", "-path", libdir,
                             "-path", os.path.dirname(panel), "-open", patch],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    screen = os.path.join(folder, "screen.png")
    try:
        previous, deadline = None, time.time() + 30
        while time.time() < deadline:
            time.sleep(0.7)
            subprocess.run(["import", "-window", "root", screen], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            image = Image.open(screen)
            box = background_box(image)
            # the background spans the panel, give or take its border
            if box and abs(box[2] - box[0] - w) <= 3 and abs(box[3] - box[1] - h) <= 3 \
                    and box == previous:
                left, top = max(box[0] - 1, 0), max(box[1] - 1, 0)
                image.crop((left, top, min(box[2] + 1, image.width), min(box[3] + 1, image.height))).save(out)
                return out
            previous = box
        raise RuntimeError("%s: the panel did not appear on the screen" % name)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--arch", default="amd64", choices=("amd64", "i386"))
    ap.add_argument("--build", default=os.environ.get("BUILD_ROOT", os.path.join(ROOT, "build")))
    ap.add_argument("--out", default=os.path.join(ROOT, "docs"))
    ap.add_argument("--only", action="append")
    args = ap.parse_args(argv)
    libdir = os.path.join(args.build, args.arch, "pd")
    pd = "/usr/lib/puredata/bin/pd"
    if args.arch == "i386":
        pd = os.path.join(ROOT, ".deps", "pd-i386", "usr", "lib", "puredata", "bin", "pd")
    for tool in ("Xvfb", "import"):
        if not shutil.which(tool):
            sys.exit("panel pictures: %s is missing (tools/setup.sh installs it)" % tool)
    panels = sorted(glob.glob(os.path.join(PANELS, "*.pd")))
    if args.only:
        panels = [p for p in panels if os.path.basename(p)[:-3] in args.only]
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1400x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="torvik-panel-pictures-")
    try:
        time.sleep(1.0)
        for panel in panels:
            name = os.path.basename(panel)[:-3]
            out = os.path.join(args.out, name.rstrip("~") + ".png")
            shoot(pd, libdir, panel, out, display, work)
            print("panel pictures: %s" % os.path.relpath(out, ROOT))
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
