#!/usr/bin/env bash
# Regenerates every picture in docs/ (and docs/pictures.md) from renders of the built
# objects in the real Pd: tools/pictures.sh [--arch amd64|i386] [--build DIR] [--out DIR];
# then the screenshots of the control panels (docs/NAME-panel.png, tools/panel_pictures.py).
# Uses Debian's Python, which has python3-matplotlib (tools/setup.sh installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
"$python" -c "import matplotlib, numpy" 2>/dev/null || python=python3
"$python" "$root/tools/pictures.py" "$@"
# the control panels, in the real Pd GUI on a virtual display
exec "$python" "$root/tools/panel_pictures.py" "$@"
