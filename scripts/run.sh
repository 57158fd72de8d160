#!/usr/bin/env bash
# Says what the build produced, then starts the MIDI studio: with a display its window opens;
# without one it serves a demo song to AI clients (MCP only) and says how to reach it.
set -euo pipefail
build=${1:-build}
echo "Tovix build in $build:"
for d in tovix-mcp tovix_midi_studio; do
  if [ -x "$build/$d" ] || [ -x "$build/components/${d//_/-}/$d" ]; then echo "  deliverable: $d"; fi
done
for b in "$build"/clap/*.clap; do
  case "$(basename "$b")" in tovix-test-*) continue ;; esac
  [ -e "$b" ] && echo "  plug-in bundle: $b"
done

studio="$build/components/tovix-midi-studio/tovix_midi_studio"
mcp="$build/components/tovix-mcp/tovix-mcp"
if [ ! -x "$studio" ]; then
  echo "tovix_midi_studio was not built" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the MIDI studio; it ends when you close its window."
  exec "$studio"
fi
cat <<MSG
No display: starting the MIDI studio without its window, serving a demo song over MCP.
Reach it from an AI client through tovix-mcp: register the companion once, e.g.
  $mcp register --client claude-code      (or claude-desktop, cursor, codex)
then ask the client for the Tovix instances: each open song is one, with its 13 song tools. The
serving line below names the studio's descriptor file, and once the song is served the studio
names its instance id. Ctrl-C stops it.
MSG
exec "$studio" --headless --demo
