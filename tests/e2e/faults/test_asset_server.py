#!/usr/bin/python3
"""The running application's asset server under hostile loopback clients: 1,000
connections held open at once, each with a request: those within the server's cap of 512
answered in full, those past it closed at once with nothing; clients that
go away in the middle of a large answer (close, reset, never read), cut requests, an
oversized header, idle half-requests; wrk at 1,000 connections. Afterwards the server
serves "/" and "/index.html" exactly as before, holds no descriptors for the clients
that left, and the page still talks with the host."""

import os
import re
import resource
import selectors
import shutil
import socket
import struct
import subprocess
import time
import unittest

import faultlib
from faultlib import e2e

CONNECTIONS = 1000
CAP = 512  # the server's cap on concurrent connections
B = faultlib.OWN_IDS


def limits_of(pid):
    """(soft, hard) open-file limits of a process, as text."""
    with open(f"/proc/{pid}/limits") as f:
        m = re.search(r"Max open files\s+(\S+)\s+(\S+)", f.read())
    return m.groups()


def raise_fd_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < want:  # root may raise the hard limit too
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, want))
            hard = want
        except (ValueError, OSError):
            pass
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def request(path, extra=""):
    return f"GET {path} HTTP/1.1\r\nHost: localhost\r\n{extra}\r\n".encode()


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else None
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    return status, (int(m.group(1)) if m else None), body


