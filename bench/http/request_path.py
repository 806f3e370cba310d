#!/usr/bin/env python3
"""What a request costs over HTTP beside the solve, and what an idle server
costs: dense linear programs of n = 50, 200, 1000 and the Misra1a fit from
both certified starts, timed over one keep-alive connection; bursts of 2,000
programs of 28 KB and 61 KB over 8 connections (requests per second, per
byte, and resident memory 2 s after the burst against idle); then CPU time
and context switches of the idle server.

Usage: request_path.py PORT PID [IDLE_SECONDS]
"""
import http.client
import random
import sys
import threading
import time

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
IDLE_SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
HZ = 100  # clock ticks of /proc/PID/stat (sysconf(_SC_CLK_TCK) on Linux)


def dense_program(n, seed=7):
    """A diagonally dominant system whose solution is x_i = i."""
    rng = random.Random(seed)
    lines = []
    for i in range(n):
        coefs = [round(rng.uniform(-10, 10), 14) for _ in range(n)]
        coefs[i] = round(10 * n + rng.uniform(0, 1), 12)
        rhs = sum(c * (j + 1) for j, c in enumerate(coefs))
        terms = " + ".join(f"{c:.14g}*x{j + 1}" for j, c in enumerate(coefs))
        lines.append(f"{terms} = {rhs:.9f}")
    return "\n".join(lines) + "\n"


MISRA1A = """[
x y
77.6 10.07
114.9 14.73
141.1 17.94
190.8 23.93
239.9 29.61
289.0 35.18
332.8 40.02
378.4 44.82
434.8 50.76
477.3 55.05
536.8 61.01
593.1 66.40
689.1 75.47
760.0 81.78
]
m(b1) = {b1}
m(b2) = {b2}
nlinfit y = b1*(1-exp(-b2*x))
"""


def post(connection, body):
    connection.request("POST", "/api/solve", body=body.encode(), headers={"Content-Type": "text/plain"})
    answer = connection.getresponse()
    data = answer.read()
    if answer.status != 200 or not data.startswith(b"{"):
        raise SystemExit(f"unexpected answer {answer.status}: {data[:200]!r}")
    return data


def timed(name, body, repeats):
    connection = http.client.HTTPConnection("127.0.0.1", PORT)
    post(connection, body)  # warm
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        post(connection, body)
        times.append(time.perf_counter() - start)
    times.sort()
    median = times[len(times) // 2]
    print(f"{name:<24} {len(body) / 1024:8.1f} KB   median {median * 1e3:9.3f} ms   best {times[0] * 1e3:9.3f} ms")


def rss_kb():
    with open(f"/proc/{PID}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def burst(name, body, total=2000, connections=8):
    counter = iter(range(total))
    lock = threading.Lock()

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", PORT)
        while True:
            with lock:
                if next(counter, None) is None:
                    return
            post(connection, body)

    threads = [threading.Thread(target=client) for _ in range(connections)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.perf_counter() - start
    busy = rss_kb()
    time.sleep(2)
    after = rss_kb()
    rate = total / seconds
    print(f"burst {name:<6} {total} x {len(body) / 1024:5.1f} KB: {seconds:6.2f} s, {rate:7.0f} req/s, "
          f"{rate * len(body) / 1e6:6.1f} MB/s; resident {busy / 1024:6.1f} MB at the end, "
          f"{after / 1024:6.1f} MB 2 s later")
    return rate * len(body), after


def cpu_and_switches():
    with open(f"/proc/{PID}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    switches = 0
    for task in __import__("os").listdir(f"/proc/{PID}/task"):
        with open(f"/proc/{PID}/task/{task}/status") as status:
            for line in status:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return ticks, switches


def main():
    idle_rss = rss_kb()
    print(f"resident memory idle after start-up: {idle_rss / 1024:.1f} MB")
    for n, repeats in ((50, 200), (200, 30), (1000, 5)):
        timed(f"LEQ n = {n}", dense_program(n), repeats)
    timed("Misra1a start 1", MISRA1A.format(b1=500, b2=1e-4), 300)
    timed("Misra1a start 2", MISRA1A.format(b1=250, b2=5e-4), 300)

    small = dense_program(35)
    large = dense_program(52)
    small_rate, _ = burst("28 KB", small)
    large_rate, after = burst("61 KB", large)
    print(f"61 KB burst per byte / 28 KB burst per byte: {large_rate / small_rate:.2f} (target >= 0.80)")
    print(f"resident 2 s after the bursts / idle: {after / idle_rss:.2f} (target <= 3)")

    time.sleep(1)
    ticks0, switches0 = cpu_and_switches()
    time.sleep(IDLE_SECONDS)
    ticks1, switches1 = cpu_and_switches()
    cpu = (ticks1 - ticks0) / HZ / IDLE_SECONDS * 100
    wakeups = (switches1 - switches0) / IDLE_SECONDS
    print(f"idle over {IDLE_SECONDS:.0f} s: {cpu:.3f} % of a core (target < 0.1), "
          f"{wakeups:.1f} context switches a second (target < 10)")


main()
