#!/usr/bin/env bash
# The Windows installer (scripts/package-windows) under Wine, in a throwaway Wine prefix of its
# own: a silent install puts the program, the web engine's loader and the uninstaller into the
# user's programs folder, the Start-menu shortcut in place and the link handler's and the
# uninstall entry's keys into the user's registry; the silent uninstall, as the system's list of
# programs starts it, removes every one of them and leaves the user's settings as they were.
#   install_test.sh build-windows/tovenmark-desktop-0.1.0-setup.exe
set -euo pipefail
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 tovenmark-desktop-<version>-setup.exe" >&2; exit 2; }
setup=$(realpath "$1")
version=$(basename "$setup" | sed -n 's/^tovenmark-desktop-\(.*\)-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "install_test: $setup is not named tovenmark-desktop-<version>-setup.exe" >&2; exit 2; }
run=$(cd "$(dirname "$0")/../../support" && pwd)/run-with-wine

work=$(mktemp -d)
export TOVENMARK_WINE_PREFIX=$work/wine
# Wine would otherwise turn the shortcut into a menu entry of this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
cleanup() {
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

# --- install ----------------------------------------------------------------------------------
"$run" "$setup" /S </dev/null || fail "the silent install ended unsuccessfully"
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

# --- uninstall --------------------------------------------------------------------------------
# As the system starts it: the uninstaller copies itself out of the folder, starts the copy and
# ends; the copy removes the folder, which is waited for.
"$run" "$install_dir/uninstall.exe" /S </dev/null || fail "the silent uninstall ended unsuccessfully"
for _ in $(seq 1 120); do
  [ -e "$install_dir" ] || break
  sleep 0.5
done
[ ! -e "$install_dir" ] || fail "the install folder is still there: $(ls -A "$install_dir" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
key_exists "$scheme" && fail "the link handler's key is still there"
key_exists "$entry" && fail "the uninstall entry is still there"
cmp -s "$work/settings.before" "$settings" || fail "the user's settings file is gone or changed"

if [ "$failures" -gt 0 ]; then
  echo "install_test: $failures failure(s)" >&2
  exit 1
fi
echo "install_test: the installer installs and uninstalls tovenmark-desktop $version"