def fetch_all(port, paths, connect_timeout=10, timeout=60):
    """Opens one connection per path, all at once, sends every request, then reads every
    answer to its end (Connection: close). Returns the raw answers, None for a failed one."""
    socks = []
    for _ in paths:
        s = socket.create_connection(("127.0.0.1", port), timeout=connect_timeout)
        socks.append(s)
    for s, p in zip(socks, paths):
        s.sendall(request(p, "Connection: close\r\n"))
        s.setblocking(False)
    sel = selectors.DefaultSelector()
    got = [b""] * len(socks)
    done = [None] * len(socks)
    for i, s in enumerate(socks):
        sel.register(s, selectors.EVENT_READ, i)
    deadline = time.monotonic() + timeout
    left = len(socks)
    while left and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            i = key.data
            try:
                chunk = key.fileobj.recv(1 << 16)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = None
            if chunk:
                got[i] += chunk
                continue
            done[i] = got[i] if chunk == b"" else None
            sel.unregister(key.fileobj)
            key.fileobj.close()
            left -= 1
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return done


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rst(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class AssetServerTest(unittest.TestCase):
    def test_hostile_clients_leave_the_server_serving(self):
        limit = raise_fd_limit(4 * CONNECTIONS)
        self.assertGreater(limit, CONNECTIONS + 100, "cannot open enough descriptors for the client")
        with e2e.VeLuna(automation=True, start_timeout=60) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            port = app.port()
            pid = app.app_pid()
            # The application raised its soft descriptor limit to the hard one.
            soft, hard = limits_of(pid)
            self.assertEqual(soft, hard)

            # What the server answers to a single, well-behaved client.
            index = fetch_all(port, ["/index.html"])[0]
            status, length, index_body = split_response(index)
            self.assertEqual(status, 200)
            self.assertEqual(length, len(index_body))
            self.assertIn(b'<div id="q-app">', index_body)
            assets = sorted(set(re.findall(rb'(?:src|href)="(/assets/[^"]+)"', index_body)))
            self.assertTrue(assets, "no assets named in index.html")
            answers = fetch_all(port, [a.decode() for a in assets])
            sizes = {a.decode(): split_response(r)[1] for a, r in zip(assets, answers)}
            big, big_size = max(sizes.items(), key=lambda kv: kv[1])
            big_body = split_response(answers[[a.decode() for a in assets].index(big)])[2]
            self.assertEqual(len(big_body), big_size)
            time.sleep(0.5)
            fds_before = fd_count(pid)

            # 1,000 at once: "/" and "/index.html" alternately. Within the cap (less the web
            # view's own connections) every answer is whole; past it a connection is closed
            # at once with nothing (an end of stream or a reset), never a part of an answer.
            paths = ["/" if i % 2 else "/index.html" for i in range(CONNECTIONS)]
            t0 = time.monotonic()
            answers = fetch_all(port, paths)
            took = time.monotonic() - t0
            whole = [i for i, r in enumerate(answers) if r and split_response(r)[0] == 200
                     and split_response(r)[2] == index_body]
            closed = [i for i, r in enumerate(answers) if not r]
            bad = sorted(set(range(CONNECTIONS)) - set(whole) - set(closed))
            self.assertEqual(bad[:10], [], f"{len(bad)} of {CONNECTIONS} answers cut or wrong")
            self.assertGreaterEqual(len(whole), CAP - 50, f"only {len(whole)} answered")
            self.assertLessEqual(len(whole), CAP + 50, f"{len(whole)} answered past the cap")

            # Clients that leave in the middle. A small receive buffer keeps most of the
            # large answer waiting in the server when the client goes.
            leavers = 0
            for i in range(300):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                kind = i % 6
                if kind == 0:    # a few bytes, then close
                    s.sendall(request(big))
                    s.recv(100)
                    s.close()
                elif kind == 1:  # a few bytes, then reset
                    s.sendall(request(big))
                    s.recv(100)
                    rst(s)
                elif kind == 2:  # never reads, resets
                    s.sendall(request(big) * 20)  # pipelined
                    rst(s)
                elif kind == 3:  # half a request line
                    s.sendall(b"GET /ind")
                    s.close()
                elif kind == 4:  # a header past any sane size
                    s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: ")
                    try:
                        s.sendall(b"a" * (2 << 20))
                    except OSError:
                        pass
                    rst(s)
                else:            # not HTTP at all
                    s.sendall(os.urandom(3000))
                    rst(s)
                leavers += 1
            # Idle half-requests that stay while others are served.
            idle = []
            for _ in range(50):
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(b"GET / HTTP/1.1\r\nHost: loc")
                idle.append(s)

            wrk = self._wrk(port)

            # The server answers as before, to curl on both names the page uses.
            for path in ("/", "/index.html"):
                answer = e2e.http_get("127.0.0.1", port, path)
                self.assertIsNotNone(answer, path)
                self.assertEqual(answer, (200, index_body), path)
            self.assertEqual(split_response(fetch_all(port, [big])[0])[2], big_body)
            for s in idle:
                s.close()

            # The connections that went away were let go.
            deadline = time.monotonic() + 10
            while fd_count(pid) > fds_before + 10 and time.monotonic() < deadline:
                time.sleep(0.2)
            fds_after = fd_count(pid)
            self.assertLessEqual(fds_after, fds_before + 10, "descriptors left behind")

            # The application is alive and its page works.
            self.assertTrue(app.running())
            answer = faultlib.version_call(app.driver, B + 1)
            self.assertEqual(len(answer), 1)
            self.assertTrue(answer[0]["ok"], answer)
            print(f"{CONNECTIONS} connections at once: {len(whole)} answered whole, {len(closed)} past the cap "
                  f"closed at once, in {took:.2f} s; {leavers} clients "
                  f"left mid-answer or mid-request (largest asset {big}, {big_size} bytes); 50 idle half-requests; "
                  f"descriptors of the application {fds_before} before, {fds_after} after; wrk: {wrk}")

    def test_out_of_descriptors_refuses_and_recovers(self):
        # A hard limit of 400 descriptors for the application (it cannot raise its soft
        # limit past that), below what the connection cap would let in, and 1,000 idle
        # connections to it: the server refuses what it cannot hold, tells so once,
        # neither spins nor fills the log, and serves again once they are gone.
        client_limit = raise_fd_limit(4 * CONNECTIONS)
        self.assertGreater(client_limit, CONNECTIONS + 100, "cannot open enough descriptors for the client")
        with e2e.VeLuna(automation=True, start_timeout=60, prefix=["prlimit", "--nofile=400:400", "--"]) as app:
            app.wait_for_log(e2e.APP_STARTED, timeout=60)
            port = app.port()
            pid = app.app_pid()
            self.assertEqual(limits_of(pid), ("400", "400"))
            held = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(CONNECTIONS)]
            # The server closes a client it cannot hold, then tells of the shortage once.
            faultlib.wait_until("the shortage to be logged",
                                lambda: "Asset server out of file descriptors" in app.log_text(), 60)

            def refused_count():
                # The refused ones were closed by the server; the others stay open.
                refused = 0
                for s in held:
                    s.setblocking(False)
                    try:
                        refused += s.recv(1) == b""
                    except BlockingIOError:
                        pass
                    except ConnectionResetError:
                        refused += 1
                return refused

            refused = faultlib.wait_until("a refused connection to be closed", refused_count, 30)
            log_lines = app.log_text().count("\n")
            warnings = app.log_text().count("Asset server out of file descriptors")
            for s in held:
                s.close()

            self.assertTrue(app.running())
            self.assertGreater(refused, 0, "the limit was never reached")
            self.assertEqual(warnings, 1, f"{warnings} warnings for one shortage")
            self.assertLess(log_lines, 100)
            index = faultlib.wait_until("the server to answer again", lambda: self._index(port), 10)
            self.assertIn(b'<div id="q-app">', index)
            for path in ("/", "/index.html"):
                self.assertEqual(e2e.http_get("127.0.0.1", port, path), (200, index), path)
            answer = faultlib.version_call(app.driver, B + 2)
            self.assertEqual(len(answer), 1)
            self.assertTrue(answer[0]["ok"], answer)
            print(f"limit 400: {CONNECTIONS} idle connections, {refused} refused, {warnings} warning; "
                  f"serving again afterwards")

    def _index(self, port):
        answer = fetch_all(port, ["/index.html"])[0]
        status, _, body = split_response(answer) if answer else (None, None, None)
        return body if status == 200 else None

    def _wrk(self, port):
        """wrk at 1,000 connections for 5 s; its summary (requests, errors), or why not."""
        if not shutil.which("wrk"):
            return "not installed"
        r = subprocess.run(["wrk", "-t2", f"-c{CONNECTIONS}", "-d5s", "--timeout", "10s",
                            f"http://127.0.0.1:{port}/index.html"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        requests = re.search(r"(\d+) requests in", r.stdout)
        self.assertIsNotNone(requests, r.stdout)
        self.assertGreater(int(requests.group(1)), CONNECTIONS)
        self.assertNotIn("Non-2xx", r.stdout)
        rate = re.search(r"Requests/sec:\s*([\d.]+)", r.stdout)
        errors = re.search(r"Socket errors:.*", r.stdout)
        return f"{requests.group(1)} requests, {rate.group(1)}/s, {errors.group(0) if errors else 'no socket errors'}"


if __name__ == "__main__":
    unittest.main(verbosity=2)
