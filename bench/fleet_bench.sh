#!/usr/bin/env bash
# The benchmark of the unattended run for many devices, by hand (README, "Many devices"): the
# shipped program upgrades one simulated device alone, then N simulated devices with --jobs N,
# turn about, RUNS times (at least 3), and compares the wall times (medians, and their ratio),
# for N = 100 (the goal: at most 1.25) and N = 1000 (the goal: at most 2). After the 100
# devices, the same 100 twice back to back, the second run (--force) started at once; then the
# CPU that 100 device processes use while they wait for a fetch that never comes, and the first
# Ctrl-C ending them. Every device must end upgraded with the exact image (the SHA-256 in its
# simulator log), each run starting without waiting for the local HTTP ports (23456 to 23556)
# that the run before left in TIME_WAIT; after each run the connections in TIME_WAIT are
# counted, on the program's side and on the devices'. The peak memory of the whole run is the
# largest sum, over samples (bench/fleet_sample.py, every 100 ms; every 500 ms for 1000
# devices, whose sampling would otherwise take a good share of a CPU), of the proportional set
# size (PSS: shared pages counted once) of the program and all its children; the sum of their
# resident sizes (RSS, shared pages counted in every process) is given beside it. Everything
# runs in a private network namespace on loopback, the simulators (127.0.0.2 and up) included:
# the 100-device figures pinned to CPU 0 (taskset -c 0), as they always were; the 1000-device
# figures on both CPUs (taskset -c 0,1), one device alone included, since a thousand transfers
# are bound by the CPU of the whole machine.
#
#   bench/fleet_bench.sh [--runs N] [--devices "100 1000"]
#                        (as root, after cmake --build --preset default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

runs=3
sizes="100 1000"
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --devices) sizes=$2; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--devices \"100 1000\"]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 3 ] || { echo "at least 3 runs" >&2; exit 2; }
for n in $sizes; do
    [ "$n" = 100 ] || [ "$n" = 1000 ] || { echo "--devices: 100, 1000 or both" >&2; exit 2; }
done

if [ "${ZEB_BENCH_STAGE:-}" != namespace ]; then
    [ "$(id -u)" = 0 ] || { echo "run as root (network namespace, ports 69 and 80)" >&2; exit 1; }
    for f in "$here/build/zebupgrade" "$here/build/zebdevice" "$here/build/firmware/target.bin"; do
        [ -e "$f" ] || { echo "$f missing: cmake --build --preset default" >&2; exit 1; }
    done
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    exec env ZEB_BENCH_STAGE=namespace unshare --net -- "$0" --runs "$runs" --devices "$sizes"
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

# Device 0 is 127.0.0.2; 250 addresses to each 127.0.X.0/24.
address() { echo "127.0.$(($1 / 250)).$(($1 % 250 + 2))"; }

# The CPUs of a run of N devices: CPU 0 up to 100 devices, both for more.
pin=(taskset -c 0)
pin_for() { if [ "$1" -le 100 ]; then pin=(taskset -c 0); else pin=(taskset -c 0,1); fi; }

