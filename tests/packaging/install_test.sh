#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there: the two programs, the
# manual pages of both (which must render without a warning), the README and the package's
# documentation.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/zebdevice
bin/zebupgrade
share/doc/zebupgrade/README.md
share/doc/zebupgrade/changelog.gz
share/doc/zebupgrade/copyright
share/man/man1/zebdevice.1.gz
share/man/man1/zebupgrade.1.gz"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
    printf 'installed:\n%s\nexpected:\n%s\n' "$installed" "$expected" >&2
    exit 1
fi
"$prefix/bin/zebupgrade" --version | grep -q '^zebupgrade '

for page in zebupgrade zebdevice; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s.1 renders with warnings:\n%s\n' "$page" "$warnings" >&2
        exit 1
    fi
    MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "^NAME"
done
echo "installed and rendered: $(echo "$installed" | tr '\n' ' ')"
