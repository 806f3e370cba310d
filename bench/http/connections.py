#!/usr/bin/python3
"""GET /ping latency of the running server while other connections misbehave
or keep it busy, side by side in one run:

  idle            no other load
  drip 8          8 connections sending their request head one byte a second
  drip 200        the same with 200 connections
  idle 1000       1,000 connections open and sending nothing
  burst 100       100 concurrent solves of about one second each
  connect 256     rounds of 256 connections opened at once, each asking for
                  /ping, one round after another

The probe opens a fresh connection for every /ping (connect, send, read the
whole answer, close), one every PROBE_INTERVAL seconds on a fixed schedule, so
a slow answer does not delay the next probe and hide itself. The load runs
in a child
process (this file with --load), so its own work does not delay the probe.
Connections the server ends (408 to the drips, a silent close to the idle
ones after the head limit) are opened again at once, so the count holds for
the whole window. The solve's iteration count is calibrated first so that one
solve alone takes about SOLVE_SECONDS; the burst is probed until every solve
is answered or BURST_CAP has passed, when the rest are dropped.

Target per scenario: p99 at most 5 times the idle p99, and no probe refused
(connection refused or reset before an answer, or 503) or failed (another
status, a broken answer or no answer within PROBE_TIMEOUT).

Standard library only, so it runs on a fresh machine.
"""
import argparse
import asyncio
import errno
import functools
import json
import math
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import time

HOST = "127.0.0.1"
PROBE_INTERVAL = 0.030
PROBE_TIMEOUT = 5.0
# Longer than the server's 10 s head limit, so each window under load holds
# one round of closes and re-opens; the idle baseline gets as many probes.
LOAD_WINDOW = 12.0
BURST_CAP = 20.0
# Rounds of connects come back to back: a shorter window holds many.
CONNECT_WINDOW = 6.0
TARGET_RATIO = 5.0
SOLVE_SECONDS = 1.0
SOLVE_ROWS = 30000


class Refused(Exception):
    pass


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


