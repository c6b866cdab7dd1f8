#!/usr/bin/env bash
# Builds the font assets of the design system in
# packages/bq_design_system/assets/fonts from Debian's fonts-inter and the npm
# package @ibm/plex-mono. Nothing else is fetched. Running it twice gives the
# same bytes.
#
# Needs: fonts-inter, woff2 (woff2_decompress), python3-fonttools, npm.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/packages/bq_design_system/assets/fonts"
inter_dir=/usr/share/fonts/opentype/inter
plex_version="${PLEX_MONO_VERSION:-2.5.0}"
python=/usr/bin/python3   # Debian's interpreter, which has fontTools

for tool in woff2_decompress npm; do
  command -v "$tool" >/dev/null || { echo "make_fonts: $tool is missing." >&2; exit 1; }
done
"$python" -c 'import fontTools' 2>/dev/null || { echo "make_fonts: python3-fonttools is missing." >&2; exit 1; }
[ -f "$inter_dir/Inter-Regular.otf" ] || { echo "make_fonts: fonts-inter is not installed." >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# IBM Plex Mono: the WOFF2 files of the npm package, decompressed to TTF
# unchanged (no renaming: "Plex" is a reserved font name).
(cd "$work" && npm pack --silent "@ibm/plex-mono@$plex_version" >/dev/null && tar xzf ibm-plex-mono-*.tgz)
plex="$work/package/fonts/complete/woff2"
for style in Regular Medium SemiBold; do
  cp "$plex/IBMPlexMono-$style.woff2" "$work/"
  woff2_decompress "$work/IBMPlexMono-$style.woff2" >/dev/null
  install -m 644 "$work/IBMPlexMono-$style.ttf" "$out/IBMPlexMono-$style.ttf"
done
install -m 644 "$work/package/LICENSE.txt" "$out/LICENSE-IBMPlexMono.txt"

# Inter BQ: Inter with tabular figures in the character map, under its own
# family name.
for style in Regular Medium SemiBold; do
  "$python" "$here/make_fonts.py" inter "$inter_dir/Inter-$style.otf" "$out/InterBQ-$style.otf" "$style"
done
"$python" "$here/make_fonts.py" check-mono "$out"/IBMPlexMono-*.ttf
"$python" "$here/make_fonts.py" inter-licence /usr/share/doc/fonts-inter/copyright "$out/LICENSE-Inter.txt"

echo "make_fonts: wrote $(ls "$out" | wc -l) files to $out"
