#!/usr/bin/env bash
# The Debian package as a user gets it: installed with apt-get, the installed program started on a
# virtual display with a private session bus and a throwaway HOME, its window looked for, a
# tovenmark:// link opened from another program (gio, through the desktop's handler for the
# scheme) and followed to its page on a stand-in server, and the package removed again. Needs
# root and apt; changes the system's package set while it runs.
#
#   install_test.sh PACKAGE.deb
#   install_test.sh --build-dir BUILD   # makes the package there with cpack first
set -euo pipefail

package_name=tovenmark-desktop
identifier=io.tovenmark.desktop
test_server="$(cd "$(dirname "$0")/../../support" && pwd)/test_server.py"
program=/usr/bin/$package_name

fail() { echo "FAIL: $*" >&2; exit 1; }

# --- inside the virtual display and the session bus -------------------------------------------
if [ "${1:-}" = "--run-installed" ]; then
  home=$2 test_server=$3
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
         XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  # The stand-in server, chosen as the program's custom server. Its standard input is a pipe
  # that this script holds: it ends when the script does.
  exec 3> >(exec python3 "$test_server" >"$home/server.port" 2>"$home/server.log")
  port=""
  for _ in $(seq 1 100); do
    port=$(head -n 1 "$home/server.port" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the stand-in server did not start"
  server="http://127.0.0.1:$port"
  mkdir -p "$XDG_CONFIG_HOME/$identifier"
  printf '{"server": "custom", "customUrl": "%s"}' "$server" >"$XDG_CONFIG_HOME/$identifier/settings.json"
  # Waits until the stand-in has seen a request for the path.
  saw() {
    for _ in $(seq 1 120); do
      curl -s "$server/requests" | grep -qF "\"$1\"" && return 0
      sleep 0.25
    done
    return 1
  }
  # As a user starts it from the desktop entry: by name, found on the PATH.
  [ "$(command -v "$package_name")" = "$program" ] || fail "$package_name is not $program on the PATH"
  "$package_name" >"$home/program.log" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 120); do
    window=$(xdotool search --name '^Tovenmark$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  status=0
  if [ -z "$window" ]; then
    echo "FAIL: no window titled Tovenmark appeared; the program said:" >&2
    tail -n 30 "$home/program.log" >&2 || true
    status=1
  else
    # The desktop entry's StartupWMClass names the window's class, so that the desktop puts the
    # window under the entry's name and icon.
    wm_class=$(xprop -id "$window" WM_CLASS)
    echo "window $window: $wm_class"
    case "$wm_class" in
      *"\"$identifier\""*) ;;
      *) echo "FAIL: the window's WM_CLASS does not name $identifier (the entry's StartupWMClass)" >&2
         status=1 ;;
    esac
    # The start screen hands the window to the server; then a link opened elsewhere lands on
    # its page in the running window.
    if ! saw /; then
      echo "FAIL: the window never reached the server" >&2
      status=1
    elif ! gio open "tovenmark://invoices/42?tab=open" 2>"$home/gio.log"; then
      echo "FAIL: gio could not open the link:" >&2
      cat "$home/gio.log" >&2
      status=1
    elif ! saw "/invoices/42?tab=open"; then
      echo "FAIL: the link did not reach the window; the stand-in saw: $(curl -s "$server/requests")" >&2
      status=1
    else
      echo "link opened from another program: the window went to /invoices/42?tab=open"
      # The package's own entry runs this program: it is the handler, and nothing of the
      # program's is written into the user's applications folder.
      written=$(ls "$XDG_DATA_HOME/applications" 2>/dev/null | grep -F "$identifier" || true)
      handler=$(gio mime x-scheme-handler/tovenmark 2>/dev/null | sed -n 's/^Default application.*: //p')
      if [ -n "$written" ]; then
        echo "FAIL: the installed program wrote $written into the user's applications folder" >&2
        status=1
      elif [ "$handler" != "$identifier.desktop" ]; then
        echo "FAIL: the handler of tovenmark links is '$handler', not the package's $identifier.desktop" >&2
        status=1
      fi
    fi
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit "$status"
fi

# --- outside: install, start, remove ----------------------------------------------------------
[ "$(id -u)" -eq 0 ] || fail "this test installs a package and must run as root"
for tool in apt-get dpkg-query Xvfb dbus-run-session xdotool xprop gio curl python3; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 "$package_name" >/dev/null ||
      echo "could not remove $package_name" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${1:-}" = "--build-dir" ]; then
  (cd "$2" && cpack -G DEB -B "$work/out") >/dev/null
  deb=$(find "$work/out" -maxdepth 1 -name "${package_name}_*.deb" | head -n 1)
else
  deb=${1:?usage: install_test.sh PACKAGE.deb | --build-dir BUILD}
fi
[ -f "$deb" ] || fail "no package at $deb"
deb=$(realpath "$deb")

if dpkg-query -W -f='${Status}' "$package_name" 2>/dev/null | grep -q "install ok installed"; then
  fail "$package_name is installed already; remove it before running this test"
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get could not install $deb"; }
installed=1

# What the package put in place.
[ -x "$program" ] || fail "$program is not installed"
entry=/usr/share/applications/$identifier.desktop
for line in "Name=Tovenmark" "Exec=$package_name %u" "Icon=$identifier" \
            "MimeType=x-scheme-handler/tovenmark;" "StartupWMClass=$identifier"; do
  grep -qxF "$line" "$entry" || fail "$entry lacks the line $line"
done
for size in 32 128 256; do
  [ -s "/usr/share/icons/hicolor/${size}x${size}/apps/$identifier.png" ] || fail "no ${size} px icon"
done
grep -q '<release version="0.1.0"' "/usr/share/metainfo/$identifier.metainfo.xml" ||
  fail "the metainfo names no release 0.1.0"

# The installed program shows its window.
mkdir -p "$work/home"
# On a display and a session bus of its own, which starts the desktop's services on demand. The
# session's own daemons talk on stderr; that is shown only when the check fails.
if ! "$(dirname "$test_server")/run-with-display" --services-on-demand bash "$0" --run-installed "$work/home" "$test_server" \
     2>"$work/session.log"; then
  grep -v '^$' "$work/session.log" | tail -n 40 >&2
  fail "the installed program did not show its window as expected"
fi

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 "$package_name" >/dev/null
installed=0
[ ! -e "$program" ] || fail "$program is still there after apt-get remove"
echo "PASS: installed, started and removed $(basename "$deb")"