async def open_socket(loop, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        await loop.sock_connect(sock, (HOST, port))
    except BaseException:
        sock.close()
        raise
    return sock


def ping_request(port):
    return f"GET /ping HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()


def parse_answer(data, eof):
    """The status of the answer in data once it is whole, else None. The body
    is framed by Content-Length, chunked encoding or the end of the
    connection (eof: nothing more will come)."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        if not eof:
            return None
        if not data:
            raise Refused("closed before an answer")
        raise ValueError("connection closed inside the answer head")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/"):
        raise ValueError(f"bad status line {lines[0]!r}")
    status = int(parts[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "content-length" in fields:
        whole = len(body) >= int(fields["content-length"])
    elif "chunked" in fields.get("transfer-encoding", "").lower():
        whole = body.endswith(b"0\r\n\r\n") and (body == b"0\r\n\r\n" or b"\r\n0\r\n\r\n" in body)
    else:
        whole = eof
    if whole:
        return status
    if eof:
        raise ValueError("connection closed inside the body")
    return None


async def read_answer(loop, sock):
    data = b""
    while True:
        chunk = await loop.sock_recv(sock, 65536)
        data += chunk
        status = parse_answer(data, not chunk)
        if status is not None:
            return status


async def exchange(loop, port, request):
    """Connect, send, read the answer: (status, seconds from before connect)."""
    start = time.perf_counter()
    try:
        sock = await open_socket(loop, port)
    except (ConnectionRefusedError, ConnectionResetError) as e:
        raise Refused(str(e)) from e
    try:
        await loop.sock_sendall(sock, request)
        status = await read_answer(loop, sock)
        return status, time.perf_counter() - start
    except ConnectionResetError as e:
        raise Refused(str(e)) from e
    finally:
        sock.close()


def probe_outcome(status, seconds):
    if status == 503:
        return "refused", "503"
    if status != 200:
        return "failed", f"status {status}"
    return "ok", seconds


async def one_probe(loop, port):
    """('ok', seconds) or ('refused' | 'failed', reason)."""
    try:
        status, seconds = await asyncio.wait_for(exchange(loop, port, ping_request(port)), PROBE_TIMEOUT)
    except Refused as e:
        return "refused", str(e)
    except asyncio.TimeoutError:
        return "failed", f"no answer within {PROBE_TIMEOUT:g} s"
    except (OSError, ValueError) as e:
        return "failed", str(e)
    return probe_outcome(status, seconds)


def connect_burst(port, count):
    """Opens count connections at once, each asking for /ping: one outcome
    each, as one_probe gives. A plain selector loop rather than a task per
    connection: with tasks the tool's own turns add more to the latencies of
    the last connections than the server does."""
    request = ping_request(port)
    selector = selectors.DefaultSelector()
    results = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        start = time.perf_counter()
        error = sock.connect_ex((HOST, port))
        if error not in (0, errno.EINPROGRESS):
            results.append(("refused", os.strerror(error)))
            sock.close()
            continue
        selector.register(sock, selectors.EVENT_WRITE, {"start": start, "data": b"", "sent": False})
    deadline = time.perf_counter() + PROBE_TIMEOUT
    while selector.get_map() and time.perf_counter() < deadline:
        for key, _ in selector.select(max(0.0, deadline - time.perf_counter())):
            sock, state = key.fileobj, key.data
            try:
                if not state["sent"]:
                    error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if error:
                        raise ConnectionRefusedError(error, os.strerror(error))
                    if sock.send(request) != len(request):
                        raise ValueError("the request did not go out in one piece")
                    state["sent"] = True
                    selector.modify(sock, selectors.EVENT_READ, state)
                    continue
                chunk = sock.recv(65536)
                state["data"] += chunk
                status = parse_answer(state["data"], not chunk)
                if status is None:
                    continue
                outcome = probe_outcome(status, time.perf_counter() - state["start"])
            except (Refused, ConnectionRefusedError, ConnectionResetError) as e:
                outcome = ("refused", str(e))
            except (OSError, ValueError) as e:
                outcome = ("failed", str(e))
            results.append(outcome)
            selector.unregister(sock)
            sock.close()
    for key in list(selector.get_map().values()):
        results.append(("failed", f"no answer within {PROBE_TIMEOUT:g} s"))
        selector.unregister(key.fileobj)
        key.fileobj.close()
    selector.close()
    return results


async def probe_steadily(port, window, stop_event=None):
    """Probes on a fixed schedule for window seconds or until stop_event."""
    loop = asyncio.get_running_loop()
    tasks = []
    start = time.perf_counter()
    i = 0
    while True:
        due = start + i * PROBE_INTERVAL
        if due - start >= window or (stop_event is not None and stop_event.is_set()):
            break
        delay = due - time.perf_counter()
        if delay > 0:
            if stop_event is None:
                await asyncio.sleep(delay)
            else:
                try:
                    await asyncio.wait_for(stop_event.wait(), delay)
                    break
                except asyncio.TimeoutError:
                    pass
        tasks.append(asyncio.ensure_future(one_probe(loop, port)))
        i += 1
    return await asyncio.gather(*tasks)


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    rank = max(1, math.ceil(p / 100.0 * len(sorted_values)))
    return sorted_values[rank - 1]


def summarise(name, results, note=""):
    latencies = sorted(value for outcome, value in results if outcome == "ok")
    refused = sum(1 for outcome, _ in results if outcome == "refused")
    failed = sum(1 for outcome, _ in results if outcome == "failed")
    reasons = sorted({value for outcome, value in results if outcome != "ok"})
    return {
        "name": name,
        "probes": len(results),
        "p50": percentile(latencies, 50),
        "p99": percentile(latencies, 99),
        "max": latencies[-1] if latencies else float("nan"),
        "refused": refused,
        "failed": failed,
        "reasons": reasons,
        "note": note,
    }


# ---------------------------------------------------------------- the load


@functools.lru_cache(maxsize=None)
def solve_rows():
    # A fixed LCG, so every run fits the same data.
    seed = 20240611
    rows = []
    for i in range(SOLVE_ROWS):
        seed = (seed * 1103515245 + 12345) % 2147483648
        rows.append(f"{i * 0.001:.3f} {seed / 2147483648:.6f}")
    return "\n".join(rows)


def solve_program(iterations):
    return (f"#@NLR_maxiter = {iterations}\n#@NLR_SOLUTION_METHOD_INDEX = 0\n#@NLR_tol = 0\n"
            "[\nx y\n" + solve_rows() + "\n]\n"
            "m(a)=1\nm(b)=1\nm(c)=1\n"
            "nlinfit y = a*sin(b*x) + c*cos(a*x)\n")


def solve_request(port, iterations):
    body = solve_program(iterations).encode()
    head = (f"POST /api/solve HTTP/1.1\r\nHost: {HOST}:{port}\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def emit(event, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


class Held:
    """Counts the load connections open at each moment."""

    def __init__(self):
        self.open = 0
        self.opened = 0
        self.samples = []

    def sample(self):
        self.samples.append(self.open)

    def stats(self):
        return {"opened": self.opened,
                "open_min": min(self.samples) if self.samples else 0,
                "open_mean": round(statistics.fmean(self.samples), 1) if self.samples else 0}


async def held_worker(loop, port, held, lives, offset, behave):
    """Keeps one connection open, opening it again whenever the server ends
    it; behave(sock) runs while it is open and answers how it ended."""
    await asyncio.sleep(offset)
    while True:
        start = time.perf_counter()
        try:
            sock = await open_socket(loop, port)
        except OSError as e:
            lives.append(("connect " + type(e).__name__, 0.0))
            await asyncio.sleep(0.1)
            continue
        held.open += 1
        held.opened += 1
        try:
            lives.append((await behave(sock), time.perf_counter() - start))
        finally:
            held.open -= 1
            sock.close()


def status_of(data, otherwise):
    return data.split(b" ", 2)[1].decode() if data.startswith(b"HTTP/") else otherwise


async def drip_worker(loop, port, held, lives, offset):
    # The head never completes within the server's limit, so the server ends
    # every one of these; they come straight back.
    head = (f"GET /ping HTTP/1.1\r\nHost: {HOST}:{port}\r\nUser-Agent: drip\r\n"
            f"X-Drip: {'d' * 64}\r\n\r\n").encode()

    async def drip(sock):
        reader = asyncio.ensure_future(loop.sock_recv(sock, 4096))
        ending = "closed"
        try:
            for i in range(len(head)):
                try:
                    await loop.sock_sendall(sock, head[i:i + 1])
                except OSError as e:
                    ending = type(e).__name__
                    break
                done, _ = await asyncio.wait({reader}, timeout=1.0)
                if done:
                    break
            try:
                return status_of(await reader, ending)
            except OSError as e:
                return type(e).__name__
        finally:
            reader.cancel()

    await held_worker(loop, port, held, lives, offset, drip)


async def idle_worker(loop, port, held, lives, offset):
    async def sit(sock):
        try:
            return status_of(await loop.sock_recv(sock, 4096), "closed")
        except OSError as e:
            return type(e).__name__

    await held_worker(loop, port, held, lives, offset, sit)


async def solve_worker(loop, port, request, results):
    start = time.perf_counter()
    try:
        status, _ = await exchange(loop, port, request)
        results.append((str(status), time.perf_counter() - start))
    except (Refused, OSError, ValueError) as e:
        results.append((type(e).__name__, time.perf_counter() - start))


def life_stats(lives):
    by_status = {}
    for status, seconds in lives:
        by_status.setdefault(status, []).append(seconds)
    return {status: {"count": len(v), "median_s": round(statistics.median(v), 2)}
            for status, v in sorted(by_status.items())}


async def run_load(args):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()

    async def wait_for_stop():
        await loop.run_in_executor(None, sys.stdin.readline)
        stop.set()

    asyncio.ensure_future(wait_for_stop())
    held = Held()
    lives = []
    tasks = []
    if args.load in ("drip", "idle"):
        worker = drip_worker if args.load == "drip" else idle_worker
        # Spread over the ramp so the server's closes, and the re-opens,
        # are spread too rather than one wave.
        for i in range(args.count):
            tasks.append(asyncio.ensure_future(worker(loop, args.port, held, lives, args.ramp * i / args.count)))
        deadline = time.perf_counter() + args.ramp + 5.0
        while held.open < args.count and time.perf_counter() < deadline:
            await asyncio.sleep(0.05)
        emit("ready", open=held.open)
        while not stop.is_set():
            held.sample()
            try:
                await asyncio.wait_for(stop.wait(), 0.1)
            except asyncio.TimeoutError:
                pass
        for task in tasks:
            task.cancel()
        emit("stats", **held.stats(), ends=life_stats(lives))
    elif args.load == "connects":
        emit("ready")
        rounds = 0
        outcomes = []
        while not stop.is_set():
            # The burst's own selector loop blocks; a thread keeps the stop
            # request heard.
            outcomes += await loop.run_in_executor(None, connect_burst, args.port, args.count)
            rounds += 1
        seconds = sorted(v for status, v in outcomes if status == "ok")
        emit("stats", rounds=rounds, connections=len(outcomes),
             not_ok=sum(1 for status, _ in outcomes if status != "ok"),
             p50_ms=round(1000 * percentile(seconds, 50), 2) if seconds else None,
             p99_ms=round(1000 * percentile(seconds, 99), 2) if seconds else None)
    elif args.load == "burst":
        request = solve_request(args.port, args.iterations)
        results = []
        tasks = [asyncio.ensure_future(solve_worker(loop, args.port, request, results)) for _ in range(args.count)]
        emit("ready")
        all_done = asyncio.ensure_future(asyncio.gather(*tasks))
        await asyncio.wait({all_done, asyncio.ensure_future(stop.wait())}, return_when=asyncio.FIRST_COMPLETED)
        if all_done.done():
            emit("done")
            await stop.wait()
        # Closing the connections tells the server to drop what is left.
        for task in tasks:
            task.cancel()
        seconds = sorted(s for status, s in results if status == "200")
        statuses = {}
        for status, _ in results:
            statuses[status] = statuses.get(status, 0) + 1
        emit("stats", answered=len(results), statuses=statuses,
             first_s=round(seconds[0], 2) if seconds else None,
             median_s=round(statistics.median(seconds), 2) if seconds else None,
             last_s=round(seconds[-1], 2) if seconds else None)
    # The stdin reader thread is still blocked; do not wait for it.
    sys.stdout.flush()
    os._exit(0)


# ---------------------------------------------------------------- the run


class LoadProcess:
    def __init__(self, port, *load_args):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--port", str(port), "--load", *map(str, load_args)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    async def next_event(self):
        line = await asyncio.get_running_loop().run_in_executor(None, self.proc.stdout.readline)
        if not line:
            raise RuntimeError("the load process ended early")
        return json.loads(line)

    def send_stop(self):
        self.proc.stdin.write("stop\n")
        self.proc.stdin.flush()

    async def finish(self):
        self.send_stop()
        while True:
            event = await self.next_event()
            if event["event"] == "stats":
                break
        self.proc.wait(10)
        return event

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def ends_text(ends):
    return ", ".join(f"{status}: {v['count']} after ~{v['median_s']:g} s" for status, v in ends.items()) or "none"


async def scenario_held(port, name, kind, count, ramp):
    load = LoadProcess(port, kind, "--count", count, "--ramp", ramp)
    try:
        ready = await load.next_event()
        results = await probe_steadily(port, LOAD_WINDOW)
        stats = await load.finish()
    finally:
        load.kill()
    note = (f"{ready['open']} open when probing began, {stats['open_min']}-{count} (mean {stats['open_mean']}) "
            f"while probing, {stats['opened']} opened in all; ended by the server: {ends_text(stats['ends'])}")
    return summarise(name, results, note)


async def time_solve(port, iterations):
    loop = asyncio.get_running_loop()
    status, seconds = await exchange(loop, port, solve_request(port, iterations))
    if status != 200:
        raise RuntimeError(f"calibration solve answered {status}")
    return seconds


async def calibrate(port):
    """The iteration count for one solve of about SOLVE_SECONDS alone: a line
    through two short solves, then up to three corrections, each along the
    line through the short solve and the last count tried. Each point is the
    median of three: the same solve takes up to a third more or less from one
    run to the next on a shared machine."""
    async def typical(iterations):
        return statistics.median([await time_solve(port, iterations) for _ in range(3)])

    low, high = 20, 120
    await time_solve(port, low)  # warms the server up
    t_low, t_high = await typical(low), await typical(high)
    per_iteration = max((t_high - t_low) / (high - low), 1e-6)
    fixed = min(max(t_low - low * per_iteration, 0.0), t_low)
    iterations = max(1, round((SOLVE_SECONDS - fixed) / per_iteration))
    for _ in range(3):
        seconds = await typical(iterations)
        if abs(seconds - SOLVE_SECONDS) <= 0.1 * SOLVE_SECONDS or seconds <= t_low or iterations == low:
            break
        iterations = max(1, round(low + (SOLVE_SECONDS - t_low) * (iterations - low) / (seconds - t_low)))
    return iterations, seconds


async def scenario_burst(port, count, iterations):
    load = LoadProcess(port, "burst", "--count", count, "--iterations", iterations)
    try:
        await load.next_event()
        done = asyncio.Event()

        async def watch():
            event = await load.next_event()
            done.set()
            return event

        watcher = asyncio.ensure_future(watch())
        results = await probe_steadily(port, BURST_CAP, done)
        # Past the cap the load process drops the solves still running and
        # reports; otherwise it has reported being done and reports next.
        load.send_stop()
        stats = await watcher
        while stats["event"] != "stats":
            stats = await load.next_event()
        load.proc.wait(10)
    finally:
        load.kill()
    statuses = ", ".join(f"{k}: {v}" for k, v in sorted(stats["statuses"].items()))
    note = (f"{stats['answered']}/{count} solves answered within the window ({statuses}); "
            f"the 200s came after {stats['first_s']} s first, {stats['median_s']} s median, {stats['last_s']} s last")
    return summarise(f"burst of {count} solves", results, note)


async def scenario_connects(port, count):
    load = LoadProcess(port, "connects", "--count", count)
    try:
        await load.next_event()
        results = await probe_steadily(port, CONNECT_WINDOW)
        stats = await load.finish()
    finally:
        load.kill()
    note = (f"{stats['rounds']} rounds, {stats['connections']} connections, "
            f"{stats['not_ok']} not answered 200; their own p50 {stats['p50_ms']} ms, "
            f"p99 {stats['p99_ms']} ms")
    return summarise(f"{count} simultaneous connects", results, note)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def fmt_ms(seconds):
    return f"{seconds * 1000:.2f}" if not math.isnan(seconds) else "-"


def print_table(rows, idle_p99):
    header = f"{'scenario':<26} {'probes':>6} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8} {'refused/failed':>15} " \
             f"{'p99/idle':>9}  result"
    print(header)
    print("-" * len(header))
    for row in rows:
        ratio = row["p99"] / idle_p99 if idle_p99 > 0 else float("nan")
        ok = ratio <= TARGET_RATIO and row["refused"] == 0 and row["failed"] == 0 and row["probes"] > 0
        print(f"{row['name']:<26} {row['probes']:>6} {fmt_ms(row['p50']):>8} {fmt_ms(row['p99']):>8} "
              f"{fmt_ms(row['max']):>8} {str(row['refused']) + '/' + str(row['failed']):>15} "
              f"{ratio:>9.2f}  {'PASS' if ok else 'FAIL'}")
    print(f"Target: p99 <= {TARGET_RATIO:g} x idle p99 ({fmt_ms(TARGET_RATIO * idle_p99)} ms), "
          "no probe refused or failed.")
    for row in rows:
        if row["note"] or row["reasons"]:
            text = row["note"]
            if row["reasons"]:
                text += ("; " if text else "") + "probe errors: " + "; ".join(row["reasons"])
            print(f"  {row['name']}: {text}")


async def run_all(port):
    print(f"Cores: {os.cpu_count()}. Load average before: {load_average()}", flush=True)
    rows = []

    print("idle ...", flush=True)
    rows.append(summarise("idle", await probe_steadily(port, LOAD_WINDOW)))
    for count in (8, 200):
        print(f"drip {count} ...", flush=True)
        rows.append(await scenario_held(port, f"{count} dripping heads", "drip", count, 1.0))
        await asyncio.sleep(0.5)
    print("idle 1000 ...", flush=True)
    rows.append(await scenario_held(port, "1000 idle connections", "idle", 1000, 2.0))
    await asyncio.sleep(0.5)

    print("calibrating the one-second solve ...", flush=True)
    iterations, seconds = await calibrate(port)
    print(f"  K = {iterations} iterations: {seconds:.2f} s alone (median of three)", flush=True)
    print("burst of 100 solves ...", flush=True)
    rows.append(await scenario_burst(port, 100, iterations))
    await asyncio.sleep(0.5)

    print("256 simultaneous connects ...", flush=True)
    rows.append(await scenario_connects(port, 256))

    print()
    print_table(rows, rows[0]["p99"])
    print(f"Load average after: {load_average()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--load", choices=("drip", "idle", "burst", "connects"), help=argparse.SUPPRESS)
    parser.add_argument("--count", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--ramp", type=float, default=1.0, help=argparse.SUPPRESS)
    parser.add_argument("--iterations", type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    raise_nofile()
    if args.load:
        asyncio.run(run_load(args))
    else:
        asyncio.run(run_all(args.port))


if __name__ == "__main__":
    main()
