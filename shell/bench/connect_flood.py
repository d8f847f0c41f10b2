#!/usr/bin/env python3
"""Another local user floods the page server with connections; how long our own user then waits.

Starts the program (the first argument: a built tessalune) with the shell's test page in a
temporary home, then runs FLOODERS processes as the user nobody (through setpriv; needs root) that
connect to the page server's port and reset each connection at once, in a loop. Meanwhile it
times, from our own user, fresh connections that fetch the start page, and saves made by the page
itself (fetch "/save-file", the dialog scripted to a file). Prints each figure without and with the
flood. Run it by hand under an X server:

    xvfb-run -a python3 shell/bench/connect_flood.py build/bin/tessalune [FLOODERS] [ROUNDS] [send]
"""

import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_PAGE = os.path.join(HERE, "..", "tests", "gui_webroot")

# Connects without waiting for the handshake and resets at once: as many connections as the
# kernel completes, none of them ever used. With "send", each connection waits for the handshake
# and sends one byte before its reset.
FLOOD = r"""
import socket, struct, sys
port = int(sys.argv[1])
send = sys.argv[2] == "send"
reset = struct.pack("ii", 1, 0)
while True:
    s = socket.socket()
    s.setblocking(send)
    try:
        s.connect(("127.0.0.1", port))
        if send:
            s.send(b"G")
    except OSError:
        pass
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
    s.close()
"""

SAVE = """
const started = performance.now();
const response = await fetch("/save-file", {
  method: "POST",
  headers: { "Content-Type": "application/json",
             "X-Save-Token": window.__DESKTOP_BRIDGE__.pageSecret },
  body: JSON.stringify({ filename: "a.bin", data: "AAEC" }),
});
return [response.status, performance.now() - started];
"""


class Driver:
    """The program's test driver: one script at a time, evaluated in the main window."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.connection = None
        self.pending = b""

    def accept(self, timeout):
        self.listener.settimeout(timeout)
        self.connection, _ = self.listener.accept()
        self.connection.settimeout(120)

    def eval(self, script):
        self.connection.sendall((json.dumps({"eval": script}) + "\n").encode())
        while b"\n" not in self.pending:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise RuntimeError("the program hung up")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer["value"]


def fetch_start_page(port):
    """Milliseconds for a fresh connection that fetches the start page; None after a minute."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(f"GET /index.html HTTP/1.1\r\nHost: localhost:{port}\r\nConnection: close\r\n\r\n".encode())
            while s.recv(65536):
                pass
    except TimeoutError:
        return None
    return (time.monotonic() - started) * 1000


def summary(values):
    ordered = sorted(v for v in values if v is not None)
    lost = len(values) - len(ordered)
    if not ordered:
        return f"all {lost} timed out"
    p90 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]
    text = f"median {statistics.median(ordered):8.1f} ms   p90 {p90:8.1f} ms   max {ordered[-1]:8.1f} ms"
    return text + (f"   {lost} timed out after 60 s" if lost else "")


def measure(driver, port, rounds):
    connects = [fetch_start_page(port) for _ in range(rounds)]
    saves = []
    for _ in range(max(1, rounds // 4)):
        status, ms = driver.eval(SAVE)
        if status != 200:
            raise RuntimeError(f"a save answered {status}")
        saves.append(ms)
    return connects, saves


def main():
    program = os.path.abspath(sys.argv[1])
    flooders = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    pattern = sys.argv[4] if len(sys.argv) > 4 else "reset"
    root = tempfile.mkdtemp(prefix="tessalune-flood-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "TESSALUNE_", "DESKTOP_TEST_"))}
    for sub in ("data", "state", "config", "cache", "runtime"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    resources = os.path.join(root, "share")
    shutil.copytree(TEST_PAGE, os.path.join(resources, "webroot"))
    env.update(
        HOME=root, XDG_DATA_HOME=f"{root}/data", XDG_STATE_HOME=f"{root}/state",
        XDG_CONFIG_HOME=f"{root}/config", XDG_CACHE_HOME=f"{root}/cache",
        XDG_RUNTIME_DIR=f"{root}/runtime", TESSALUNE_RESOURCE_DIR=resources,
        TESSALUNE_TEST_UPDATE_FEED="http://127.0.0.1:9/latest.json",
        TESSALUNE_TEST_REPORT_ENDPOINT="http://127.0.0.1:9/reports",
        DESKTOP_TEST_DRIVER_SOCKET=f"{root}/driver.sock",
        DESKTOP_TEST_SAVE_DIALOG=f"path:{root}/saved.bin")
    driver = Driver(f"{root}/driver.sock")
    log = open(f"{root}/program.log", "w")
    started = time.monotonic()
    app = subprocess.Popen([program], env=env, stdout=log, stderr=log, cwd=root)
    floods = []
    try:
        driver.accept(120)
        ready = 'return location.protocol === "http:" && document.readyState === "complete"'
        while not driver.eval(ready):
            time.sleep(0.2)
        port = int(driver.eval("return location.port"))
        print(f"program ready after {time.monotonic() - started:.1f} s, page server at port {port}")
        quiet = measure(driver, port, rounds)
        for _ in range(flooders):
            floods.append(subprocess.Popen(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 sys.executable, "-c", FLOOD, str(port), pattern],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(3)  # the queue fills, if it does
        flooded = measure(driver, port, rounds)
        for name, figures in (("no flood", quiet), (f"{flooders} flooders as nobody ({pattern})", flooded)):
            print(f"{name}:")
            print(f"  fresh connection + start page ({len(figures[0])}): {summary(figures[0])}")
            print(f"  save from the page ({len(figures[1])}):            {summary(figures[1])}")
    finally:
        for flood in floods:
            flood.kill()
        for flood in floods:
            flood.wait()
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        log.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
