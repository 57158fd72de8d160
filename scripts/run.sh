#!/usr/bin/env bash
# Says what the build produced: every deliverable there is, then the component libraries.
set -euo pipefail
build=${1:-build}
echo "Tovix build in $build:"
found=0
for d in tovix-mcp tovix_midi_studio; do
  if [ -x "$build/$d" ] || [ -x "$build/components/${d//_/-}/$d" ]; then echo "  deliverable: $d"; found=1; fi
done
for b in "$build"/bundles/*.clap; do
  [ -e "$b" ] && { echo "  plug-in bundle: $(basename "$b")"; found=1; }
done
[ $found -eq 1 ] || echo "  no deliverable yet (the plug-in bundles, tovix-mcp and tovix_midi_studio come later)"
echo "  libraries:"
find "$build/components" -name 'libtovix_*.a' -printf '    %f\n' | sort
