#!/usr/bin/env bash
# The benchmark of the unattended run for many devices, by hand (README, "Many devices"): the
# shipped program upgrades one simulated device alone, then 100 simulated devices with
# --jobs 100, turn about, RUNS times (at least 3), and compares the wall times (medians, and
# their ratio; the goal is at most 1.25). Then the same 100 devices twice back to back, the
# second run (--force) started at once. Every device must end upgraded with the exact image
# (the SHA-256 in its simulator log), each run starting without waiting for the local HTTP
# ports (23456 to 23556) that the run before left in TIME_WAIT; after each run the connections
# in TIME_WAIT are counted, on the program's side and on the devices'. The peak memory of the
# whole run is the largest sum, over samples every 100 ms, of the proportional set size (PSS:
# shared pages counted once) of the program and all its children; the sum of their resident
# sizes (RSS, shared pages counted in every process) is given beside it. Everything runs in a
# private network namespace on loopback, pinned to CPU 0 (taskset -c 0), the simulators
# (127.0.0.2 and up) included.
#
#   bench/fleet_bench.sh [--runs N]      (as root, after cmake --build --preset default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

runs=3
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }
devices=100

if [ "${ZEB_BENCH_STAGE:-}" != namespace ]; then
    [ "$(id -u)" = 0 ] || { echo "run as root (network namespace, ports 69 and 80)" >&2; exit 1; }
    for f in "$here/build/zebupgrade" "$here/build/zebdevice" "$here/build/firmware/target.bin"; do
        [ -e "$f" ] || { echo "$f missing: cmake --build --preset default" >&2; exit 1; }
    done
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    exec env ZEB_BENCH_STAGE=namespace unshare --net -- taskset -c 0 "$0" --runs "$runs"
fi
ip link set lo up

work=$(mktemp -d /tmp/zebfleetbench.XXXXXX)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
sha=$(sha256sum "$here/build/firmware/target.bin" | cut -d' ' -f1)

address() { echo "127.0.0.$(($1 + 2))"; }  # device 0 is 127.0.0.2

# Starts simulated devices 0..N-1 afresh (each run finds them at the old version).
start_devices() {
    local n=$1 i
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    rm -f "$work"/device-*.log
    for ((i = 0; i < n; i++)); do
        "$here/build/zebdevice" --address "$(address "$i")" --log "$work/device-$i.log" &
        pids+=($!)
    done
    for ((i = 0; i < n; i++)); do
        for _ in $(seq 200); do
            grep -q listening "$work/device-$i.log" 2>/dev/null && break
            sleep 0.05
        done
        grep -q listening "$work/device-$i.log" || fail "simulator $i did not start"
    done
}

# Connections in TIME_WAIT: from the program's local HTTP ports, and from the devices' port 80.
time_waits() {
    echo "$(ss -Htan state time-wait '( sport >= :23456 and sport <= :23556 )' | wc -l)" \
        "$(ss -Htan state time-wait '( sport = :80 )' | wc -l)"
}

# The program and its descendants, as PIDs.
tree() {
    local p=$1 c
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}

# The kilobytes on the line NAME: of FILE; 0 when the process has gone (or is a zombie).
kb() { awk -v name="$1:" '$1 == name {print $2; found = 1} END {if (!found) print 0}' "$2" 2>/dev/null || echo 0; }

# Runs the program over N devices (more options after N), the Kth fetch of each device;
# prints "SECONDS PEAK_PSS_KB PEAK_RSS_KB TIME_WAIT_PROGRAM TIME_WAIT_DEVICES".
measure() {
    local n=$1 k=$2 list="$work/devices.txt" i start end pid peak_pss=0 peak_rss=0 pss rss p status
    shift 2
    : >"$list"
    for ((i = 0; i < n; i++)); do address "$i" >>"$list"; done
    start=$(date +%s.%N)
    "$here/build/zebupgrade" --yes --jobs "$n" --devices "$list" "$@" >"$work/report.txt" \
        2>"$work/progress.txt" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        pss=0
        rss=0
        for p in $(tree "$pid"); do
            pss=$((pss + $(kb Pss /proc/"$p"/smaps_rollup)))
            rss=$((rss + $(kb VmRSS /proc/"$p"/status)))
        done
        [ "$pss" -gt "$peak_pss" ] && peak_pss=$pss
        [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
        sleep 0.1
    done
    status=0
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    [ "$status" = 0 ] ||
        fail "exit status $status: $(grep -v ' upgraded ' "$work/report.txt"; tail -n 1 "$work/progress.txt")"
    [ "$(grep -c ' upgraded ' "$work/report.txt")" = "$n" ] || fail "not all upgraded: $(cat "$work/report.txt")"
    for ((i = 0; i < n; i++)); do
        [ "$(grep -c "fetch complete .*sha256=$sha " "$work/device-$i.log")" = "$k" ] ||
            fail "device $i: not the exact image"
    done
    echo "$(echo "$end - $start" | bc) $peak_pss $peak_rss $(time_waits)"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

one_times=""
many_times=""
one_mem=""
many_pss=""
many_rss=""
for ((run = 1; run <= runs; run++)); do
    start_devices 1
    measure 1 1 >"$work/measure.txt"
    read -r t1 pss1 _ <"$work/measure.txt"
    one_times+="$t1 "
    one_mem+="$pss1 "
    start_devices "$devices"
    measure "$devices" 1 >"$work/measure.txt"
    read -r t pss rss tw_program tw_devices <"$work/measure.txt"
    many_times+="$t "
    many_pss+="$pss "
    many_rss+="$rss "
    printf 'run %d: one device %.2f s; %d devices %.2f s, peak PSS %d MiB, RSS sum %d MiB;' \
        "$run" "$t1" "$devices" "$t" $((pss / 1024)) $((rss / 1024))
    printf ' then in TIME_WAIT: %d from local ports 23456-23556, %d from the devices\n' \
        "$tw_program" "$tw_devices"
done
# The same devices twice back to back: the second run starts the moment the first has ended.
start_devices "$devices"
for k in 1 2; do
    [ "$k" = 1 ] && force=() || force=(--force)
    measure "$devices" "$k" "${force[@]}" >"$work/measure.txt"
    read -r t _ _ tw_program tw_devices <"$work/measure.txt"
    printf 'back to back, run %d: %d of %d upgraded, exact images, %.2f s; then in TIME_WAIT:' \
        "$k" "$devices" "$devices" "$t"
    printf ' %d from local ports 23456-23556, %d from the devices\n' "$tw_program" "$tw_devices"
done
one=$(echo "$one_times" | median)
many=$(echo "$many_times" | median)
echo "medians of $runs runs: one device $(printf %.2f "$one") s (peak PSS $(($(echo "$one_mem" | median) / 1024)) MiB);" \
    "$devices devices --jobs $devices $(printf %.2f "$many") s; ratio $(echo "scale=3; $many / $one" | bc);" \
    "peak memory of the $devices-device run: PSS $(($(echo "$many_pss" | median) / 1024)) MiB (RSS sum $(($(echo "$many_rss" | median) / 1024)) MiB);" \
    "every image exact"
