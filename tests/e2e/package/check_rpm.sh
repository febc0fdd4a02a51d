#!/usr/bin/env bash
# The RPM package beside the Debian one, read with rpm -qp: its name and version, the same files
# as the Debian package (and no folder of the system's), and its dependencies as Fedora names
# them. Needs rpm (Debian's rpm package); installs nothing.
#
#   check_rpm.sh PACKAGE.rpm PACKAGE.deb
set -euo pipefail
export LC_ALL=C  # one sort order

fail() { echo "FAIL: $*" >&2; exit 1; }
rpm_file=${1:?usage: check_rpm.sh PACKAGE.rpm PACKAGE.deb}
deb_file=${2:?usage: check_rpm.sh PACKAGE.rpm PACKAGE.deb}
command -v rpm >/dev/null || fail "rpm is not installed (scripts/setup installs it)"
[ -f "$rpm_file" ] || fail "no package at $rpm_file"
[ -f "$deb_file" ] || fail "no package at $deb_file"

identity=$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH}' "$rpm_file")
[ "$identity" = "tovenmark-desktop 0.1.0 1 x86_64" ] || fail "the package is $identity"

# Files: every regular file of the Debian package, with its permissions, and nothing else.
rpm_files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" | grep -v '^d' | sort)
deb_files=$(dpkg-deb -c "$deb_file" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $6 }' | sort)
if [ "$rpm_files" != "$deb_files" ]; then
  diff <(echo "$deb_files") <(echo "$rpm_files") >&2 || true
  fail "the RPM's files differ from the Debian package's (< deb, > rpm)"
fi
# Folders: only the program's own; the system's belong to the system's packages.
folders=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm_file" | awk '$1 ~ /^d/ { print $2 }')
[ "$folders" = "/usr/lib/tovenmark-desktop" ] || fail "the RPM owns the folders: $folders"

# Dependencies, as Fedora names the packages; rpm's own features aside.
requires=$(rpm -qp --requires "$rpm_file" | grep -v '^rpmlib(' | sort | tr '\n' ' ')
expected="brotli glib2 gtk3 hunspell-en-US lato-fonts libicu libsoup3 webkit2gtk4.1 "
[ "$requires" = "$expected" ] || fail "the RPM requires: $requires(expected: $expected)"
# The program module is private: the package provides no library.
if rpm -qp --provides "$rpm_file" | grep -q '\.so'; then
  fail "the RPM provides a library: $(rpm -qp --provides "$rpm_file" | tr '\n' ' ')"
fi
echo "PASS: $(basename "$rpm_file"): the Debian package's $(echo "$rpm_files" | wc -l) files, requires $requires"
