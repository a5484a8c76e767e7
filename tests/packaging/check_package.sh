#!/usr/bin/env bash
# Checks what the install rules and the Debian package put on a machine, with
# the desktop's own validators. Everything is installed into a temp folder.
#
#   check_package.sh desktop FILE         desktop-file-validate: no message at all
#   check_package.sh metainfo FILE        appstreamcli validate: nothing but pedantic hints
#   check_package.sh install BUILD_DIR    the installed tree: its files, icons, man pages,
#                                         the bash completion,
#                                         the AppStream checks of the tree, and the
#                                         entry as the default application of saves
#   check_package.sh deb SOURCE_DIR       a hardened package build of its own, cpack -G DEB,
#                                         then lintian -I --pedantic on both packages:
#                                         nothing above info, no hardening tag
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

have() { command -v "$1" >/dev/null 2>&1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vcaredit-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

desktop_id=io.github.vcaredit.Vcaredit
icon_sizes=(16 22 24 32 48 64 128 256)

check_desktop() {
  local out
  out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate reports: $out"
  echo "desktop entry valid: $1"
}

check_metainfo() {
  appstreamcli validate --no-net --strict --explain "$1" || fail "appstreamcli validate: $1"
}

# Which pixel size a PNG is, from its header.
png_size() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
print(f"{width}x{height}")
PY
}

# Whether a file is an SVG picture with a square view box and something drawn.
svg_check() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
x, y, w, h = (float(n) for n in root.get("viewBox").split())
assert w == h > 0, root.get("viewBox")
assert any(e.tag.endswith(("circle", "path", "polygon")) for e in root.iter())
PY
}

