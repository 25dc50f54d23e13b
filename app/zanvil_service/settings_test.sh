#!/usr/bin/env bash
# Usage: settings_test.sh <path of zanvil-service>
# A fault in the settings file is told with the file, the line and the
# setting in the file's own words, never as a command-line option; a damaged
# line's control bytes and broken UTF-8 reach the terminal escaped, its
# readable UTF-8 as it is; an empty file is said.
set -uo pipefail
service="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# file contents | what stderr must hold
cases=(
  $'port = 0\nitems-per-dy = 5\n|service.conf line 2: setting items-per-dy: no such setting'
  $'# quotas\nitems-per-day = lots\n|service.conf line 2: setting items-per-day: items-per-day must be a number'
  $'max-connections = 0\n|service.conf line 1: setting max-connections: max-connections must be a number from 1 to 100000'
  $'listen = nowhere\n|service.conf line 1: setting listen: listen must be a numeric IPv4 or IPv6 address'
  $'silent = perhaps\n|service.conf line 1: setting silent must be yes or no, not "perhaps"'
  $'port 7000\n|service.conf line 1: "port 7000" is not a "name = value" setting'
  $'gr\xc3\xb6\xc3\x9fe = 1\n|service.conf line 1: setting gr\xc3\xb6\xc3\x9fe: no such setting'
  $'\xff\xfetoken-hours = 1\n|service.conf line 1: setting \\xFF\\xFEtoken-hours: no such setting'
  $'\x1b[2Jtoken-hours = 1\n|service.conf line 1: setting \\x1B[2Jtoken-hours: no such setting'
)
for entry in "${cases[@]}"; do
  contents="${entry%%|*}"
  expected="${entry##*|}"
  printf '%s' "$contents" >"$work/service.conf"
  "$service" --config "$work/service.conf" >"$work/out.log" 2>"$work/err.log"
  rc=$?
  if [[ $rc -ne 2 ]] || ! grep -qF -- "$expected" "$work/err.log"; then
    echo "FAIL: settings $(printf '%q' "$contents"): exit $rc, wanted 2 and \"$expected\":"
    cat "$work/err.log"
    failures=$((failures + 1))
  fi
  if grep -q -- "unknown option --\|--[a-z-]* must" "$work/err.log"; then
    echo "FAIL: a setting of the file told as a command-line option:"; cat "$work/err.log"
    failures=$((failures + 1))
  fi
  if LC_ALL=C grep -q $'\x1b' "$work/err.log"; then
    echo "FAIL: a control byte of the file reached the log as it is"; failures=$((failures + 1))
  fi
  # Broken UTF-8 is shown escaped; a readable name of the file stays readable.
  if ! iconv -f UTF-8 -t UTF-8 "$work/err.log" >/dev/null 2>&1; then
    echo "FAIL: bytes of the file that are not UTF-8 reached the log as they are"; failures=$((failures + 1))
  fi
done
# The escape in the last case is shown, not dropped.
grep -qF 'x1B[2Jtoken-hours' "$work/err.log" || { echo "FAIL: the control byte is not shown escaped"; cat "$work/err.log"; failures=$((failures + 1)); }

# A setting the file gives and the service takes, but cannot use later (a
# database under a plain file, where no folder can be made), is told with
# its control bytes escaped too.
: >"$work/plain"
printf 'port = 0\ndb = %s/plain/no\x1b[2Jfolder/content.db\n' "$work" >"$work/service.conf"
timeout 60 "$service" --config "$work/service.conf" >"$work/out.log" 2>"$work/err.log"
rc=$?
if [[ $rc -eq 0 ]] || LC_ALL=C grep -q $'\x1b' "$work/err.log" || ! grep -qF 'no\x1B[2Jfolder' "$work/err.log"; then
  echo "FAIL: the database's path was not told escaped (exit $rc):"; cat "$work/err.log"; failures=$((failures + 1))
fi

# An empty file is said; the command line's own faults keep their words.
: >"$work/empty.conf"
"$service" --config "$work/empty.conf" --port abc >"$work/out.log" 2>"$work/err.log"
rc=$?
grep -qF "empty.conf holds no settings" "$work/err.log" || { echo "FAIL: an empty settings file is not said"; cat "$work/err.log"; failures=$((failures + 1)); }
[[ $rc -eq 2 ]] && grep -qF -- "--port must be 0-65535" "$work/err.log" ||
  { echo "FAIL: a command-line fault lost its words (exit $rc)"; cat "$work/err.log"; failures=$((failures + 1)); }

echo "service settings: $failures failure(s)"
[[ $failures -eq 0 ]]
