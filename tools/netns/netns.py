#!/usr/bin/python3
"""Network namespaces for tests: N namespaces joined by one bridge, link-local
addresses, multicast on, no route out, torn down on exit.

Python (stdlib only, /usr/bin/python3):

    sys.path.insert(0, "tools/netns"); import netns
    netns.require_privileges()            # re-runs the script in a user namespace if not root
    with netns.Network(count=2) as net:
        sim, app = net.ns
        sim.add_addresses(["169.254.1.1", "fe80::1:1"])
        p = sim.popen(["node", "tools/devsim/devsim.js", ...], stdout=subprocess.PIPE)
        out = app.run(["ve-luna-discover"], capture_output=True, timeout=10)

Command line: see netns.sh and README.md beside this file.

Layout: a hub namespace holds the bridge "br0" and one veth end per namespace ("v0",
"v1", ...); namespace i holds the other end as "eth0" with 169.254.200+i//250.(i%250+1)/16
and fe80::ff:(i+1)/64 (plus fd00::ff:(i+1)/64 with ula=True). The host's own network is
never touched: even the bridge lives in a namespace of its own.
"""

import atexit
import ctypes
import ipaddress
import os
import shutil
import signal
import subprocess
import sys
import time

_IP = shutil.which("ip") or "/usr/sbin/ip"
_USERNS_MARK = "VE_LUNA_NETNS_USERNS"
_PR_SET_PDEATHSIG = 1


class NetnsError(RuntimeError):
    pass


def _run(argv, input_text=None, check=True):
    p = subprocess.run(argv, input=input_text, capture_output=True, text=True)
    if check and p.returncode != 0:
        raise NetnsError(f"{' '.join(argv)} failed ({p.returncode}): {p.stderr.strip() or p.stdout.strip()}")
    return p


def _die_with_parent():
    # Processes started inside a namespace end with the test that started them, even
    # when the test itself is killed and no clean-up runs.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except Exception:
        pass


# Inside the user namespace `ip netns` needs a writable /run/netns. Where it exists, a
# tmpfs goes over it; else over /run, with everything that was in /run bound back (the
# desktop session's XDG_RUNTIME_DIR under /run/user, the system bus), so programs run
# inside still reach the user's display and session.
_USERNS_SETUP = r"""
set -e
if [ -d /run/netns ]; then
  mount -t tmpfs -o mode=755 tmpfs /run/netns
else
  old=$(mktemp -d /tmp/vl-run.XXXXXX)
  mount --rbind /run "$old"
  mount -t tmpfs -o mode=755 tmpfs /run
  for e in "$old"/* "$old"/.[!.]*; do
    [ -e "$e" ] || [ -L "$e" ] || continue
    n=/run/${e##*/}
    if [ -L "$e" ]; then cp -P "$e" "$n"
    elif [ -d "$e" ]; then mkdir "$n" && mount --rbind "$e" "$n"
    else touch "$n" && mount --bind "$e" "$n"
    fi
  done
  mkdir -p /run/netns
fi
exec "$@"
"""


def privileged():
    """True when namespaces can be made here (root, or inside our user namespace)."""
    return os.geteuid() == 0


def require_privileges(argv=None):
    """Without root, re-runs this program inside a new user, mount and network namespace
    (unshare -rmn) where it is root over its own namespaces. A tmpfs over /run gives
    `ip netns` a private /run/netns there. Returns only when namespaces can be made."""
    if privileged():
        if os.environ.get(_USERNS_MARK) == "1" and not os.path.isdir("/run/netns"):
            os.makedirs("/run/netns", exist_ok=True)
        return
    if os.environ.get(_USERNS_MARK) == "1":
        raise NetnsError("inside the user namespace but not root there")
    if not shutil.which("unshare"):
        raise NetnsError("not root and unshare(1) is missing: cannot make network namespaces")
    argv = argv or [sys.executable] + sys.argv
    inner = _USERNS_SETUP
    env = dict(os.environ, **{_USERNS_MARK: "1"})
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", ["unshare", "-rmn", "--propagation", "private", "sh", "-c", inner, "sh"] + argv, env)


