#!/bin/bash
# The display runner: the command runs on a live display and a session bus of its own, with a
# temporary folder of its own; its exit status is the runner's; two runners started at once get
# two displays.
#   run_with_display_test.sh RUNNER
set -u
runner=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

seen=$("$runner" bash -c 'xdpyinfo >/dev/null && [ -n "$DBUS_SESSION_BUS_ADDRESS" ] && echo "$DISPLAY $TMPDIR"') ||
  fail "the command had no display or no session bus"
read -r display tmp <<<"$seen"
[[ "$display" == :* ]] || fail "DISPLAY is '$display'"
[ ! -e "$tmp" ] || fail "the temporary folder $tmp is left after a success"

"$runner" --services-on-demand bash -c 'echo "$TMPDIR"; exit 7' >"${TMPDIR:-/tmp}/run-with-display-test.$$" 2>/dev/null
status=$?
kept=$(dirname "$(cat "${TMPDIR:-/tmp}/run-with-display-test.$$")")
rm -f "${TMPDIR:-/tmp}/run-with-display-test.$$"
[ "$status" -eq 7 ] || fail "the exit status is $status, not the command's 7"
[ -d "$kept" ] || fail "the temporary folder is gone after a failure"
rm -rf "$kept"

first=$(mktemp) second=$(mktemp)
trap 'rm -f "$first" "$second"' EXIT
"$runner" bash -c 'echo "$DISPLAY"; sleep 2' >"$first" &
"$runner" bash -c 'echo "$DISPLAY"; sleep 2' >"$second"
wait
[ -s "$first" ] && [ -s "$second" ] || fail "a runner started at the same time had no display"
[ "$(cat "$first")" != "$(cat "$second")" ] || fail "two runners at once shared the display $(cat "$first")"
echo "PASS"
