#!/usr/bin/env bash
# The benchmark of the utility as people run it, by hand (README, "Benchmark"). Everything runs
# in a private network namespace with only loopback up, and every process, the servers, the
# client, tmux, Xvfb and Wine included, is pinned to CPU 0 (taskset -c 0), so that lock-step
# transfers are timed the same way every run.
#
# Transfers: the default image is fetched by one client, the simulator's TFTP client (zebdevice,
# told where to fetch by the upgrade command), from
#   - the terminal program: build/zebupgrade in a tmux pty, driven through its dialogs until it
#     tells the simulator to fetch;
#   - the bare transfer: the same listener and transfer with nothing drawing their dialogs
#     (build/bench/bare_listener);
#   - in.tftpd of tftpd-hpa, in the foreground on a high port (never as a service);
#   - with Wine and the Windows build present: zebupgrade.exe, driven by keystrokes on Xvfb.
# The servers take turns within each run; the simulator logs each transfer's time, from its
# first answer to the last block. Medians of RUNS (at least 7) and ratios to tftpd-hpa follow.
# Idle: the share of a core used by the terminal program (and under Wine by the .exe and
# wineserver together) while its waiting dialog is up, over 10 s, from /proc/PID/task/*/schedstat.
#
# --base TREE adds the terminal program and the .exe of another source tree built the same way
# (e.g. a worktree of main), measured side by side in the same runs.
#
#   bench/run_bench.sh [--runs N] [--base TREE] [--no-wine]    (as root, after the builds:
#   cmake --build --preset default, and for Wine cmake --build --preset windows)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

runs=7
base=""
wine_wanted=1
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --base) base=$(realpath "$2"); shift 2 ;;
        --no-wine) wine_wanted=0; shift ;;
        *) echo "usage: $0 [--runs N] [--base TREE] [--no-wine]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 7 ] || { echo "at least 7 runs" >&2; exit 2; }
args=(--runs "$runs")
[ -n "$base" ] && args+=(--base "$base")
[ "$wine_wanted" = 1 ] || args+=(--no-wine)

image="$here/build/firmware/target.bin"
wine_ok() {
    [ "$wine_wanted" = 1 ] && command -v wine >/dev/null && command -v xvfb-run >/dev/null &&
        command -v xdotool >/dev/null && [ -f "$here/build-windows/zebupgrade.exe" ]
}

case "${ZEB_BENCH_STAGE:-}" in
    "")
        [ "$(id -u)" = 0 ] || { echo "run as root (network namespace, port 69 and 80)" >&2; exit 1; }
        for tool in in.tftpd tmux taskset curl; do
            command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
        done
        for f in "$image" "$here/build/zebupgrade" "$here/build/zebdevice" \
            "$here/build/bench/bare_listener"; do
            [ -e "$f" ] || { echo "$f missing: cmake --build --preset default" >&2; exit 1; }
        done
        echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
        exec env ZEB_BENCH_STAGE=namespace unshare --net -- taskset -c 0 "$0" "${args[@]}"
        ;;
    namespace)
        ip link set lo up
        # in.tftpd resolves its bind address for configured address families only, and glibc
        # counts no IPv4 address as configured while 127.0.0.1 is the only one.
        ip addr add 127.0.0.9/8 dev lo
        if wine_ok; then
            exec env ZEB_BENCH_STAGE=display \
                xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "${args[@]}"
        fi
        ;;
esac

work=$(mktemp -d /tmp/zebbench.XXXXXX)
chmod 755 "$work"
pids=()
sessions=()
cleanup() {
    local p s
    for s in "${sessions[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    if [ -n "${WINEPREFIX:-}" ]; then zeb_wine_stop; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the simulated devices and the reference server

fetch_log="$work/fetch.log"
idle_log="$work/idle.log"
"$here/build/zebdevice" --address 127.0.0.2 --flash-seconds 0 --log "$fetch_log" &
pids+=($!)
"$here/build/zebdevice" --address 127.0.0.3 --no-fetch --log "$idle_log" &
pids+=($!)
cp "$image" "$work/target.bin"
chmod 644 "$work/target.bin"  # in.tftpd reads as an unprivileged user
in.tftpd -L -a 127.0.0.1:16969 -s "$work" &
pids+=($!)
for _ in $(seq 100); do
    grep -q listening "$fetch_log" 2>/dev/null && grep -q listening "$idle_log" 2>/dev/null && break
    sleep 0.05
done
grep -q listening "$fetch_log" && grep -q listening "$idle_log" || fail "the simulator did not start"
sha=$(sha256sum "$image" | cut -d' ' -f1)
size=$(stat -c %s "$image")

fetches() { grep -c 'fetch complete' "$fetch_log" || true; }

# Waits until the simulator has completed more than $1 fetches, checks that the newest one
# received the exact image and records its seconds under the key $2.
declare -A times
await_fetch() {
    local before=$1 deadline=$((SECONDS + 30)) line
    while [ $SECONDS -lt $deadline ]; do
        if [ "$(fetches)" -gt "$before" ]; then
            line=$(grep 'fetch complete' "$fetch_log" | tail -1)
            [[ $line == *"sha256=$sha "* ]] || fail "wrong image received: $line"
            times[$2]+="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line") "
            return 0
        fi
        grep -q 'fetch failed' "$fetch_log" && fail "$(grep 'fetch failed' "$fetch_log" | tail -1)"
        sleep 0.02
    done
    fail "no fetch completed within 30 s"
}

