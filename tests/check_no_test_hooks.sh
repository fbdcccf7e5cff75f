#!/usr/bin/env bash
# Checks that a shipped program carries no test seam: none of the seams' symbols (when the
# program has a symbol table) and none of their names among its strings.
#
#   check_no_test_hooks.sh PROGRAM NM
set -euo pipefail
program=$1
nm=$2

hooks='platform::testing::|SetTimeScale|SetNetworkingFails|SetLocalAddressesOverride|ResetForTest|gTimeScale|gNetworkingFails'
found=$({
    "$nm" -C "$program" 2>/dev/null || true
    strings -a "$program"
} | grep -E "$hooks" | sort -u || true)
if [ -n "$found" ]; then
    echo "FAIL: $program carries test hooks:" >&2
    printf '%s\n' "$found" | head -20 >&2
    exit 1
fi
echo "no test hooks in $program"
