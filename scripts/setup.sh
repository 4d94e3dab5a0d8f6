#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  g++ cmake make ccache pkg-config git
  qt6-base-dev libqt6svg6 libxcb1-dev
  libomnithread4-dev libomniorb4-dev
  libssl-dev zlib1g-dev libjpeg62-turbo-dev libbz2-dev liblzo2-dev
  libsasl2-dev libkrb5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsasl2-modules libsasl2-modules-db libsasl2-modules-gssapi-mit sasl2-bin
  krb5-kdc krb5-admin-server krb5-user
  openssl xvfb x11-apps x11-utils xdotool dbus-daemon trayer
  x11vnc tigervnc-standalone-server
  libcharls-dev
  clang libclang-rt-14-dev clang-format
  python3
  dpkg-dev file fakeroot lintian man-db groff-base desktop-file-utils shared-mime-info
  fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The package lists of a fresh machine are empty or stale; refresh once before installing.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
