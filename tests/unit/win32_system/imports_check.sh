#!/bin/sh
# The program imports none of the functions that Windows versions after 8.1 added for the
# monitors' DPI: it looks them up at run time (shell/win32/system/dpi.h). An import of one of them
# keeps the program from starting at all on a Windows without it, where the system shows its own
# entry-point error instead of the program's message.
#   imports_check.sh <objdump> <program.exe>
set -eu
objdump=$1
program=$2
imports=$("$objdump" -p "$program") || { echo "imports_check: $objdump can't read $program" >&2; exit 1; }
echo "$imports" | grep -q 'DLL Name: USER32.dll' || { echo "imports_check: no import table read from $program" >&2; exit 1; }
found=0
for name in SetProcessDpiAwarenessContext SetProcessDpiAwareness GetDpiForSystem GetDpiForWindow \
            GetDpiForMonitor AdjustWindowRectExForDpi GetSystemMetricsForDpi EnableNonClientDpiScaling; do
  if echo "$imports" | grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$name\$"; then
    echo "imports_check: $program imports $name" >&2
    found=1
  fi
done
exit "$found"