# Starts simulated devices 0..N-1 afresh (each run finds them at the old version).
start_devices() {
    local n=$1 i
    shift
    local device_flags=("$@")
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    rm -f "$work"/device-*.log
    for ((i = 0; i < n; i++)); do
        "${pin[@]}" "$here/build/zebdevice" --address "$(address "$i")" --log "$work/device-$i.log" \
            "${device_flags[@]}" &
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

# Runs the program over N devices (more options after N), the Kth fetch of each device;
# prints "SECONDS PEAK_PSS_KB PEAK_RSS_KB TIME_WAIT_PROGRAM TIME_WAIT_DEVICES".
measure() {
    local n=$1 k=$2 list="$work/devices.txt" i start end pid sampler status interval=0.1
    shift 2
    [ "$n" -le 100 ] || interval=0.5
    : >"$list"
    for ((i = 0; i < n; i++)); do address "$i" >>"$list"; done
    start=$(date +%s.%N)
    "${pin[@]}" "$here/build/zebupgrade" --yes --jobs "$n" --devices "$list" "$@" \
        >"$work/report.txt" 2>"$work/progress.txt" &
    pid=$!
    "${pin[@]}" "$here/bench/fleet_sample.py" "$pid" "$interval" >"$work/sample.txt" &
    sampler=$!
    status=0
    wait "$pid" || status=$?
    end=$(date +%s.%N)
    wait "$sampler"
    [ "$status" = 0 ] ||
        fail "exit status $status: $(grep -v ' upgraded ' "$work/report.txt" | head; tail -n 1 "$work/progress.txt")"
    [ "$(grep -c ' upgraded ' "$work/report.txt")" = "$n" ] || fail "not all upgraded: $(grep -v ' upgraded ' "$work/report.txt" | head)"
    for ((i = 0; i < n; i++)); do
        [ "$(grep -c "fetch complete .*sha256=$sha " "$work/device-$i.log")" = "$k" ] ||
            fail "device $i: not the exact image"
    done
    read -r peak_pss peak_rss _ <"$work/sample.txt"
    echo "$(echo "$end - $start" | bc) $peak_pss $peak_rss $(time_waits)"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One device alone against N devices with --jobs N, turn about.
compare() {
    local devices=$1 run t1 pss1 t pss rss tw_program tw_devices
    local one_times="" many_times="" one_mem="" many_pss="" many_rss=""
    pin_for "$devices"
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
        printf 'run %d (%s): one device %.2f s; %d devices %.2f s, peak PSS %d MiB, RSS sum %d MiB;' \
            "$run" "${pin[*]}" "$t1" "$devices" "$t" $((pss / 1024)) $((rss / 1024))
        printf ' then in TIME_WAIT: %d from local ports 23456-23556, %d from the devices; load %s\n' \
            "$tw_program" "$tw_devices" "$(cut -d' ' -f1 /proc/loadavg)"
    done
    local one many
    one=$(echo "$one_times" | median)
    many=$(echo "$many_times" | median)
    echo "medians of $runs runs (${pin[*]}): one device $(printf %.2f "$one") s (peak PSS $(($(echo "$one_mem" | median) / 1024)) MiB);" \
        "$devices devices --jobs $devices $(printf %.2f "$many") s; ratio $(echo "scale=3; $many / $one" | bc);" \
        "peak memory of the $devices-device run: PSS $(($(echo "$many_pss" | median) / 1024)) MiB (RSS sum $(($(echo "$many_rss" | median) / 1024)) MiB);" \
        "every image exact"
}

# The same devices twice back to back: the second run starts the moment the first has ended.
back_to_back() {
    local devices=$1 k t tw_program tw_devices force
    pin_for "$devices"
    start_devices "$devices"
    for k in 1 2; do
        [ "$k" = 1 ] && force=() || force=(--force)
        measure "$devices" "$k" "${force[@]}" >"$work/measure.txt"
        read -r t _ _ tw_program tw_devices <"$work/measure.txt"
        printf 'back to back, run %d: %d of %d upgraded, exact images, %.2f s; then in TIME_WAIT:' \
            "$k" "$devices" "$devices" "$t"
        printf ' %d from local ports 23456-23556, %d from the devices\n' "$tw_program" "$tw_devices"
    done
}

# The CPU time (nanoseconds, from the scheduler) used so far by the program's device processes,
# all their threads.
children_ns() {
    local c total=0
    for c in $(cat /proc/"$1"/task/"$1"/children 2>/dev/null); do
        total=$((total + $(cat /proc/"$c"/task/*/schedstat 2>/dev/null | awk '{t += $1} END {print t + 0}')))
    done
    echo "$total"
}

# Devices told to fetch that never ask for the image: the CPU their processes use over 10 s of
# the wait, then the first Ctrl-C, which ends each of them cancelled.
waiting() {
    local devices=$1 list="$work/devices.txt" i pid before after status
    pin_for "$devices"
    start_devices "$devices" --no-fetch
    : >"$list"
    for ((i = 0; i < devices; i++)); do address "$i" >>"$list"; done
    "${pin[@]}" "$here/build/zebupgrade" --yes --jobs "$devices" --devices "$list" \
        >"$work/report.txt" 2>"$work/progress.txt" &
    pid=$!
    for _ in $(seq 600); do
        [ "$(grep -c 'waiting for the fetch' "$work/progress.txt")" -ge "$devices" ] && break
        sleep 0.1
    done
    [ "$(grep -c 'waiting for the fetch' "$work/progress.txt")" -ge "$devices" ] ||
        fail "not every device came to wait for the fetch"
    before=$(children_ns "$pid")
    sleep 10
    after=$(children_ns "$pid")
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$(grep -c ' cancelled ' "$work/report.txt")" = "$devices" ] ||
        fail "the first Ctrl-C did not cancel every waiting device: $(grep -v ' cancelled ' "$work/report.txt" | head)"
    printf '%d devices waiting for the fetch: %d ms of CPU in 10 s for all their processes,' \
        "$devices" $(((after - before) / 1000000))
    printf ' %s %% of a CPU each; the first Ctrl-C: %d cancelled (exit status %d)\n' \
        "$(echo "scale=5; 100 * ($after - $before) / 10000000000 / $devices" | bc)" "$devices" "$status"
}

for n in $sizes; do
    compare "$n"
    if [ "$n" = 100 ]; then
        back_to_back 100
        waiting 100
    fi
done
