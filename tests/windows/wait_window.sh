# Sourced by the Wine end-to-end test and the benchmark, which define fail().
#   wait_window PATTERN SECONDS [IDS TO SKIP...]
# Prints the id of the first visible window whose title matches PATTERN and is not among the
# ids to skip, polling every 0.1 s; fails when none shows within SECONDS.
wait_window() {
    local pattern=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds)) w
    while [ $SECONDS -lt $deadline ]; do
        for w in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
            if [[ " $* " != *" $w "* ]]; then
                echo "$w"
                return 0
            fi
        done
        sleep 0.1
    done
    fail "no window titled /$pattern/ within ${seconds}s"
}