# Tells the simulator to fetch NAME from 127.0.0.1:PORT, as the utility's upgrade command does.
command_fetch() {
    curl -s -o /dev/null "http://127.0.0.2/admin/upgrade?tftp://127.0.0.1:$1$2" ||
        fail "the simulator did not take the upgrade command"
}

# --- the terminal program in tmux

tmux_start() {  # NAME COMMAND...
    local name=$1
    shift
    sessions+=("$name")
    tmux -L "$name" -f /dev/null new-session -d -x 100 -y 40 \
        "exec env LC_ALL=C.UTF-8 $*"
}
tmux_wait() {  # NAME TEXT
    local deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        tmux -L "$1" capture-pane -p 2>/dev/null | grep -qF -- "$2" && return 0
        sleep 0.05
    done
    tmux -L "$1" capture-pane -p >&2 || true
    fail "\"$2\" did not show in the terminal"
}
tmux_stop() {
    tmux -L "$1" kill-server 2>/dev/null || true
}

# Runs TREE's terminal program through the warning, the address entry (device ADDRESS, this
# computer 127.0.0.1) and the confirmation: it then starts its listener and tells the device.
program_upgrade() {  # NAME TREE ADDRESS
    local name=$1
    tmux_start "$name" "$2/build/zebupgrade"
    tmux_wait "$name" "WARNING: Forcing a firmware upgrade"
    tmux -L "$name" send-keys BTab Enter
    tmux_wait "$name" "Please enter IP address of your ZEB:"
    tmux -L "$name" send-keys -l "$3"
    tmux -L "$name" send-keys BTab
    for _ in $(seq 8); do
        tmux -L "$name" capture-pane -p | grep -qF "[127.0.0.1 " && break
        tmux -L "$name" send-keys Down
        sleep 0.05
    done
    tmux_wait "$name" "[127.0.0.1 "
    tmux -L "$name" send-keys Enter
    tmux_wait "$name" "Confirm Upgrade"
    tmux -L "$name" send-keys Enter
}

# Nanoseconds on a CPU of every thread of the given processes so far.
cpu_ns() {
    local p
    for p in "$@"; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done |
        awk '{ s += $1 } END { printf "%.0f\n", s }'
}

# Share of one core, in percent, that the given processes use over 10 s.
idle_percent() {
    local before after
    before=$(cpu_ns "$@")
    sleep 10
    after=$(cpu_ns "$@")
    awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f\n", (b - a) / 1e10 * 100 }'
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
        printf "%.4f s (min %.4f, max %.4f)", m, v[1], v[NR] }'
}
median_value() {
    sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# --- Wine

wine_ready=0
if [ "${ZEB_BENCH_STAGE:-}" = display ]; then
    unset WINEPREFIX
    source "$here/tests/windows/wine_env.sh"
    zeb_wine_start
    wine_ready=1
fi
# The warning and the address dialog: both titled after the product.
upgrade_title=' Firmware Upgrade$'

source "$here/tests/windows/wait_window.sh"

# Starts TREE's .exe (its pid in $exe) and runs it to the upgrade command for ADDRESS.
exe_upgrade() {  # TREE ADDRESS
    local warning
    "$ZEB_WINE" "$1/build-windows/zebupgrade.exe" >/dev/null 2>&1 &
    exe=$!
    pids+=("$exe")
    warning=$(wait_window "$upgrade_title" 60)
    sleep 0.3
    xdotool key --delay 50 Tab space
    wait_window "$upgrade_title" 60 "$warning" >/dev/null
    sleep 0.3
    xdotool type --delay 30 "$2"
    xdotool key Return
    wait_window '^Confirm Upgrade to Ver' 60 >/dev/null
    sleep 0.3
    xdotool key Return
}

exe_stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    local deadline=$((SECONDS + 10))
    while [ $SECONDS -lt $deadline ] && [ -n "$(xdotool search --onlyvisible --name . 2>/dev/null)" ]; do
        sleep 0.1
    done
}

