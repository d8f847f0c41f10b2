#!/usr/bin/python3
"""Busy connections against a page server on loopback, as another local user's program could
open them: each sends a request and then keeps its connection busy without ever finishing.

  body      GET / announcing a body of 100 MB, then the body one byte at a time
  pipeline  several requests for one large file back to back, none of the answers read

The flood waits for the first port of the range that takes a connection (it may start before the
server does: it says "waiting for a port" when none does at first), holds `--count` connections to it over 127.0.0.1 and ::1, opens a new one
`--reopen-after` seconds after one was closed, prints "flooding PORT" once the first are open and a summary at the end,
and stops by itself after `--seconds` or on SIGTERM (and opens none past `--most`). Loopback
only.
"""

import argparse
import select
import signal
import socket
import sys
import time

ADDRESSES = ("127.0.0.1", "::1")
TICK = 0.2


STOP = []  # set by SIGTERM: the flood ends and says what it did


def find_port(first, last, until):
    said = False
    while time.monotonic() < until and not STOP:
        for port in range(first, last + 1):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return port
            except OSError:
                pass
        if not said:
            print("waiting for a port", flush=True)
            said = True
        time.sleep(0.05)
    return None


class Flood:
    def __init__(self, args, port):
        self.args = args
        self.port = port
        self.poller = select.poll()
        self.open = {}  # fd -> [socket, connected, trickled bytes]
        self.reopen_at = []  # times at which a closed connection is opened again
        self.opened = 0
        self.closed_by_server = 0
        self.refused = 0
        if args.mode == "body":
            self.request = (
                f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\nContent-Length: 100000000\r\n\r\n"
            ).encode()
        else:
            one = f"GET {args.path} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"
            self.request = (one * args.pipeline).encode()

    def connect(self):
        if self.opened >= self.args.most:
            return
        address = ADDRESSES[self.opened % len(ADDRESSES)]
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        if self.args.mode == "pipeline":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.setblocking(False)
        self.opened += 1
        if sock.connect_ex((address, self.port)) not in (0, 115):  # 115: in progress
            self.refused += 1
            sock.close()
            self.reopen_at.append(time.monotonic() + self.args.reopen_after)
            return
        self.open[sock.fileno()] = [sock, False, 0]
        self.poller.register(sock, select.POLLOUT | select.POLLRDHUP)

    def drop(self, fd, by_server):
        sock = self.open.pop(fd)[0]
        self.poller.unregister(fd)
        sock.close()
        if by_server:
            self.closed_by_server += 1
        self.reopen_at.append(time.monotonic() + self.args.reopen_after)

    def on_event(self, fd, events):
        entry = self.open[fd]
        sock = entry[0]
        if events & (select.POLLERR | select.POLLHUP):
            self.drop(fd, by_server=True)
            return
        if events & select.POLLRDHUP:
            # Answered and half closed: the body goes on all the same, until the server resets.
            self.poller.modify(sock, 0)
            return
        if events & select.POLLOUT and not entry[1]:
            try:
                sock.send(self.request)
            except OSError:
                self.drop(fd, by_server=True)
                return
            entry[1] = True
            self.poller.modify(sock, select.POLLRDHUP)

    def trickle(self):
        if self.args.mode != "body":
            return
        for fd, entry in list(self.open.items()):
            if not entry[1]:
                continue
            try:
                entry[0].send(b"x")
                entry[2] += 1
            except BlockingIOError:
                pass
            except OSError:
                self.drop(fd, by_server=True)

    def run(self, until):
        for _ in range(self.args.count):
            self.connect()
        print(f"flooding {self.port}", flush=True)
        next_trickle = time.monotonic()
        while time.monotonic() < until and not STOP:
            for fd, events in self.poller.poll(int(TICK * 1000)):
                if fd in self.open:
                    self.on_event(fd, events)
            now = time.monotonic()
            due = [t for t in self.reopen_at if t <= now]
            self.reopen_at = [t for t in self.reopen_at if t > now]
            for _ in due:
                self.connect()
            if now >= next_trickle:
                self.trickle()
                next_trickle = now + TICK
        for fd in list(self.open):
            self.open.pop(fd)[0].close()
        print(
            f"opened {self.opened}, closed by the server {self.closed_by_server}, "
            f"refused {self.refused}",
            flush=True,
        )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("body", "pipeline"))
    parser.add_argument("--first-port", type=int, default=8080)
    parser.add_argument("--last-port", type=int, default=8099)
    parser.add_argument("--count", type=int, default=400)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--most", type=int, default=20000)
    parser.add_argument("--path", default="/index.html")
    parser.add_argument("--pipeline", type=int, default=12)
    parser.add_argument("--reopen-after", type=float, default=1.0)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: STOP.append(True))
    start = time.monotonic()
    port = find_port(args.first_port, args.last_port, start + args.seconds)
    if port is None:
        print("no port took a connection", flush=True)
        return 1
    Flood(args, port).run(time.monotonic() + args.seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
