#!/usr/bin/env bash
# Installs the Debian 12 packages vcaredit needs to build, test and run.
# Runs as root, or through sudo for another user.
set -euo pipefail

# What a plain build needs (the README names the same list).
build_packages=(
  cmake make g++ pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  libxxhash-dev
)
# What the editor loads at run time: Qt's X11 and Wayland plugins, its
# Japanese texts and the font the windows are laid out for.
run_packages=(
  qt6-qpa-plugins qt6-wayland qt6-translations-l10n fonts-ipafont-gothic
)
# What the tests, the linters, the benchmarks and the packaging need (the
# FUSE drivers and their mkfs tools: the write tests mount FAT, exFAT and
# NTFS images, which have no atomic exchange).
develop_packages=(
  ninja-build
  qt6-base-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang-tidy
  xvfb xauth openbox x11-utils
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0
  weston
  appstream appstream-compose desktop-file-utils shared-mime-info xdg-utils
  lintian dpkg-dev file
  strace
  bash-completion python3
  fuse3 dosfstools fusefat exfatprogs exfat-fuse ntfs-3g
)
packages=("${build_packages[@]}" "${run_packages[@]}" "${develop_packages[@]}")

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
