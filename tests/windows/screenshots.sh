#!/usr/bin/env bash
# The README's pictures of the Windows dialogs: the real zebupgrade.exe under Wine, driven by
# keystrokes against the simulator, each dialog taken as its own window. Run by hand, as root
# (it makes a private network namespace), after both Windows builds and the native build:
#
#   screenshots.sh ZEBUPGRADE.EXE TWO_STAGE_ZEBUPGRADE.EXE ZEBDEVICE OUTPUT_DIR
#
# Writes OUTPUT_DIR/windows-{address,password,confirm,confirm-two-stage,waiting,flashing,
# success}.png. Needs wine, fonts-wine, xvfb, xdotool and imagemagick (import).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 4 ]; then
    echo "usage: $0 ZEBUPGRADE.EXE TWO_STAGE_ZEBUPGRADE.EXE ZEBDEVICE OUTPUT_DIR" >&2
    exit 2
fi
exe=$(realpath "$1")
two_stage_exe=$(realpath "$2")
device=$(realpath "$3")
out=$(realpath -m "$4")

unset WINEPREFIX
source "$here/wine_env.sh"
zeb_isolated_display "$0" "$@"

work=$(mktemp -d /tmp/zebshots.XXXXXX)
device_pid=""
upgrade_pid=""
stop_run() {
    [ -n "$upgrade_pid" ] && kill "$upgrade_pid" 2>/dev/null && wait "$upgrade_pid" || true
    [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null && wait "$device_pid" || true
    upgrade_pid=""
    device_pid=""
}
cleanup() {
    stop_run
    zeb_wine_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
source "$here/wait_window.sh"

keys() {
    sleep 0.3
    xdotool key --delay 50 "$@"
}

# shot NAME WINDOW: the window alone, once it has painted.
shot() {
    sleep 1
    timeout 20 import -window "$2" "$out/windows-$1.png" || fail "no picture of $1"
    echo "$out/windows-$1.png"
}

# start EXE DEVICE_OPTIONS...: the simulator on 127.0.0.2, then the program.
start() {
    local program=$1
    shift
    "$device" --address 127.0.0.2 --port 80 --log "$work/device.log" "$@" &
    device_pid=$!
    for _ in $(seq 50); do
        grep -q listening "$work/device.log" 2>/dev/null && break
        sleep 0.1
    done
    grep -q listening "$work/device.log" || fail "the simulator did not start"
    "$ZEB_WINE" "$program" &
    upgrade_pid=$!
}

# Continue at the warning, then the device's address typed into the address dialog; prints the
# address dialog's id, Enter not yet pressed.
type_address() {
    local product='Korvane QDM4' warning address
    warning=$(wait_window "^$product Firmware Upgrade\$" 60)
    keys Tab space
    address=$(wait_window "^$product Firmware Upgrade\$" 20 "$warning")
    sleep 0.3
    xdotool type --delay 50 127.0.0.2
    echo "$address"
}

mkdir -p "$out"
zeb_wine_start

# The first dialogs, up to the wait for the device's fetch, which never comes.
start "$exe" --password secret --no-fetch
address=$(type_address)
shot address "$address"
keys Return
password=$(wait_window '^Enter Password Information$' 20)
sleep 0.3
xdotool type --delay 50 secret
shot password "$password"
keys Return
shot confirm "$(wait_window '^Confirm Upgrade to Ver\. ' 20)"
keys Return
waiting=$(wait_window '^Waiting For Firmware Download Request From ZEB$' 20)
sleep 1  # the upgrade request's connecting dialog goes
shot waiting "$waiting"
stop_run

# The upload, the flashing wait and the success; lost blocks keep the upload up for a while.
start "$exe" --flash-seconds 3 --tftp-drop 0.02 --tftp-seed 16
type_address >/dev/null
keys Return
wait_window '^Confirm Upgrade to Ver\. ' 20 >/dev/null
keys Return
shot flashing "$(wait_window '^Updating Target Firmware to ZEB@127\.0\.0\.2$' 90)"
shot success "$(wait_window '^ZEB@127\.0\.0\.2 Upgrade Successful!$' 90)"
stop_run

# The two-stage build's confirmation, with its note.
start "$two_stage_exe" --no-fetch
type_address >/dev/null
keys Return
shot confirm-two-stage "$(wait_window '^Confirm Upgrade to Ver\. ' 20)"
stop_run
