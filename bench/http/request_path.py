#!/usr/bin/env python3
"""What a request costs over HTTP beside the solve, and what an idle server
costs. Dense linear programs of n = 50, 200, 1000 and the Misra1a fit from
both certified starts are timed over one keep-alive connection, interleaved
round by round with peers that do the same work in process: the peer
program (bench/http/request_path_peer.cpp: its own reader of the same text,
Eigen's PartialPivLU, MINPACK's lmdif and lmder) and scipy's least_squares
in this process. Each row prints the medians, the ratio and its target.
Then bursts of 2,000 programs of 28 KB and 61 KB over 8 connections
(requests per second, per byte, and resident memory 2 s after the burst
against idle), and the idle server's CPU time and context switches.

Usage: request_path.py PORT PID PEER_PROGRAM [IDLE_SECONDS]
"""
import http.client
import os
import subprocess
import tempfile
import random
import sys
import threading
import time

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
PEER = sys.argv[3]
IDLE_SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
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


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


class Peer:
    """The peer program, one command a line (see request_path_peer.cpp)."""

    def __init__(self):
        self.process = subprocess.Popen([PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.folder = tempfile.TemporaryDirectory()
        self.files = {}

    def run(self, kind, body, repeats):
        path = self.files.get(body)
        if path is None:
            path = os.path.join(self.folder.name, f"program{len(self.files)}.txt")
            with open(path, "w") as out:
                out.write(body)
            self.files[body] = path
        self.process.stdin.write(f"{kind} {path} {repeats}\n")
        self.process.stdin.flush()
        times, check = self.process.stdout.readline().split("|")
        return [float(t) * 1e-6 for t in times.split()], check.strip()


def scipy_fit(body):
    """Misra1a by scipy's least_squares with its defaults, read from the
    same text by a reader of its own; None without scipy."""
    try:
        import numpy as np
        from scipy.optimize import least_squares
    except ImportError:
        return None
    lines = body.splitlines()
    close = lines.index("]")
    table = np.array([[float(v) for v in line.split()] for line in lines[2:close]])
    x, y = table[:, 0], table[:, 1]
    start = [float(line.split("=")[1].strip(" {}")) for line in lines[close + 1:close + 3]]
    fit = least_squares(lambda b: y - b[0] * (1 - np.exp(-b[1] * x)), start)
    return fit.x


def compare(name, body, rounds, each, peers, target):
    """ROUNDS rounds of EACH requests to the server, then EACH runs of every
    peer; prints the medians and ours / peer."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT)
    post(connection, body)  # warm
    ours = []
    theirs = {label: [] for label, _ in peers}
    checks = {}
    for _ in range(rounds):
        for _ in range(each):
            start = time.perf_counter()
            post(connection, body)
            ours.append(time.perf_counter() - start)
        for label, run in peers:
            times, checks[label] = run(each)
            theirs[label] += times
    connection.close()
    print(f"{name} ({len(body) / 1024:.1f} KB): over HTTP {median(ours) * 1e3:9.3f} ms")
    for label, _ in peers:
        peer = median(theirs[label])
        ratio = median(ours) / peer
        print(f"    {label:<34} {peer * 1e3:9.3f} ms   HTTP / peer {ratio:7.2f}x  "
              f"{target.get(label, '')}  [{checks[label]}]")


def scipy_peer(body):
    def run(each):
        times = []
        for _ in range(each):
            start = time.perf_counter()
            b = scipy_fit(body)
            times.append(time.perf_counter() - start)
        return times, f"b1 = {b[0]:.10g}, b2 = {b[1]:.10g}"
    return run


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
    peer = Peer()
    for n, rounds, each in ((50, 20, 10), (200, 10, 3), (1000, 3, 1)):
        body = dense_program(n)
        target = {"reader + Eigen PartialPivLU": "(target <= 4)"} if n == 200 else {}
        compare(f"LEQ n = {n}", body, rounds, each,
                [("reader + Eigen PartialPivLU", lambda k, b=body: peer.run("leq", b, k))], target)
    have_scipy = scipy_fit(MISRA1A.format(b1=500, b2=1e-4)) is not None
    for label, b1, b2 in (("start 1", 500, 1e-4), ("start 2", 250, 5e-4)):
        body = MISRA1A.format(b1=b1, b2=b2)
        peers = [("MINPACK lmdif", lambda k, b=body: peer.run("lmdif", b, k)),
                 ("MINPACK lmder", lambda k, b=body: peer.run("lmder", b, k))]
        if have_scipy:
            peers.append(("scipy least_squares", scipy_peer(body)))
        compare(f"Misra1a {label}", body, 20, 15, peers, {"scipy least_squares": "(target <= 1)"})
    peer.process.stdin.close()
    peer.process.wait()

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
