#!/usr/bin/env bash
# Regenerates every picture in docs/ (and docs/pictures.md) from renders of the built
# objects in the real Pd: tools/pictures.sh [--arch amd64|i386] [--build DIR] [--out DIR].
# Uses Debian's Python, which has python3-matplotlib (tools/setup.sh installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
"$python" -c "import matplotlib, numpy" 2>/dev/null || python=python3
exec "$python" "$root/tools/pictures.py" "$@"
