#!/usr/bin/env bash
# The Windows installer (scripts/package-windows) under Wine, in a throwaway Wine prefix of its
# own: a silent install puts the program, the web engine's loader and the uninstaller into the
# user's programs folder, the Start-menu shortcut in place and the link handler's and the
# uninstall entry's keys into the user's registry; the silent uninstall, as the system's list of
# programs starts it, removes every one of them and leaves the user's settings as they were.
# Around a running program: the install, an upgrade and the uninstall ask it to quit and go on
# once it has; when it doesn't quit, a silent upgrade or uninstall ends unsuccessfully and leaves
# the installed copy whole. The running program is the program on its stand-in engine
# (tests/integration/win32_backend), or one that answers nothing
# (tests/e2e/windows_installer/unanswering_program.cpp), both from the build folder that holds
# the installer.
#   install_test.sh build-windows/tovenmark-desktop-0.1.0-setup.exe
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 tovenmark-desktop-<version>-setup.exe" >&2; exit 2; }
setup=$(realpath "$1")
version=$(basename "$setup" | sed -n 's/^tovenmark-desktop-\(.*\)-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "install_test: $setup is not named tovenmark-desktop-<version>-setup.exe" >&2; exit 2; }
run=$(cd "$(dirname "$0")/../../support" && pwd)/run-with-wine
build=$(dirname "$setup")
program="$build/src/tovenmark-desktop.exe"
loader="$build/src/WebView2Loader.dll"
standin="$build/tests/integration/win32_backend/tovenmark-desktop-standin.exe"
unanswering="$build/tests/e2e/windows_installer/unanswering-program.exe"
for file in "$program" "$loader" "$standin" "$unanswering"; do
  [ -f "$file" ] || { echo "install_test: $file is missing: the installer's build folder has the program and its tests (scripts/build-windows)" >&2; exit 2; }
done

work=$(mktemp -d)
export TOVENMARK_WINE_PREFIX=$work/wine
# Wine would otherwise turn the shortcut into a menu entry of this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
cleanup() {
  [ -z "${running:-}" ] || kill "$running" 2>/dev/null || true
  touch "$work/stop" 2>/dev/null || true
  for server in /usr/lib/wine/wineserver64 wineserver64 wineserver; do
    if command -v "$server" >/dev/null; then WINEPREFIX=$TOVENMARK_WINE_PREFIX "$server" -k 2>/dev/null || true; break; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
wine_run() { "$run" "$@" </dev/null | tr -d '\r'; }

# A value of the registry as `reg query` shows it ("" for the key's default value), or nothing
# with an unsuccessful end when it is not there.
reg_value() {
  local key=$1 name=$2 output
  if [ -z "$name" ]; then
    output=$(wine_run reg query "$key" /ve 2>/dev/null) || return 1
  else
    output=$(wine_run reg query "$key" /v "$name" 2>/dev/null) || return 1
  fi
  sed -n 's/^    .*    REG_[A-Z_]*    \{0,1\}//p' <<<"$output" | head -n 1
  grep -q '    REG_' <<<"$output"
}
key_exists() { wine_run reg query "$1" >/dev/null 2>&1; }
win_path() { wine_run winepath -w "$1"; }

# Waits up to 60 s for the command to succeed.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 240); do
    "$@" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "$what never came"
  return 1
}

# A running program, started in the background: the program on its stand-in engine (running
# once its start screen has loaded), or the one that answers nothing (once it says it is ready).
runs=0
running=
start_program() {
  local exe=$1
  runs=$((runs + 1))
  if [ "$(basename "$exe")" = "$(basename "$standin")" ] || cmp -s "$exe" "$standin"; then
    local log="$work/program-$runs.log"
    TOVENMARK_STANDIN_LOG=$(win_path "$log") "$run" "$exe" </dev/null >/dev/null 2>&1 &
    running=$!
    wait_for "the running program's start screen" grep -q '"event":"load"' "$log"
  else
    rm -f "$work/ready" "$work/stop"
    "$run" "$exe" "$(win_path "$work/ready")" "$(win_path "$work/stop")" </dev/null >/dev/null 2>&1 &
    running=$!
    wait_for "the unanswering program's start" test -f "$work/ready"
  fi
}
# The running program has ended (within 30 s) with this exit code.
program_ended_with() {
  local want=$1 what=$2 code=0
  for _ in $(seq 1 120); do
    kill -0 "$running" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$running" 2>/dev/null; then
    fail "$what: the running program did not end"
    kill "$running" 2>/dev/null || true
  fi
  wait "$running" || code=$?
  [ "$code" -eq "$want" ] || fail "$what: the running program ended with $code, not $want"
  running=
}
# A silent run of the installer or the uninstaller (further arguments after /S), and its exit
# code.
silent() {
  local exe=$1 code=0
  shift
  "$run" "$exe" /S "$@" </dev/null >&2 || code=$?
  echo "$code"
}

# The user's folders in the prefix, as Windows and as this machine name them.
local_win=$(wine_run cmd /c echo %LOCALAPPDATA%)
appdata=$(wine_run winepath -u "$(wine_run cmd /c echo %APPDATA%)")
install_win="$local_win\\Programs\\Tovenmark"
install_dir=$(wine_run winepath -u "$install_win")
install_dir=${install_dir%/}
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Tovenmark.lnk"
settings="$appdata/io.tovenmark.desktop/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{"server":"staging"}\n' >"$settings"
cp "$settings" "$work/settings.before"

# --- install, while the program runs (from another folder) -----------------------------------
start_program "$standin"
code=$(silent "$setup")
[ "$code" -eq 0 ] || fail "the silent install over a running program ended with $code"
program_ended_with 0 "the install"
for file in tovenmark-desktop.exe WebView2Loader.dll uninstall.exe; do
  if [ ! -s "$install_dir/$file" ] || [ "$(head -c 2 "$install_dir/$file")" != MZ ]; then
    fail "no program file $file in the install folder"
  fi
done
if [ ! -f "$shortcut" ]; then
  fail "no Start-menu shortcut"
elif ! strings -el "$shortcut" | grep -qiF 'Programs\Tovenmark\tovenmark-desktop.exe'; then
  fail "the shortcut does not lead to the installed program"
fi

exe="$install_win\\tovenmark-desktop.exe"
uninstaller="$install_win\\uninstall.exe"
scheme='HKCU\Software\Classes\tovenmark'
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\io.tovenmark.desktop'
# key | value name ("" the default value) | what it holds
expected=(
  "$scheme||URL:Tovenmark"
  "$scheme|URL Protocol|"
  "$scheme\\DefaultIcon||\"$exe\",0"
  "$scheme\\shell\\open\\command||\"$exe\" \"%1\""
  "$entry|DisplayName|Tovenmark"
  "$entry|DisplayVersion|$version"
  "$entry|Publisher|Tovenmark"
  "$entry|DisplayIcon|\"$exe\",0"
  "$entry|UninstallString|\"$uninstaller\""
  "$entry|QuietUninstallString|\"$uninstaller\" /S"
  "$entry|InstallLocation|$install_win"
  "$entry|NoModify|0x1"
  "$entry|NoRepair|0x1"
)
for row in "${expected[@]}"; do
  IFS='|' read -r key name want <<<"$row"
  if ! got=$(reg_value "$key" "$name"); then
    fail "no value '${name:-(default)}' in $key"
  elif [ "$got" != "$want" ]; then
    fail "$key '${name:-(default)}' is [$got], not [$want]"
  fi
done
size=$(reg_value "$entry" EstimatedSize) || size=
if [ -z "$size" ] || [ $((size)) -le 0 ]; then fail "the uninstall entry's EstimatedSize is [$size]"; fi

# --- upgrade, while the installed program runs and quits when asked ---------------------------
cp "$standin" "$install_dir/tovenmark-desktop.exe"
start_program "$install_dir/tovenmark-desktop.exe"
code=$(silent "$setup")
[ "$code" -eq 0 ] || fail "the silent upgrade over a running program ended with $code"
program_ended_with 0 "the upgrade"
cmp -s "$program" "$install_dir/tovenmark-desktop.exe" || fail "the upgrade did not replace the running program"

# --- upgrade and uninstall, while a program that doesn't quit runs ----------------------------
# The installed copy as an older one: another program, another loader, both in use.
cp "$unanswering" "$install_dir/tovenmark-desktop.exe"
{ cat "$loader"; printf 'an older loader'; } >"$install_dir/WebView2Loader.dll"
cp "$install_dir/tovenmark-desktop.exe" "$work/old-program"
cp "$install_dir/WebView2Loader.dll" "$work/old-loader"
start_program "$install_dir/tovenmark-desktop.exe"
code=$(silent "$setup")
[ "$code" -eq 2 ] || fail "the silent upgrade ended with $code, not 2, while the program did not quit"
code=$(silent "$install_dir/uninstall.exe" "_?=$install_win")
[ "$code" -eq 2 ] || fail "the silent uninstall ended with $code, not 2, while the program did not quit"
cmp -s "$work/old-program" "$install_dir/tovenmark-desktop.exe" || fail "the program was changed while it ran"
cmp -s "$work/old-loader" "$install_dir/WebView2Loader.dll" || fail "the loader was changed while the program ran"
[ -f "$install_dir/uninstall.exe" ] || fail "the uninstaller was removed while the program ran"
[ -f "$shortcut" ] || fail "the shortcut was removed while the program ran"
key_exists "$scheme" || fail "the link handler's key was removed while the program ran"
key_exists "$entry" || fail "the uninstall entry was removed while the program ran"
touch "$work/stop"
program_ended_with 0 "the unanswering program"
# Once it has ended, the upgrade goes through.
code=$(silent "$setup")
[ "$code" -eq 0 ] || fail "the silent upgrade after the program's end ended with $code"
cmp -s "$program" "$install_dir/tovenmark-desktop.exe" || fail "the upgrade did not replace the old program"
cmp -s "$loader" "$install_dir/WebView2Loader.dll" || fail "the upgrade did not replace the old loader"

# --- uninstall, while the installed program runs and quits when asked -------------------------
# As the system starts it: the uninstaller copies itself out of the folder, starts the copy and
# ends; the copy asks the program to quit and removes the folder, which is waited for.
cp "$standin" "$install_dir/tovenmark-desktop.exe"
start_program "$install_dir/tovenmark-desktop.exe"
code=$(silent "$install_dir/uninstall.exe")
[ "$code" -eq 0 ] || fail "the silent uninstall ended with $code"
for _ in $(seq 1 120); do
  [ -e "$install_dir" ] || break
  sleep 0.5
done
[ ! -e "$install_dir" ] || fail "the install folder is still there: $(ls -A "$install_dir" | tr '\n' ' ')"
program_ended_with 0 "the uninstall"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
key_exists "$scheme" && fail "the link handler's key is still there"
key_exists "$entry" && fail "the uninstall entry is still there"
cmp -s "$work/settings.before" "$settings" || fail "the user's settings file is gone or changed"

if [ "$failures" -gt 0 ]; then
  echo "install_test: $failures failure(s)" >&2
  exit 1
fi
echo "install_test: the installer installs and uninstalls tovenmark-desktop $version"
