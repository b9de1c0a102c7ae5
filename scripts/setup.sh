#!/usr/bin/env bash
# Installs every Debian 12 package Tainik needs (only those missing) and builds the project into
# build/, programs in build/bin/. Safe to run any number of times. With --packages-only it stops
# after the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries
  libssl-dev libicu-dev libboost-json1.81-dev libcurl4-openssl-dev libsqlite3-dev
  libcpp-httplib-dev libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libzxing-dev
  libgdk-pixbuf-2.0-dev libpcre2-dev libpq-dev libayatana-appindicator3-dev libzxcvbn-dev
  # KeePass databases: their key derivation, compression and XML
  libargon2-dev zlib1g-dev libexpat1-dev
  # the browser protocol: NaCl boxes, the public suffix list and its data
  libsodium-dev libpsl-dev publicsuffix
  # the EFF word list the generator's passphrases are drawn from, read at run time
  diceware
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth dbus-daemon gnome-keyring
  webkit2gtk-driver qrencode xclip libxtst-dev openssl nodejs postgresql
  # the import fixtures' own makers (tests/data/import/make_kdbx.sh)
  keepassxc python3-pykeepass
  # the real browser end to end (tests/browser): Firefox ESR and the KeePassXC-Browser extension
  firefox-esr webext-keepassxc-browser
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the C++ layout check (scripts/check_format.sh)
  clang-format
)

# npm installs the page's pinned lint tools (scripts/lint_web.sh). A Node.js from elsewhere may
# bring its own npm, which Debian's package would conflict with.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  # dbus-x11 stays out on purpose: with it GTK starts stray session buses that outlive tests.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

[ "${1:-}" = --packages-only ] && exit 0

cmake -S . -B build -G Ninja -DTAINIK_WERROR=ON ${TAINIK_CMAKE_ARGS:-}
cmake --build build
