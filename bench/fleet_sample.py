#!/usr/bin/env python3
# Samples a process and all its descendants until it ends: every INTERVAL seconds the sum of
# their proportional set sizes (PSS: shared pages counted once) and of their resident sizes
# (RSS), and the most processes seen at once. Prints "PEAK_PSS_KB PEAK_RSS_KB MOST_PROCESSES".
#   fleet_sample.py PID INTERVAL
import os
import sys
import time


# The processes forked by the main thread of each (the program forks there only). Only the
# files read are looked up in /proc: every name looked up there is an entry the kernel prunes
# when the process is collected, a cost the program's parent would pay a thousand times.
def tree(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass  # ended meanwhile
    return found


# (PSS, RSS) in kilobytes; (0, 0) for a process that has ended or is a zombie.
def kb(path):
    pss = rss = 0
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss = int(line.split()[1])
    except (OSError, ValueError):
        pass
    return pss, rss


def main():
    pid, interval = int(sys.argv[1]), float(sys.argv[2])
    peak_pss = peak_rss = most = 0
    while os.path.exists(f"/proc/{pid}/stat"):
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                break
        pids = tree(pid)
        sizes = [kb(f"/proc/{p}/smaps_rollup") for p in pids]
        peak_pss = max(peak_pss, sum(pss for pss, _ in sizes))
        peak_rss = max(peak_rss, sum(rss for _, rss in sizes))
        most = max(most, len(pids))
        time.sleep(interval)
    print(peak_pss, peak_rss, most)


main()
