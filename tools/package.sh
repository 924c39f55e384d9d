#!/usr/bin/env bash
# Builds one deken package per platform (architecture and float size) from the built
# trees:
#
#     tools/package.sh [--build TREE]... [OUTDIR]
#
# gives OUTDIR/torvik[vVERSION](Linux-amd64-32).dek, (Linux-i386-32), and for
# double-precision Pd (Linux-amd64-64) and (Linux-i386-64); from the ARM trees
# (Linux-arm64-32), (Linux-armv7-32) and (Linux-arm64-64)
# (OUTDIR defaults to $BUILD_ROOT/dist, BUILD_ROOT to build/), each with its object list
# (.dek.txt: one "NAME<TAB>description" line per object, as deken's search reads it) and
# its SHA-256 sum (.dek.sha256). A package is a zip file with the single top folder
# torvik/: the README with its pictures, the meta patch, and one folder per object
# (NAME/NAME.l_ARCH or NAME/NAME.linux-ARCH-64.so beside NAME-help.pd), the same layout as tools/install.sh. Pd finds
# the objects once deken has added the torvik folder to its search path.
#
# deken's own "deken package" needs to fetch its Python dependencies from the network on
# first use, so this script writes the same archive format with the standard library.
# VERSION is the one in help/torvik-meta.pd; the archives are reproducible (sorted
# entries, fixed time stamps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}

trees=()
dist=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) trees+=("$2"); shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "package: unknown option $1" >&2; exit 2 ;;
    *) dist=$1 ;;
  esac
  shift
done
dist=${dist:-$out/dist}
if [ ${#trees[@]} -eq 0 ]; then
  for tree in amd64 i386 amd64-64 i386-64 arm64 armhf arm64-64; do
    [ -d "$out/$tree/pd" ] && trees+=("$out/$tree")
  done
fi
if [ ${#trees[@]} -eq 0 ]; then
  echo "package: no build in $out: run tools/build.sh first" >&2
  exit 1
fi

version=$(sed -n 's/.*#X text [0-9]* [0-9]* VERSION \([^ ;]*\);.*/\1/p' "$root/help/torvik-meta.pd")
if [ -z "$version" ]; then
  echo "package: no VERSION line in help/torvik-meta.pd" >&2
  exit 1
fi
mkdir -p "$dist"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tree in "${trees[@]}"; do
  arch=$(sed -n 's/^TORVIK_ARCH:[A-Z]*=//p' "$tree/CMakeCache.txt")
  floatsize=$(sed -n 's/^TORVIK_FLOATSIZE:[A-Z]*=//p' "$tree/CMakeCache.txt")
  case "$arch/${floatsize:-32}" in
    amd64/32|i386/32|amd64/64|i386/64|arm64/32|arm64/64) ;;
    armhf/32) arch=armv7 ;;  # deken's name of the armhf platform
    *) echo "package: $tree is not a torvik build tree" >&2; exit 1 ;;
  esac
  platform="Linux-$arch-${floatsize:-32}"
  stage="$work/stage-$platform"
  cmake --install "$tree" --prefix "$stage" >/dev/null
  meta=$(find "$stage" -path '*/torvik/torvik-meta.pd' | head -n 1)
  staged=$(dirname "$(dirname "$meta")")
  pkg="$work/pkg-$platform/torvik"
  mkdir -p "$pkg"
  cp -R "$staged/torvik/." "$pkg/"
  rm -f "$pkg/torvik-objects.txt"
  while read -r name; do
    [ -n "$name" ] && cp -R "$staged/$name" "$pkg/$name"
  done < "$staged/torvik/torvik-objects.txt"

  dek="$dist/torvik[v$version]($platform).dek"
  python3 - "$work/pkg-$platform" "$dek" <<'EOF'
import os, sys, zipfile
top, dek = sys.argv[1], sys.argv[2]
entries = []
for folder, dirs, files in os.walk(top):
    dirs.sort()
    rel = os.path.relpath(folder, top)
    entries.append((rel + "/", None))
    entries += [(os.path.join(rel, f), os.path.join(folder, f)) for f in sorted(files)]
with zipfile.ZipFile(dek, "w", zipfile.ZIP_DEFLATED) as z:
    for name, path in entries:
        if name == "./":
            continue
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        if path is None:
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        else:
            executable = os.access(path, os.X_OK)
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read())
EOF

  # The object list: the short description is the help patch's title line.
  : > "$dek.txt"
  while read -r name; do
    [ -n "$name" ] || continue
    help="$pkg/$name/$name-help.pd"
    description=""
    [ -f "$help" ] && description=$(sed -n "s/^#X text [0-9]* [0-9]* $name - \(.*\);\$/\1/p" "$help" \
                                    | head -n 1 | sed -e 's/, f [0-9]*$//' -e 's/ \\,/,/g')
    printf '%s\t%s\n' "$name" "${description:-torvik object}" >> "$dek.txt"
  done < "$staged/torvik/torvik-objects.txt"
  sha256sum "$dek" | cut -d' ' -f1 > "$dek.sha256"
  echo "package: $dek ($(grep -c . "$dek.txt") objects)"
done
