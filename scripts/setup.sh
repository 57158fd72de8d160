#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing, npm when it is
# missing, and the node modules of the companion's end-to-end test. Silent when nothing is missing;
# safe to run any number of times.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < "$here/packages.txt"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_install() {
  if [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    echo "setup: need root or sudo to install $*" >&2
    exit 1
  fi
  if [ $apt_updated -eq 0 ]; then
    "${sudo[@]}" apt-get update -qq
    apt_updated=1
  fi
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_install "${missing[@]}"
fi

# npm: Debian ships it apart from nodejs; some nodejs builds bundle their own.
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  apt_install npm
fi

# The official MCP client SDK, for the end-to-end test of tovix-mcp: installed from the lock file
# into the test's git-ignored node_modules when missing.
e2e="$here/../components/tovix-mcp/e2e"
if [ ! -f "$e2e/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  echo "setup: installing the MCP client SDK for the end-to-end test"
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
