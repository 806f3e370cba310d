#!/usr/bin/python3
"""Held request bodies and unread answers against the memory budget, on the
running server: bounded in count and time, loopback only.

  1. BODIES connections each send the head of a body of BODY_BYTES and all of
     it but its last byte, and keep the connection open: the server holds the
     body until it is late.
  2. ANSWERS clients post a program of ANSWER_MIB MiB (one equation and a
     comment) whose answer repeats it, read the answer's status line and
     nothing more: the server holds the answer until its client is dropped.
  3. SMALL small programs, one after another beside each load, each checked
     against its known solution and timed.

With --answers-first the answers come before the bodies.

Prints, after each step, the server's resident memory (VmRSS) and its peak
(VmHWM), how many bodies and answers were taken or refused, and the small
solves' answers and their slowest time. Standard library only.
"""
import argparse
import select
import socket
import threading
import time

SMALL = (
    (b"a + 2*c = 50\nb = -2 + c\na + 23*c = 12 + b\n", b'"calculated_vals":{"a":54,"b":-4,"c":-2}'),
    (b"x + y = 3\nx - y = 1\n", b'"calculated_vals":{"x":2,"y":1}'),
    (b"y = 2\nx = 3*y + 1\n", b'"calculated_vals":{"x":7,"y":2}'),
)


SENDERS = 16


def head(port, length):
    return ("POST /api/solve HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/plain\r\n"
            "Content-Length: %d\r\n\r\n" % (port, length)).encode()


def memory(pid):
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                figures[key] = int(value.split()[0]) / 1024.0
    return "resident %.0f MB, peak %.0f MB" % (figures["VmRSS"] * 1.048576,
                                               figures["VmHWM"] * 1.048576)


def settle(pid):
    """Waits (at most 20 s) until the server has read what was sent: its
    resident memory stops growing."""
    last = -1
    for _ in range(40):
        rss = resident_kb(pid)
        if last > 0 and rss - last < last // 200:
            return
        last = rss
        time.sleep(0.5)


def readable(sock, wait=0.0):
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return bool(poller.poll(int(wait * 1000)))


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def answered(sock):
    """What the server has answered so far on a held connection, unread."""
    if not readable(sock):
        return b""
    try:
        return sock.recv(16, socket.MSG_PEEK)
    except BlockingIOError:
        return b""
    except OSError:
        return b"reset"


def hold_bodies(args):
    body = b"# " + b"a" * (args.body_bytes - 3)  # the last byte is never sent
    held = [None] * args.bodies

    base = resident_kb(args.pid)
    sent = [0]
    lock = threading.Lock()

    # A body the server reads more slowly than the minimum rate is late: the
    # bodies are sent no faster than the server's memory shows them read
    # (64 MiB ahead at most, waiting 2 s at most for each, as a refused body
    # is read away without a trace there).
    def paced():
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            with lock:
                ahead = sent[0] - (resident_kb(args.pid) - base) * 1024
            if ahead < 64 << 20:
                return
            time.sleep(0.01)

    def hold(i):
        sock = socket.create_connection(("127.0.0.1", args.port), timeout=60)
        held[i] = sock
        try:
            sock.sendall(head(args.port, args.body_bytes))
            # A refused body is answered at once and read away by the server;
            # what it has not read by then is not sent.
            if not readable(sock, 0.05):
                paced()
                with lock:
                    sent[0] += len(body)
                sock.sendall(body)
        except OSError:
            pass

    # Several senders, so that the first bodies are not late before the last
    # are sent.
    def sender(first):
        for i in range(first, args.bodies, SENDERS):
            hold(i)

    threads = [threading.Thread(target=sender, args=(k,)) for k in range(SENDERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return held


def held_now(held):
    """How many held bodies are still unanswered, and how many were refused
    503 (those refused 408 as late are neither)."""
    waiting = refused = 0
    for sock in held:
        answer = answered(sock)
        waiting += not answer
        refused += answer.startswith(b"HTTP/1.1 503")
    return waiting, refused


def unread_answers(args):
    program = b"x = 1\n# " + b"a" * (args.answer_mib * (1 << 20) - 9) + b"\n"
    sockets = [None] * args.answers
    statuses = [0] * args.answers

    def client(i):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(120)
        sockets[i] = sock
        try:
            sock.connect(("127.0.0.1", args.port))
            sock.sendall(head(args.port, len(program)))
            sock.sendall(program)
        except OSError:
            pass
        try:
            line = sock.recv(12)
            statuses[i] = int(line[9:12]) if line.startswith(b"HTTP/1.1 ") else -1
        except OSError:
            statuses[i] = -1

    threads = [threading.Thread(target=client, args=(i,)) for i in range(args.answers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sockets, statuses


def small_solves(args):
    wrong = 0
    slowest = 0.0
    for i in range(args.small):
        program, expected = SMALL[i % len(SMALL)]
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", args.port), timeout=120) as sock:
            sock.sendall(head(args.port, len(program)).replace(
                b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n") + program)
            chunks = []
            while True:
                data = sock.recv(1 << 16)
                if not data:
                    break
                chunks.append(data)
        slowest = max(slowest, time.monotonic() - start)
        answer = b"".join(chunks)
        if not answer.startswith(b"HTTP/1.1 200") or expected not in answer:
            wrong += 1
            if wrong == 1:
                print("  first wrong small answer: %r" % answer[:300])
    return wrong, slowest


def bodies_step(args, report):
    start = time.monotonic()
    held = hold_bodies(args)
    settle(args.pid)
    waiting, refused = held_now(held)
    print("%d bodies of %d bytes sent in %.1f s: %d held now, %d refused 503; %s" %
          (args.bodies, args.body_bytes, time.monotonic() - start, waiting, refused,
           memory(args.pid)))
    report.append(small_step(args))
    return held


def answers_step(args, report):
    start = time.monotonic()
    sockets, statuses = unread_answers(args)
    settle(args.pid)
    counts = {}
    for status in statuses:
        counts[status] = counts.get(status, 0) + 1
    # An answer whose client was dropped for reading nothing is reset.
    unread = sum(1 for sock, status in zip(sockets, statuses)
                 if status == 200 and answered(sock) not in (b"", b"reset"))
    print("%d posts of %d MiB with their answers unread, in %.1f s: statuses %s, %d answers still "
          "held; %s" % (args.answers, args.answer_mib, time.monotonic() - start,
                        dict(sorted(counts.items())), unread, memory(args.pid)))
    report.append(small_step(args))
    return sockets


def small_step(args):
    wrong, slowest = small_solves(args)
    print("  %d small solves beside: %d wrong or refused, slowest %.2f s; %s" %
          (args.small, wrong, slowest, memory(args.pid)))
    return wrong


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--bodies", type=int, default=3000)
    parser.add_argument("--body-bytes", type=int, default=(1 << 20) - 1)
    parser.add_argument("--answers", type=int, default=85)
    parser.add_argument("--answer-mib", type=int, default=25)
    parser.add_argument("--small", type=int, default=30)
    parser.add_argument("--answers-first", action="store_true")
    args = parser.parse_args()

    print("start: %s" % memory(args.pid))
    wrong = []
    if args.answers_first:
        sockets = answers_step(args, wrong)
        held = bodies_step(args, wrong)
    else:
        held = bodies_step(args, wrong)
        sockets = answers_step(args, wrong)
    print("  bodies still held at the end: %d" % held_now(held)[0])
    for sock in held + sockets:
        if sock is not None:
            sock.close()
    raise SystemExit(1 if any(wrong) else 0)


if __name__ == "__main__":
    main()
