#!/usr/bin/python3
"""Two loads on the running server, each bounded in time, loopback only.

  bodies   CLIENTS clients at once each post a program of MIB MiB (one
           equation and a comment), whose answer repeats it, and read the
           answer whole. Prints the statuses, the answers 200 whose solution
           is wrong, and the 503 refusals by kind (request body or answer).
  stop     SLOTS + QUEUED long fits at once (each minutes of work), then
           SIGTERM to the server once SLOTS of them have started (their
           "-->" lines in the daily log): the seconds from the signal to each
           answer, those in line and those running apart.

Standard library only.
"""
import argparse
import glob
import os
import signal
import socket
import threading
import time


def post(port, body, timeout):
    head = ("POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/plain\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (port, len(body))).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head)
        s.sendall(body)
        chunks = []
        while True:
            data = s.recv(1 << 20)
            if not data:
                break
            chunks.append(data)
    answer = b"".join(chunks)
    status = int(answer[9:12]) if answer.startswith(b"HTTP/1.1 ") else 0
    return status, answer[answer.find(b"\r\n\r\n") + 4:]


def bodies(args):
    body = b"x = 1\n# " + b"a" * (args.mib * (1 << 20) - 9) + b"\n"
    results = [None] * args.clients

    def client(i):
        try:
            results[i] = post(args.port, body, 600)
        except OSError as error:
            results[i] = (-1, str(error).encode())

    threads = [threading.Thread(target=client, args=(i,)) for i in range(args.clients)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts = {}
    wrong = body_refusals = answer_refusals = 0
    for status, answer in results:
        counts[status] = counts.get(status, 0) + 1
        if status == 200 and b'"calculated_vals":{"x":1}' not in answer:
            wrong += 1
        if status == 503 and b"The request body would need" in answer:
            body_refusals += 1
        if status == 503 and b"The answer would need" in answer:
            answer_refusals += 1
    print("bodies: %d clients x %d MiB in %.1f s; statuses %s; %d wrong answers; 503 for the "
          "body %d, for the answer %d" % (args.clients, args.mib, time.monotonic() - start,
                                          dict(sorted(counts.items())), wrong, body_refusals,
                                          answer_refusals))
    return 1 if wrong or sum(v for k, v in counts.items() if k not in (200, 503)) else 0


def endless_fit(rows, iterations):
    lines = ["#@NLR_maxiter = %d" % iterations, "#@NLR_SOLUTION_METHOD_INDEX = 0", "#@NLR_tol = 0",
             "[", "x y"]
    state = 12345
    for i in range(rows):
        state = (state * 1103515245 + 12345) % (1 << 32)
        lines.append("%f %f" % (i * 0.001, ((state >> 8) % 1000) / 1000.0))
    lines += ["]", "m(a)=1", "m(b)=1", "m(c)=1", "nlinfit y = a*sin(b*x) + c*cos(a*x)", ""]
    return "\n".join(lines).encode()


def taken(logs):
    count = 0
    for path in glob.glob(os.path.join(logs, "varkolin-*.log")):
        with open(path, encoding="utf-8-sig", errors="replace") as f:
            count += sum(1 for line in f if "--> POST /api/solve from " in line)
    return count


def stop(args):
    body = endless_fit(2000, 1000000)
    answers = []
    lock = threading.Lock()

    def client():
        status, _ = post(args.port, body, 120)
        with lock:
            answers.append((time.monotonic(), status))

    threads = [threading.Thread(target=client) for _ in range(args.slots + args.queued)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 120
    while taken(args.logs) < args.slots and time.monotonic() < deadline:
        time.sleep(0.05)
    signalled = time.monotonic()
    os.kill(args.pid, signal.SIGTERM)
    for t in threads:
        t.join()
    after = sorted(round(at - signalled, 2) for at, _ in answers)
    statuses = sorted({status for _, status in answers})
    # The first answers are those of the solves in line (nothing of them ran).
    queued = after[:args.queued]
    running = after[args.queued:]
    print("stop: %d running and %d in line; statuses %s; seconds from SIGTERM to the answers in "
          "line %.2f-%.2f, to those running %.2f-%.2f" %
          (args.slots, args.queued, statuses, queued[0], queued[-1], running[0], running[-1]))
    return 0 if statuses == [503] else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["bodies", "stop"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--mib", type=int, default=25)
    parser.add_argument("--pid", type=int)
    parser.add_argument("--logs")
    parser.add_argument("--slots", type=int, default=max(1, (os.cpu_count() or 3) - 2))
    parser.add_argument("--queued", type=int, default=8)
    args = parser.parse_args()
    raise SystemExit(bodies(args) if args.what == "bodies" else stop(args))


if __name__ == "__main__":
    main()
