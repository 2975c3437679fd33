#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need. Safe to re-run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libfmt-dev
  libsqlite3-dev sqlite3 libbrotli-dev brotli libssl-dev libcurl4-openssl-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libepoxy-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  xvfb xauth xdotool x11-utils imagemagick dbus dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver curl python3 python3-selenium
  fonts-noto-color-emoji fonts-noto-cjk
  minisign
)

# The interface's build (npm ci, Vite) and the Codex protocol check need Node.js and npm; a
# machine without them gets Debian's.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Vite needs Node.js 20.19 or later; Debian 12's own is 18. Say so now rather than as a build error.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
              process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "Node.js $(node --version) is too old to build the interface: it needs 20.19 or later" >&2
  exit 1
fi