our_wineserver() {
    local p
    for p in $(pgrep -x 'wineserver(32|64)?'); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
            echo "$p"
            return 0
        fi
    done
    fail "the Wine server of this prefix is not running"
}

# --- transfers

trees=("$here")
labels=("")
if [ -n "$base" ]; then
    trees+=("$base")
    labels+=("base ")
fi

for run in $(seq "$runs"); do
    n=$(fetches)
    command_fetch 16969 /target.bin
    await_fetch "$n" tftpd

    n=$(fetches)
    listener_out="$work/bare.port"
    "$here/build/bench/bare_listener" "$image" 127.0.0.1 /zebbench.bi1 127.0.0.2 >"$listener_out" &
    bare=$!
    pids+=("$bare")
    for _ in $(seq 100); do [ -s "$listener_out" ] && break; sleep 0.02; done
    command_fetch "$(cat "$listener_out")" /zebbench.bi1
    await_fetch "$n" bare
    kill "$bare"
    wait "$bare" 2>/dev/null || true

    for i in "${!trees[@]}"; do
        n=$(fetches)
        program_upgrade "bench$$-$run-$i" "${trees[$i]}" 127.0.0.2
        await_fetch "$n" "program$i"
        tmux_stop "bench$$-$run-$i"

        if [ "$wine_ready" = 1 ] && [ -f "${trees[$i]}/build-windows/zebupgrade.exe" ]; then
            n=$(fetches)
            exe_upgrade "${trees[$i]}" 127.0.0.2
            await_fetch "$n" "exe$i"
            exe_stop "$exe"
        fi
    done
    echo "run $run of $runs done" >&2
done

tftpd=$(tr ' ' '\n' <<<"${times[tftpd]}" | grep . | median_value)
ratio() { awk -v a="$1" -v b="$tftpd" 'BEGIN { printf "%.2f", a / b }'; }
show() {  # LABEL KEY [ratio]
    local values=${times[$2]:-}
    [ -n "$values" ] || return 0
    local m
    m=$(tr ' ' '\n' <<<"$values" | grep . | median_value)
    printf "  %-28s %s" "$1" "$(tr ' ' '\n' <<<"$values" | grep . | median)"
    [ "${3:-}" = ratio ] && printf ", %s x tftpd-hpa" "$(ratio "$m")"
    printf "\n"
}

echo
echo "Transfer of $size bytes to the simulator's TFTP client, median of $runs, all on CPU 0:"
show "tftpd-hpa (in.tftpd)" tftpd
show "bare transfer" bare ratio
for i in "${!trees[@]}"; do
    show "${labels[$i]}terminal program" "program$i" ratio
done
for i in "${!trees[@]}"; do
    show "${labels[$i]}zebupgrade.exe under Wine" "exe$i"
done

# --- idle

echo
echo "While the waiting dialog is up, share of one core over 10 s:"
for i in "${!trees[@]}"; do
    name="idle$$-$i"
    program_upgrade "$name" "${trees[$i]}" 127.0.0.3
    tmux_wait "$name" "Waiting For Firmware Download Request"
    sleep 2  # the upgrade command has gone and its dialog closed
    pid=$(tmux -L "$name" list-panes -F '#{pane_pid}')
    printf "  %-28s %s %%\n" "${labels[$i]}terminal program" "$(idle_percent "$pid")"
    tmux_stop "$name"
done
if [ "$wine_ready" = 1 ]; then
    server=$(our_wineserver)
    for i in "${!trees[@]}"; do
        [ -f "${trees[$i]}/build-windows/zebupgrade.exe" ] || continue
        exe_upgrade "${trees[$i]}" 127.0.0.3
        wait_window '^Waiting For Firmware Download Request From ZEB$' 60 >/dev/null
        sleep 2
        exe_ns=$(cpu_ns "$exe")
        server_ns=$(cpu_ns "$server")
        sleep 10
        exe_share=$(awk -v a="$exe_ns" -v b="$(cpu_ns "$exe")" 'BEGIN { printf "%.2f", (b - a) / 1e8 }')
        server_share=$(awk -v a="$server_ns" -v b="$(cpu_ns "$server")" 'BEGIN { printf "%.2f", (b - a) / 1e8 }')
        printf "  %-28s %s %% (.exe %s %%, wineserver %s %%)\n" "${labels[$i]}zebupgrade.exe + wineserver" \
            "$(awk -v a="$exe_share" -v b="$server_share" 'BEGIN { printf "%.2f", a + b }')" \
            "$exe_share" "$server_share"
        exe_stop "$exe"
    done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
