#!/usr/bin/python3
"""Runs a scenario's devices in network namespaces: one simulator process per "ns" group,
each in its own namespace of a tools/netns Network. Stdlib only.

    sys.path[:0] = ["tools/netns", "tools/devsim"]; import netns, fleet
    netns.require_privileges()
    with netns.Network(count=4) as net:
        with fleet.Fleet(net, "tools/devsim/scenarios/site60.json", first=1) as f:   # ns 1..3 hold devices
            f.ctl("amp-001", {"cmd": "leave"})                 # routed to that device's process
            f.records()                                        # every record line so far
        # here every simulator was stopped with goodbyes (or killed: f.kill())

Command line (root, or it re-runs itself in a user namespace): serve a scenario until
interrupted; with COMMAND, run it in one more namespace on the same bridge and stop when
it ends (its exit status is returned):

    /usr/bin/python3 tools/devsim/fleet.py SCENARIO [-- COMMAND...]
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEVSIM = os.path.join(HERE, "devsim.js")


def node_binary():
    for p in (os.environ.get("NODE"), "/usr/bin/node", "/usr/local/bin/node"):
        if p and os.path.exists(p):
            return p
    return "node"


class LineReader:
    """Lines from a pipe with a deadline. (select() on a buffered text file misses lines
    that already sit in the file's buffer, so this reads the descriptor itself.)"""

    def __init__(self, fileobj):
        self.fd = fileobj.fileno()
        self.buf = b""
        self.eof = False

    def readline(self, timeout):
        """The next line without its newline, or None on time-out; raises EOFError at the end."""
        import select
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            if self.eof:
                raise EOFError(self.buf.decode("utf-8", "replace"))
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if r:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    self.eof = True
                self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")


def groups_of(doc):
    """Namespace groups in order: the scenario's "namespaces" list, else first use."""
    if doc.get("namespaces"):
        return list(doc["namespaces"])
    seen = []
    for d in doc["devices"]:
        g = d.get("ns", "")
        if g not in seen:
            seen.append(g)
    return seen


class Fleet:
    """Starts one simulator per namespace group of `scenario` in net.ns[first + k]."""

    def __init__(self, net, scenario, first=0, record_dir=None, extra_args=(), ready_timeout=120):
        self.net = net
        self.scenario = os.path.abspath(scenario)
        with open(self.scenario, encoding="utf-8") as f:
            self.doc = json.load(f)
        self.groups = groups_of(self.doc)
        if first + len(self.groups) > len(net.ns):
            raise ValueError(f"scenario needs {len(self.groups)} namespaces from index {first}; network has {len(net.ns)}")
        self.ns_of_group = {g: net.ns[first + k] for k, g in enumerate(self.groups)}
        self.group_of_device = {d.get("id") or d["host"]: d.get("ns", "") for d in self.doc["devices"]}
        self._tmp = None
        if record_dir is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="devsim-")
            record_dir = self._tmp.name
        self.dir = record_dir
        self.extra_args = list(extra_args)
        self.ready_timeout = ready_timeout
        self.procs = {}
        self.ready = {}
        self._socks = {}
        self._lock = threading.Lock()

    def record_file(self, group):
        return os.path.join(self.dir, f"record-{group or 'default'}.jsonl")

    def control_path(self, group):
        return os.path.join(self.dir, f"ctl-{group or 'default'}.sock")

    def start(self):
        for g in self.groups:
            ns = self.ns_of_group[g]
            argv = [node_binary(), DEVSIM, "--scenario", self.scenario, "--ns", g, "--assign", ns.dev,
                    "--record", self.record_file(g), "--control", self.control_path(g)] + self.extra_args
            with open(os.path.join(self.dir, f"stderr-{g or 'default'}.log"), "wb") as err:
                self.procs[g] = ns.popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True)
        deadline = time.monotonic() + self.ready_timeout
        for g, p in self.procs.items():
            self.ready[g] = self._wait_ready(g, p, deadline)
        return self

    def _wait_ready(self, g, p, deadline):
        reader = LineReader(p.stdout)
        buf = ""
        while time.monotonic() < deadline:
            try:
                line = reader.readline(0.5)
            except EOFError:
                break
            if line is None:
                if p.poll() is not None:
                    break
                continue
            buf += line + "\n"
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if msg.get("event") == "ready":
                return msg
        log = self.stderr_text(g)
        raise RuntimeError(f"devsim for ns {g!r} not ready (exit {p.poll()}): {buf}{log}")

    def stderr_text(self, group):
        try:
            with open(os.path.join(self.dir, f"stderr-{group or 'default'}.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def ctl(self, target, cmd):
        """Sends one control command. target: a device id (the command gets "id" set to it
        unless it has one) or a namespace group (prefixed "ns:"). Returns the reply."""
        cmd = dict(cmd)
        if target.startswith("ns:"):
            group = target[3:]
        else:
            group = self.group_of_device[target]
            cmd.setdefault("id", target)
        with self._lock:
            s = self._socks.get(group)
            if s is None:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(self.control_path(group))
                self._socks[group] = s = (s, s.makefile("r", encoding="utf-8"))
            sock, reader = s
            sock.sendall((json.dumps(cmd) + "\n").encode())
            line = reader.readline()
        if not line:
            raise RuntimeError(f"devsim for ns {group!r} closed its control socket")
        return json.loads(line)

    def ctl_all(self, cmd):
        return {g: self.ctl("ns:" + g, cmd) for g in self.groups}

    def records(self):
        out = []
        for g in self.groups:
            try:
                with open(self.record_file(g), encoding="utf-8") as f:
                    out += [json.loads(l) for l in f if l.strip()]
            except OSError:
                pass
        return out

    def _close_socks(self):
        for s, r in self._socks.values():
            try:
                r.close()
                s.close()
            except OSError:
                pass
        self._socks = {}

    def stop(self, timeout=10):
        """Clean stop: every device sends its goodbye."""
        self._close_socks()
        for p in self.procs.values():
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs.values():
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = {}

    def kill(self):
        """Every device vanishes at once: no goodbyes."""
        self._close_socks()
        for p in self.procs.values():
            if p.poll() is None:
                p.kill()
            p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = {}

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.kill()
            raise

    def __exit__(self, *exc):
        self.stop()
        if self._tmp:
            self._tmp.cleanup()
        return False


def _main(argv):
    sys.path.insert(0, os.path.join(HERE, "..", "netns"))
    import netns
    cmd = []
    if "--" in argv:
        i = argv.index("--")
        argv, cmd = argv[:i], argv[i + 1:]
    if len(argv) != 1 or argv[0].startswith("-"):
        print("usage: fleet.py SCENARIO [-- COMMAND...]\n"
              "serves SCENARIO in namespaces (one per \"ns\" group, on one bridge) until interrupted;\n"
              "with COMMAND, runs it in one more namespace on that bridge and stops when it ends", file=sys.stderr)
        return 2
    netns.require_privileges()
    with open(argv[0], encoding="utf-8") as f:
        n = len(groups_of(json.load(f)))
    with netns.Network(count=n + 1) as net, Fleet(net, argv[0], first=1) as fl:
        print(json.dumps({"event": "ready", "namespaces": {g: ns.name for g, ns in fl.ns_of_group.items()},
                          "client": net.ns[0].name, "records": fl.dir,
                          "control": {g: fl.control_path(g) for g in fl.groups}}), flush=True)
        if cmd:
            return net.ns[0].run(cmd).returncode
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
