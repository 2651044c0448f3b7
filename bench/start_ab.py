"""Runs each command once per round, rotating the order; prints medians (bench/start_ab)."""
import resource
import shlex
import statistics
import subprocess
import sys
import time

WARMUP = 3


def main():
    runs, commands = int(sys.argv[1]), sys.argv[2:]
    wall = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for round_ in range(WARMUP + runs):
        shift = round_ % len(commands)
        for i in list(range(shift, len(commands))) + list(range(shift)):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(shlex.split(commands[i]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            elapsed = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if round_ >= WARMUP:
                wall[i].append(elapsed)
                cpu[i].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    peer = statistics.median(wall[-1])
    for command, times, cpus in zip(commands, wall, cpu):
        median = statistics.median(times)
        print(f"{command.split()[0]}: {median * 1000:.1f} ms (peer {peer * 1000:.1f} ms) ratio {median / peer:.2f},"
              f" CPU {statistics.median(cpus) * 1000:.0f} ms")


main()