def default_prefix():
    return f"vl{os.getpid() % 100000}"


def ns_primary(index):
    """Primary addresses of namespace `index`: (IPv4, IPv6 link-local, IPv6 ULA)."""
    return (f"169.254.{200 + index // 250}.{index % 250 + 1}", f"fe80::ff:{index + 1:x}", f"fd00::ff:{index + 1:x}")


def address_lines(addresses, dev="eth0"):
    """`ip -batch` lines adding addresses to dev: IPv4 link-local as /16, other IPv4 as /24,
    IPv6 as /64 without duplicate-address detection (usable at once)."""
    lines = []
    for a in addresses:
        text = str(a).split("/")[0]
        ip = ipaddress.ip_address(text)
        if ip.version == 4:
            plen = 16 if ip.is_link_local else 24
            lines.append(f"address add {text}/{plen} dev {dev}")
        else:
            lines.append(f"address add {text}/64 dev {dev} nodad")
    return lines


class Namespace:
    """One namespace of a Network. Thread-compatible; create through Network."""

    def __init__(self, name, index, dev="eth0"):
        self.name = name
        self.index = index
        self.dev = dev
        self.ipv4, self.ipv6, self.ula = ns_primary(index)

    def cmd(self, argv):
        """The argv that runs argv inside this namespace."""
        return [_IP, "netns", "exec", self.name] + list(argv)

    def run(self, argv, **kw):
        """subprocess.run inside this namespace."""
        kw.setdefault("preexec_fn", _die_with_parent)
        return subprocess.run(self.cmd(argv), **kw)

    def popen(self, argv, **kw):
        """subprocess.Popen inside this namespace; the process dies with its parent."""
        kw.setdefault("preexec_fn", _die_with_parent)
        return subprocess.Popen(self.cmd(argv), **kw)

    def ip_batch(self, lines):
        """Runs `ip -batch` lines inside this namespace in one go."""
        if lines:
            _run([_IP, "-n", self.name, "-batch", "-"], input_text="\n".join(lines) + "\n")

    def add_addresses(self, addresses, dev=None):
        """Adds many addresses to the namespace's interface in one `ip -batch`."""
        self.ip_batch(address_lines(addresses, dev or self.dev))

    def addresses(self):
        out = _run([_IP, "-n", self.name, "-o", "address", "show", "dev", self.dev]).stdout
        return [line.split()[3].split("/")[0] for line in out.splitlines() if len(line.split()) > 3]

    def pids(self):
        out = _run([_IP, "netns", "pids", self.name], check=False).stdout
        return [int(p) for p in out.split()]

    def __repr__(self):
        return f"Namespace({self.name!r}, {self.ipv4})"


