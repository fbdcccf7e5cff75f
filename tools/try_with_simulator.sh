#!/usr/bin/env bash
# Tries the utility without a device: starts the simulator (on 127.0.0.2 unless told otherwise)
# with the password letmein, waits until it listens, runs the utility against it in this
# terminal, then stops the simulator. When the simulator cannot start, its own message is the
# last thing shown and the utility is not started. The utility's exit status is the script's.
#   tools/try_with_simulator.sh [BUILD_DIR [ADDRESS]]     (default: build 127.0.0.2)
set -u
build=${1:-build}
address=${2:-127.0.0.2}
log=$(mktemp --tmpdir zebdevice-XXXXXX.log) || exit 1

"$build/zebdevice" --address "$address" --password letmein --log "$log" &
device=$!
trap 'kill "$device" 2>/dev/null; wait "$device" 2>/dev/null' EXIT

# Up to ten seconds for the "listening" line, unless the simulator ends first.
for _ in $(seq 100); do
    if grep -q 'listening' "$log" || ! kill -0 "$device" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if ! grep -q 'listening' "$log"; then
    rm -f "$log"
    echo "zebdevice did not start (see its message above); the utility was not started" >&2
    exit 1
fi

echo "zebdevice listens on $address (password letmein; log in $log); starting zebupgrade"
"$build/zebupgrade"
