#!/usr/bin/env bash
# Pictures of the start screen in the real program's window, for docs/: the connecting, offline
# and chooser views, each in light and dark mode (docs/start-<view>-<light|dark>.png). Not a test:
# nothing runs it but a person who wants the pictures made again.
#
#   tests/integration/start_screen/screenshots.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR is a configured build folder (default build-start; the program is built in it), OUT_DIR
# where the pictures go (default docs). For each picture the program runs as a user runs it, on a
# virtual display of its own (Xvfb) with a private session bus, in a home of its own whose
# settings.json names a custom server on this machine, http://localhost:PORT (PORT, default 3000):
#   connecting  a socket on PORT takes the check's connection and never answers, so the page
#               waits (it gives up after 8 s); the picture is taken before that;
#   offline     nothing listens on PORT;
#   chooser     from the offline view the keyboard presses "Change server" (Tab, Tab, Return).
# The picture is `import -window root`, cropped to the program's window as xwininfo gives it.
# Dark mode is GTK_THEME=Adwaita:dark, which WebKitGTK hands to pages as prefers-color-scheme:
# dark; the script asks for each picture's page background (light 251,247,245, dark 12,22,28)
# and stops when it is not there, so a setting that doesn't reach the page can't pass unseen.
# Needs: xvfb, dbus, imagemagick, x11-utils, xdotool, python3 (scripts/setup installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
top=$(cd "$here/../../.." && pwd)
port=${PORT:-3000}

# Inside the virtual display: one picture. Arguments: view, scheme, home, output file.
if [ "${1:-}" = "--inside" ]; then
  view=$2 scheme=$3 home=$4 out=$5 program=$6
  listener=
  if [ "$view" = connecting ]; then
    python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
print("listening", flush=True)
time.sleep(60)
' "$port" > "$home/listener.out" &
    listener=$!
    for _ in $(seq 50); do grep -q listening "$home/listener.out" 2>/dev/null && break; sleep 0.1; done
  fi
  theme=()
  [ "$scheme" = dark ] && theme=(GTK_THEME=Adwaita:dark)
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 "${theme[@]}" "$program" 2> "$home/program.err" &
  app=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tovenmark$' | head -n 1)
  case "$view" in
    connecting) sleep 3 ;;
    offline) sleep 3 ;;
    chooser)
      sleep 3
      xdotool windowfocus --sync "$window"
      xdotool key Tab Tab Return
      sleep 1.5 ;;
  esac
  import -window root "$home/root.png"
  geometry=$(xwininfo -id "$window")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<< "$geometry")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<< "$geometry")
  width=$(awk '/Width:/ {print $NF}' <<< "$geometry")
  height=$(awk '/Height:/ {print $NF}' <<< "$geometry")
  /usr/bin/convert "$home/root.png" -crop "${width}x${height}+${x}+${y}" +repage "$out"
  kill "$app"
  wait "$app" 2>/dev/null || true
  if [ -n "$listener" ]; then kill "$listener"; wait "$listener" 2>/dev/null || true; fi
  exit 0
fi

build=${1:-build-start}
out_dir=${2:-docs}
cd "$top"
cmake --build "$build" -j"$(nproc)" --target tovenmark-desktop > /dev/null
program=$(cd "$build" && pwd)/src/tovenmark-desktop
mkdir -p "$out_dir"

for scheme in light dark; do
  case "$scheme" in
    light) background='srgb(251,247,245)' ;;
    dark) background='srgb(12,22,28)' ;;
  esac
  for view in connecting offline chooser; do
    home=$(mktemp -d)
    mkdir -p "$home/config/io.tovenmark.desktop" "$home/data" "$home/cache"
    printf '{\n  "server": "custom",\n  "customUrl": "http://localhost:%s"\n}' "$port" \
      > "$home/config/io.tovenmark.desktop/settings.json"
    picture="$out_dir/start-$view-$scheme.png"
    "$top/tests/support/run-with-display" "$self" --inside "$view" "$scheme" "$home" "$picture" "$program"
    seen=$(/usr/bin/convert "$picture" -format '%[pixel:p{4,4}]' info:)
    if [ "$seen" != "$background" ]; then
      echo "$picture: the page background is $seen, not $background ($scheme mode did not reach the page)" >&2
      exit 1
    fi
    echo "$picture: $(/usr/bin/convert "$picture" -format '%wx%h' info:)"
    rm -rf "$home"
  done
done