class Network:
    """Context manager: `count` namespaces on one bridge, torn down on exit.

    ipv6: give each namespace fe80::ff:N (kernel link-local autoconfiguration is off, so
    that is its only link-local address); ula: also fd00::ff:N; keep: leave everything in
    place on exit (the command line's `up`)."""

    def __init__(self, count=2, prefix=None, ipv6=True, ula=False, keep=False):
        if count < 1:
            raise ValueError("count must be at least 1")
        self.count = count
        self.prefix = prefix or default_prefix()
        self.ipv6 = ipv6
        self.ula = ula
        self.keep = keep
        self.hub = f"{self.prefix}-hub"
        self.ns = [Namespace(f"{self.prefix}-{i}", i) for i in range(count)]
        self._made = []
        self._old_handlers = {}

    def __enter__(self):
        if not privileged():
            raise NetnsError("needs root or a user namespace: call netns.require_privileges() first, "
                             "or run under `unshare -rmn`")
        if not self.keep:
            atexit.register(self.close)
            self._trap_signals()
        try:
            self._create()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        if not self.keep:
            self.close()
        return False

    def _trap_signals(self):
        # SIGTERM/SIGHUP become SystemExit, so `with` blocks and atexit still tear down.
        def handler(signum, _frame):
            raise SystemExit(128 + signum)
        try:
            for s in (signal.SIGTERM, signal.SIGHUP):
                if signal.getsignal(s) in (signal.SIG_DFL, None):
                    self._old_handlers[s] = signal.signal(s, handler)
        except ValueError:
            pass  # not the main thread: atexit and the context manager still apply

    def _netns_add(self, name):
        _run([_IP, "netns", "add", name])
        self._made.append(name)
        # Link-local IPv6 usable at once: no duplicate-address detection wait.
        for key in ("all", "default"):
            self._sysctl(name, f"net/ipv6/conf/{key}/accept_dad", "0")
            self._sysctl(name, f"net/ipv6/conf/{key}/dad_transmits", "0")

    def _sysctl(self, name, key, value):
        _run([_IP, "netns", "exec", name, "sh", "-c", f"echo {value} > /proc/sys/{key}"], check=False)

    def _create(self):
        os.makedirs("/run/netns", exist_ok=True)
        self._netns_add(self.hub)
        hub = ["link set lo up",
               "link add br0 type bridge mcast_snooping 0 forward_delay 0 stp_state 0",
               "link set br0 up"]
        for i, ns in enumerate(self.ns):
            self._netns_add(ns.name)
            hub.append(f"link add v{i} type veth peer name eth0 netns {ns.name}")
            hub.append(f"link set v{i} master br0")
            hub.append(f"link set v{i} up")
        Namespace(self.hub, -1).ip_batch(hub)
        for ns in self.ns:
            lines = ["link set lo up", f"link set {ns.dev} addrgenmode none", f"link set {ns.dev} up"]
            addrs = [ns.ipv4] + ([ns.ipv6] if self.ipv6 else []) + ([ns.ula] if self.ula else [])
            lines += address_lines(addrs, ns.dev)
            # Multicast leaves through eth0 even for a sender that names no interface;
            # nothing else is routed (no default route: no way out).
            lines.append(f"route add 224.0.0.0/4 dev {ns.dev}")
            ns.ip_batch(lines)
        self._wait_up()

    def _wait_up(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        for ns in self.ns:
            while True:
                out = _run([_IP, "-n", ns.name, "-o", "link", "show", ns.dev]).stdout
                if "LOWER_UP" in out and ",UP" in out:
                    break
                if time.monotonic() > deadline:
                    raise NetnsError(f"{ns.name}: {ns.dev} did not come up: {out.strip()}")
                time.sleep(0.02)

    def add_namespace(self):
        """Adds one more namespace on the bridge and returns it."""
        i = len(self.ns)
        ns = Namespace(f"{self.prefix}-{i}", i)
        self._netns_add(ns.name)
        self.ns.append(ns)
        Namespace(self.hub, -1).ip_batch([f"link add v{i} type veth peer name eth0 netns {ns.name}",
                                          f"link set v{i} master br0", f"link set v{i} up"])
        addrs = [ns.ipv4] + ([ns.ipv6] if self.ipv6 else []) + ([ns.ula] if self.ula else [])
        ns.ip_batch(["link set lo up", f"link set {ns.dev} addrgenmode none", f"link set {ns.dev} up"]
                    + address_lines(addrs, ns.dev) + [f"route add 224.0.0.0/4 dev {ns.dev}"])
        return ns

    def add_isolated_namespace(self, suffix):
        """One more namespace "{prefix}-{suffix}", not on the bridge and without addresses
        (only lo up); torn down with the rest. Join it to others with link()."""
        ns = Namespace(f"{self.prefix}-{suffix}", -1)
        self._netns_add(ns.name)
        ns.ip_batch(["link set lo up"])
        return ns

    def link(self, a, dev_a, b, dev_b, addrs_a=(), addrs_b=()):
        """A veth pair straight between namespaces a and b (a second link beside the
        bridge), up, with the given addresses ("198.51.100.1/24"; IPv6 nodad)."""
        _run([_IP, "-n", a.name, "link", "add", dev_a, "type", "veth", "peer", "name", dev_b, "netns", b.name])
        for ns, dev, addrs in ((a, dev_a, addrs_a), (b, dev_b, addrs_b)):
            lines = [f"link set {dev} addrgenmode none", f"link set {dev} up"]
            lines += [f"address add {x} dev {dev}" + (" nodad" if ":" in x else "") for x in addrs]
            ns.ip_batch(lines)

    def close(self):
        """Ends every process inside the namespaces and deletes them. Idempotent."""
        names = list(reversed(self._made))
        self._made = []
        for name in names:
            for pid in Namespace(name, 0).pids():
                if pid != os.getpid():
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        for name in names:
            _run([_IP, "netns", "del", name], check=False)
        for s, h in self._old_handlers.items():
            try:
                signal.signal(s, h)
            except ValueError:
                pass
        self._old_handlers = {}


def remove_prefix(prefix):
    """Deletes every namespace whose name starts with prefix + '-' (left by `up`)."""
    out = _run([_IP, "netns", "list"], check=False).stdout
    names = [line.split()[0] for line in out.splitlines() if line.split() and line.split()[0].startswith(prefix + "-")]
    for name in names:
        for pid in Namespace(name, 0).pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for name in names:
        _run([_IP, "netns", "del", name], check=False)
    return names


def _main(argv):
    import argparse
    ap = argparse.ArgumentParser(prog="netns.sh", description="network namespaces on one bridge, for tests")
    sub = ap.add_subparsers(dest="verb", required=True)
    up = sub.add_parser("up", help="create and leave in place (root only)")
    run = sub.add_parser("run", help="create, run a command (in the host's view), tear down; works without root")
    for p in (up, run):
        p.add_argument("-n", "--count", type=int, default=2)
        p.add_argument("-p", "--prefix", default=None)
        p.add_argument("--ula", action="store_true")
        p.add_argument("--no-ipv6", action="store_true")
    run.add_argument("command", nargs=argparse.REMAINDER)
    down = sub.add_parser("down", help="delete namespaces left by up")
    down.add_argument("-p", "--prefix", required=True)
    ex = sub.add_parser("exec", help="run a command inside a namespace")
    ex.add_argument("name")
    ex.add_argument("command", nargs=argparse.REMAINDER)
    ad = sub.add_parser("addr", help="add addresses to a namespace's eth0 in one batch")
    ad.add_argument("name")
    ad.add_argument("addresses", nargs="+")
    a = ap.parse_args(argv)

    def strip(cmd):
        return cmd[1:] if cmd and cmd[0] == "--" else cmd

    if a.verb == "run":
        require_privileges()
        cmd = strip(a.command)
        if not cmd:
            ap.error("run needs a command after --")
        with Network(a.count, a.prefix, ipv6=not a.no_ipv6, ula=a.ula) as net:
            env = dict(os.environ, VL_NETNS_PREFIX=net.prefix, VL_NETNS_HUB=net.hub,
                       VL_NETNS_COUNT=str(net.count), VL_NETNS_NAMES=" ".join(n.name for n in net.ns))
            for ns in net.ns:
                env[f"VL_NS_{ns.index}"] = ns.name
                env[f"VL_NS_{ns.index}_IPV4"] = ns.ipv4
                env[f"VL_NS_{ns.index}_IPV6"] = ns.ipv6
            # The command inherits this process group; a signal to the group reaches both.
            return subprocess.run(cmd, env=env).returncode
    if not privileged():
        print(f"netns.sh {a.verb}: needs root; without root use `netns.sh run -n N -- COMMAND`, "
              "which keeps everything inside one user namespace", file=sys.stderr)
        return 2
    if a.verb == "up":
        net = Network(a.count, a.prefix, ipv6=not a.no_ipv6, ula=a.ula, keep=True)
        with net:
            pass
        print(f"prefix={net.prefix} hub={net.hub}")
        for ns in net.ns:
            print(f"{ns.name} {ns.dev} {ns.ipv4}" + (f" {ns.ipv6}" if net.ipv6 else "") + (f" {ns.ula}" if net.ula else ""))
        return 0
    if a.verb == "down":
        for name in remove_prefix(a.prefix):
            print(f"deleted {name}")
        return 0
    if a.verb == "exec":
        cmd = strip(a.command)
        if not cmd:
            ap.error("exec needs a command")
        os.execvp(_IP, [_IP, "netns", "exec", a.name] + cmd)
    if a.verb == "addr":
        Namespace(a.name, 0).add_addresses(a.addresses)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