check_install() {
  local build=$1 root="$scratch/root" prefix="$scratch/root/usr"
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    fail "cmake --install: $(cat "$scratch/install.log")"
  local expected=(
    bin/vcaredit
    bin/vcaredit-cli
    share/bash-completion/completions/vcaredit-cli
    share/vcaredit/VCAREDIT.hlp
    share/applications/$desktop_id.desktop
    share/metainfo/$desktop_id.metainfo.xml
    share/mime/packages/$desktop_id.xml
    share/man/man1/vcaredit.1.gz
    share/man/man1/vcaredit-cli.1.gz
    share/doc/vcaredit/copyright
    share/doc/vcaredit/changelog.gz
    bin/vcaredit-cli
    share/man/man1/vcaredit-cli.1.gz
    share/doc/vcaredit-cli/copyright
    share/doc/vcaredit-cli/changelog.gz
    share/icons/hicolor/scalable/apps/$desktop_id.svg
  )
  for size in "${icon_sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$desktop_id.png")
  done
  for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
  done
  [ -x "$prefix/bin/vcaredit" ] || fail "bin/vcaredit is not executable"
  # The completion loads in bash and completes the installed tool.
  bash --norc --noprofile -c 'source "$1" && complete -p vcaredit-cli' _ \
    "$prefix/share/bash-completion/completions/vcaredit-cli" >/dev/null ||
    fail "the bash completion does not load"
  # The help viewer looks for the help file from the executable's folder.
  [ -f "$prefix/bin/../share/vcaredit/VCAREDIT.hlp" ] || fail "help file not in ../share/vcaredit"
  for size in "${icon_sizes[@]}"; do
    local actual
    actual=$(png_size "$prefix/share/icons/hicolor/${size}x${size}/apps/$desktop_id.png")
    [ "$actual" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $actual"
  done
  svg_check "$prefix/share/icons/hicolor/scalable/apps/$desktop_id.svg" ||
    fail "the scalable icon is no square SVG picture"
  # Every man page is compressed and reads without a warning.
  local pages=0
  for page in "$prefix"/share/man/man*/*; do
    case $page in *.gz) ;; *) fail "man page not compressed: $page" ;; esac
    gzip -t "$page" || fail "damaged: $page"
    if have man; then
      local warnings
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
        fail "man cannot show $page: $warnings"
      [ -z "$warnings" ] || fail "man warns on $page: $warnings"
    fi
    pages=$((pages + 1))
  done
  [ "$pages" -gt 0 ] || fail "no man page installed"
  echo "installed tree complete: ${#expected[@]} files, $pages man pages"

  if have desktop-file-validate; then
    check_desktop "$prefix/share/applications/$desktop_id.desktop"
  else
    echo "SKIP desktop-file-validate: not installed"
  fi
  if have update-mime-database; then
    local out
    out=$(XDG_DATA_HOME="$scratch/none" XDG_DATA_DIRS="$prefix/share" \
      update-mime-database "$prefix/share/mime" 2>&1) || fail "update-mime-database: $out"
    [ -z "$out" ] || fail "update-mime-database reports: $out"
    grep -q "^[0-9]*:application/x-velcaro-save:\*\.rsm$" "$prefix/share/mime/globs2" ||
      fail "*.rsm is not in the MIME database"
    echo "MIME type registered"
  else
    echo "SKIP update-mime-database: not installed"
  fi
  if have xdg-mime && have update-desktop-database; then
    check_default_application "$prefix"
  else
    echo "SKIP xdg-mime: xdg-utils or desktop-file-utils not installed"
  fi
  if have appstreamcli; then
    appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli validate-tree"
    if [ -x /usr/libexec/appstreamcli-compose ]; then
      # Composing the catalogue needs the entry, the metainfo and an icon of
      # 64 pixels or more to be found together.
      local out
      out=$(appstreamcli compose --no-color --no-net --origin=vcaredit \
        --result-root="$scratch/compose" --hints-dir="$scratch/hints" "$root" 2>&1) ||
        fail "appstreamcli compose: $out"
      if ! grep -q "^Success!" <<<"$out" || grep -q "^ *[EW]: " <<<"$out"; then
        fail "appstreamcli compose: $out"
      fi
      zcat "$scratch/compose/usr/share/swcatalog/xml/vcaredit.xml.gz" |
        grep -q "<icon type=\"cached\" width=\"64\" height=\"64\">" ||
        fail "the composed catalogue has no 64-pixel icon"
      echo "AppStream catalogue composed"
    else
      echo "SKIP appstreamcli compose: appstream-compose not installed"
    fi
  else
    echo "SKIP appstreamcli: not installed"
  fi
}

# Which application the desktop opens a save with, asked of the installed
# tree alone: a private home and data folders, no desktop session, so that
# neither the machine's own databases nor a session's tools answer.
check_default_application() {
  local prefix=$1 home="$scratch/home"
  mkdir -p "$home/data" "$home/config"
  local out
  out=$(update-desktop-database "$prefix/share/applications" 2>&1) ||
    fail "update-desktop-database: $out"
  grep -qx "application/x-velcaro-save=$desktop_id.desktop;\?" \
    "$prefix/share/applications/mimeinfo.cache" ||
    fail "the entry is not in mimeinfo.cache: $(cat "$prefix/share/applications/mimeinfo.cache")"
  local default
  default=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/config" \
    xdg-mime query default application/x-velcaro-save 2>&1) ||
    fail "xdg-mime query default: $default"
  [ "$default" = "$desktop_id.desktop" ] ||
    fail "xdg-mime names '$default' for application/x-velcaro-save, not $desktop_id.desktop"
  echo "saves open with $default"
}

check_deb() {
  local source=$1 build="$scratch/build"
  # The packages are built as users get them: the hardened release build of
  # the package preset, without tests or benchmarks.
  cmake --preset package -S "$source" -B "$build" >"$scratch/configure.log" 2>&1 ||
    fail "configure: $(cat "$scratch/configure.log")"
  cmake --build "$build" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
    fail "build: $(tail -50 "$scratch/build.log")"
  if [ -d "$build/tests" ] || [ -d "$build/bench" ]; then
    fail "the package build built tests or benchmarks"
  fi
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$scratch/cpack.log")"
  local window cli
  window=$(find "$scratch/deb" -maxdepth 1 -name 'vcaredit_*.deb' -print -quit)
  cli=$(find "$scratch/deb" -maxdepth 1 -name 'vcaredit-cli_*.deb' -print -quit)
  [ -n "$window" ] && [ -n "$cli" ] || fail "cpack did not make both packages: $(cat "$scratch/cpack.log")"

  # The libraries are named by the package system, with versions; the tool
  # needs Qt Core alone.
  local depends version
  version=$(dpkg-deb -f "$window" Version)
  depends=$(dpkg-deb -f "$cli" Depends)
  for library in libc6 libqt6core6 libstdc++6; do
    grep -Fq ", $library (>= " <<<", $depends" || fail "vcaredit-cli Depends lacks $library: $depends"
  done
  if grep -Eq "libqt6(gui|widgets|network)" <<<"$depends"; then
    fail "vcaredit-cli depends on more of Qt than its core: $depends"
  fi
  depends=$(dpkg-deb -f "$window" Depends)
  for library in libc6 libqt6core6 libqt6widgets6 libstdc++6; do
    grep -Fq ", $library (>= " <<<", $depends" || fail "vcaredit Depends lacks $library: $depends"
  done
  # The hand-off goes over plain local sockets: the editor needs no Qt Network.
  if grep -Fq "libqt6network" <<<"$depends"; then
    fail "vcaredit depends on Qt Network: $depends"
  fi
  # What Qt loads at run time is named by hand: the X11 and Wayland plugins,
  # the font and Qt's Japanese texts; and the tool of the very same version.
  for package in qt6-qpa-plugins qt6-wayland fonts-ipafont-gothic qt6-translations-l10n \
    "vcaredit-cli (= $version)"; do
    grep -Fq ", $package," <<<", $depends," || fail "vcaredit Depends lacks $package: $depends"
  done

  # Each program lies in its own package only, stripped, hardened and without
  # the compilers' notes.
  local deb program
  for deb in "$window" "$cli"; do
    local unpacked="$scratch/unpacked-$(basename "$deb")"
    mkdir "$unpacked"
    dpkg-deb -x "$deb" "$unpacked"
    case $deb in
      */vcaredit-cli_*)
        program=vcaredit-cli
        [ -f "$unpacked/usr/share/bash-completion/completions/vcaredit-cli" ] ||
          fail "vcaredit-cli holds no bash completion"
        ;;
      *) program=vcaredit ;;
    esac
    [ "$(ls "$unpacked/usr/bin")" = "$program" ] ||
      fail "$(basename "$deb") holds $(ls "$unpacked/usr/bin" | tr '\n' ' ')"
    local binary="$unpacked/usr/bin/$program"
    # Each tool's whole output is taken first: grep -q would end the pipe early.
    local kind sections dynamic segments header symbols
    kind=$(file -b "$binary")
    sections=$(readelf -S -W "$binary")
    dynamic=$(readelf -d -W "$binary")
    segments=$(readelf -l -W "$binary")
    header=$(readelf -h -W "$binary")
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -q ", stripped" <<<"$kind" || fail "usr/bin/$program is not stripped"
    if grep -q ' \.comment ' <<<"$sections"; then
      fail "usr/bin/$program has a .comment section"
    fi
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "usr/bin/$program binds lazily"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "usr/bin/$program has no RELRO"
    grep -q 'DYN (' <<<"$header" || fail "usr/bin/$program is no PIE"
    grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "usr/bin/$program calls no fortified function"
    grep -q '__stack_chk_fail@' <<<"$symbols" || fail "usr/bin/$program has no stack protector"

    local report
    # Its tags come on standard output; standard error holds its own notes
    # (such as a warning about running as root).
    report=$(lintian --no-cfg -I --pedantic --fail-on error,warning "$deb" 2>"$scratch/lintian.log") ||
      fail "lintian $(basename "$deb"): $report $(cat "$scratch/lintian.log")"
    if grep -Eq "^[EW]: " <<<"$report" || grep -q "hardening-" <<<"$report"; then
      fail "lintian $(basename "$deb"): $report"
    fi
    echo "$(basename "$deb"): lintian -I --pedantic reports nothing above info${report:+:}"
    [ -z "$report" ] || echo "$report"
  done
}

case ${1:-} in
  desktop) check_desktop "$2" ;;
  metainfo) check_metainfo "$2" ;;
  install) check_install "$2" ;;
  deb) check_deb "$2" ;;
  *) fail "usage: $0 desktop|metainfo FILE | install|deb BUILD_DIR" ;;
esac
