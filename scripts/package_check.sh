#!/usr/bin/env bash
# Checks the Debian package made by scripts/package.sh as an IT person would meet it:
#   1. its contents: the program, menu entry, icons, AppStream file and guide, under
#      /usr only, without speech models;
#   2. lintian without errors (warnings printed), desktop-file-validate and
#      appstreamcli validate;
#   3. apt-get install ./orvalis_*.deb, `orvalis --version`, then the program started
#      on a private Xvfb by its menu entry's Exec line, up to its login window;
#   4. apt-get remove: the program is gone, a base folder holding a consultation is
#      left exactly as it was.
# Needs root (or sudo) for apt-get; installs the package on this machine and removes it.
#   scripts/package_check.sh [path/to/orvalis_….deb]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
DEB="$(realpath "${1:-$(ls "${ORVALIS_PKG_BUILD_DIR:-$ROOT/build-pkg}"/orvalis_*.deb)}")"
APP_ID=fr.orvalis.Orvalis
LOGIN_TITLE="Orvalis — Connexion"
WORK="$(mktemp -d)"
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  if dpkg-query -W -f='${Status}' orvalis 2>/dev/null | grep -q 'install ok installed'; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q orvalis >/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "PACKAGE CHECK FAILED: $*" >&2; exit 1; }
step() { echo "== package: $*"; }

step "contents of $(basename "$DEB")"
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|' >"$WORK/files"
for f in /usr/bin/orvalis /usr/bin/orvalis-transcribe "/usr/share/applications/$APP_ID.desktop" \
         "/usr/share/metainfo/$APP_ID.metainfo.xml" "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
         "/usr/share/icons/hicolor/48x48/apps/$APP_ID.png" /usr/share/doc/orvalis/guide-medecin.md \
         /usr/share/doc/orvalis/copyright /usr/share/doc/orvalis/changelog.gz /usr/share/man/man1/orvalis.1.gz; do
  grep -qxF "$f" "$WORK/files" || fail "$f missing from the package"
done
if grep -vE '^/usr/(bin|share)/' "$WORK/files" | grep -vxE '/|/usr/|/usr/(bin|share)/?' ; then
  fail "files outside /usr/bin and /usr/share (above)"
fi
! grep -E '\.bin$|/models/' "$WORK/files" || fail "speech models in the package (above)"
dpkg-deb -f "$DEB" Depends | grep -q 'libqt6widgets6' || fail "Depends not computed from the binary"

step "lintian"
lintian --fail-on error "$DEB" || fail "lintian found errors"
dpkg-deb -x "$DEB" "$WORK/root"
step "desktop-file-validate"
desktop-file-validate "$WORK/root/usr/share/applications/$APP_ID.desktop" || fail "desktop entry"
step "appstreamcli validate"
appstreamcli validate --no-net --explain "$WORK/root/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "AppStream metainfo"

# A base folder with a consultation in it, before the package comes and after it goes.
HOME_DIR="$WORK/home"
seed_base_folder "$HOME_DIR/Orvalis" '\n' "$WORK/before"

step "apt-get install"
as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "$DEB" >/dev/null
version="$(dpkg-deb -f "$DEB" Version)"
/usr/bin/orvalis --version | head -n1 | grep -qxF "Orvalis $version" || fail "orvalis --version: $(/usr/bin/orvalis --version)"

step "started from the menu entry up to its login window"
exec_line="$(sed -n 's/^Exec=//p' "/usr/share/applications/$APP_ID.desktop" | sed 's/ *%[fFuUdDnNickvm]//g')"
[ -n "$exec_line" ] || fail "no Exec line"
# Xvfb picks a free display itself (-displayfd): a lock left by a server that was
# killed holds its number without a socket, and a number chosen here would clash.
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
for _ in $(seq 1 300); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; fail "Xvfb gave no display within 30 s"; }
display=":$(head -n1 "$WORK/display")"
for _ in $(seq 1 300); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY="$display" xdpyinfo >/dev/null 2>&1 || { cat "$WORK/xvfb.log" >&2; fail "Xvfb on $display does not answer"; }
(cd "$HOME_DIR" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY HOME="$HOME_DIR" DISPLAY="$display" \
   sh -c "exec $exec_line" >"$WORK/app.log" 2>&1) &
app_pid=$!
win=""
for _ in $(seq 1 600); do
  win="$(DISPLAY="$display" xdotool search --name "$LOGIN_TITLE" 2>/dev/null | head -n1 || true)"
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$WORK/app.log" >&2; fail "the program ended before its login window"; }
  sleep 0.1
done
[ -n "$win" ] || { cat "$WORK/app.log" >&2; fail "no login window within 60 s"; }
[ -z "${ORVALIS_PKG_SHOT:-}" ] || DISPLAY="$display" import -window "$win" "$ORVALIS_PKG_SHOT"
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""

step "apt-get remove"
as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 remove -y -q orvalis >/dev/null
[ ! -e /usr/bin/orvalis ] || fail "/usr/bin/orvalis still there after removal"
(cd "$HOME_DIR/Orvalis" && sha256sum --quiet -c "$WORK/before") || fail "the base folder changed"
echo "== package: all checks passed"
