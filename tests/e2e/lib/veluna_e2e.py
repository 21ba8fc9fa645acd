"""Whole-system test harness: the real executable under its own Xvfb, with a throw-away
HOME and XDG_CONFIG_HOME, read through its log file, screenshots and WebDriver.

    import sys; sys.path.insert(0, "tests/e2e/lib"); import veluna_e2e as e2e

    with e2e.VeLuna() as app:                       # exe: $VE_LUNA_EXE or build/ve-luna
        app.wait_for_log(e2e.APP_STARTED)
        app.screenshot("shot.png")

    with e2e.VeLuna(automation=True) as app:        # started by WebKitWebDriver
        app.wait_for_log(e2e.APP_STARTED)
        app.driver.execute_script("return document.documentElement.dataset.theme")

Everything started here is stopped (process groups killed, Xvfb ended, temporary
folder removed) when the with-block ends, also on failure. See README.md beside this file.
Only Debian's /usr/bin/python3 with python3-selenium.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

IDENTIFIER = "com.tessaly-audio.solaridge-control-center"
APP_STARTED = "[webview::unknown][INFO] App Started"
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


class HarnessError(AssertionError):
    pass


def default_exe():
    """$VE_LUNA_EXE, else build/ve-luna of this checkout."""
    return os.environ.get("VE_LUNA_EXE") or os.path.join(REPO, "build", "ve-luna")


def free_tcp_port():
    """A loopback TCP port free at this moment (for WebKitWebDriver)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _kill_group(proc, grace=3.0):
    """Ends a process started here in its own session, with everything it started."""
    if proc is None or proc.poll() is not None and not _group_alive(proc.pid):
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if proc.poll() is not None and not _group_alive(proc.pid):
                return
            time.sleep(0.05)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


class Xvfb:
    """An X server of its own on a display it picks itself (-displayfd)."""

    def __init__(self, prefix=None, size="1280x800x24", timeout=15):
        self.prefix = list(prefix or [])
        r, w = os.pipe()
        try:
            self.proc = subprocess.Popen(
                self.prefix + ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(w)
        number = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(r, False)
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            try:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
            except BlockingIOError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.02)
        os.close(r)
        if not number.strip():
            self.stop()
            raise HarnessError("Xvfb did not report a display")
        self.display = ":" + number.decode().strip()

    def stop(self):
        _kill_group(self.proc)

    def run(self, argv, **kw):
        """Runs an X client (xwininfo, import ...) on this display, with the same prefix."""
        env = dict(kw.pop("env", None) or os.environ)
        env["DISPLAY"] = self.display
        kw.setdefault("timeout", 20)
        return subprocess.run(self.prefix + list(argv), env=env, **kw)


class VeLuna:
    """One run of the application.

    exe        the executable (default: default_exe())
    args       its arguments
    env        extra environment variables (ZPR_LOG_LEVEL, ZPR_UPDATE_CHANNEL, ...);
               a value of None removes the variable
    prefix     argv put in front of every command started here (Xvfb, the application or
               WebKitWebDriver, X clients), e.g. ["ip", "netns", "exec", "ns0"]
    automation start the application through WebKitWebDriver; .driver is the session
    home       an existing folder to use as HOME (kept); default a fresh temporary one
    start      False: prepare only; call start() yourself
    """

    def __init__(self, exe=None, args=(), env=None, prefix=None, automation=False, home=None,
                 start=True, start_timeout=30):
        self.exe = os.path.abspath(exe or default_exe())
        if not os.access(self.exe, os.X_OK):
            raise HarnessError(f"no executable at {self.exe} (set VE_LUNA_EXE)")
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.prefix = list(prefix or [])
        self.automation = automation
        self.start_timeout = start_timeout
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="veluna-e2e-")
        self.config_home = os.path.join(self.home, ".config")
        self.config_dir = os.path.join(self.config_home, IDENTIFIER)
        self.log_path = os.path.join(self.config_dir, "logs", "VE-LUNA.log")
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.xvfb = None
        self.proc = None          # the application, or WebKitWebDriver in automation mode
        self.driver = None        # selenium session in automation mode
        self.driver_port = None
        if start:
            try:
                self.start()
            except BaseException:
                self.close()
                raise

    # -- life cycle ---------------------------------------------------------------------
    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZPR_", "XDG_", "WAYLAND_", "WEBKIT_INSPECTOR")) and k not in (
                   "DISPLAY", "VE_LUNA_AUTOMATION", "VE_LUNA_AUTOMATION_SCREENSHOTS",
                   "DBUS_SESSION_BUS_ADDRESS")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "DISPLAY": self.xvfb.display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        if self.automation:
            env["VE_LUNA_AUTOMATION"] = "1"
        for k, v in self.extra_env.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = str(v)
        return env

    def start(self):
        self.xvfb = Xvfb(prefix=self.prefix)
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        try:
            if self.automation:
                self._start_webdriver(out, err)
            else:
                self.proc = subprocess.Popen(self.prefix + [self.exe] + self.args, env=self.environment(),
                                             stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                             start_new_session=True)
        finally:
            out.close()
            err.close()
        return self

    def _start_webdriver(self, out, err):
        from selenium import webdriver
        from selenium.webdriver.common.options import ArgOptions

        self.driver_port = free_tcp_port()
        # The application inherits WebKitWebDriver's environment (and its prefix).
        self.proc = subprocess.Popen(self.prefix + ["WebKitWebDriver", f"--port={self.driver_port}"],
                                     env=self.environment(), stdout=out, stderr=err,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        url = f"http://127.0.0.1:{self.driver_port}"
        self._wait(lambda: self._driver_up(), self.start_timeout, "WebKitWebDriver did not start")
        opts = ArgOptions()
        opts.set_capability("browserName", "VE-LUNA")
        opts.set_capability("webkitgtk:browserOptions", {"binary": self.exe, "args": self.args})
        self.driver = webdriver.Remote(command_executor=url, options=opts)
        self.driver.set_script_timeout(self.start_timeout)

    def _driver_up(self):
        if self.proc.poll() is not None:
            raise HarnessError("WebKitWebDriver ended: " + self.stderr())
        if self.prefix:
            r = subprocess.run(self.prefix + ["ss", "-ltnH", f"sport = :{self.driver_port}"],
                               capture_output=True, text=True, timeout=10)
            return bool(r.stdout.strip())
        try:
            with socket.create_connection(("127.0.0.1", self.driver_port), timeout=0.5):
                return True
        except OSError:
            return False

    def close(self):
        """Stops everything started here; safe to call more than once."""
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        _kill_group(self.proc)
        if self.xvfb is not None:
            self.xvfb.stop()
        if self._own_home and os.environ.get("VE_LUNA_E2E_KEEP") != "1":
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self._dump()
        self.close()
        return False

    def _dump(self):
        """On failure the test's output shows what the application said."""
        for name, text in (("stdout", self.stdout()), ("stderr", self.stderr()), ("log", self.log_text())):
            print(f"----- {name} (last 60 lines) -----")
            print("\n".join(text.splitlines()[-60:]))

    # -- what the application says ------------------------------------------------------
    def _read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_text(self):
        return self._read(self.log_path)

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    def _wait(self, ready, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = ready()
            if value:
                return value
            time.sleep(0.05)
        raise HarnessError(f"{what} within {timeout} s")

    def wait_for_log(self, text, timeout=60, regex=False):
        """Waits until the log file holds `text` (or matches the regex); returns the line."""
        pattern = re.compile(text if regex else re.escape(text))

        def found():
            m = pattern.search(self.log_text())
            if m:
                start = self.log_text().rfind("\n", 0, m.start()) + 1
                return self.log_text()[start:].split("\n", 1)[0]
            if not self.running():
                raise HarnessError(f"the application ended before logging {text!r}\n" + self.stderr())
            return None

        return self._wait(found, timeout, f"{text!r} did not appear in {self.log_path}")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=20):
        """Exit status of the application (direct mode)."""
        return self.proc.wait(timeout=timeout)

    # -- the process and its sockets ----------------------------------------------------
    def app_pid(self):
        """The application's process id (also when WebKitWebDriver started it)."""
        if not self.automation:
            return self.proc.pid
        name = os.path.basename(self.exe)[:15]

        def find():
            for pid in _descendants(self.proc.pid):
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        if f.read().strip() == name:
                            return pid
                except OSError:
                    pass
            return None

        return self._wait(find, self.start_timeout, "the application's process was not found")

    def listening(self):
        """(address, port) of the TCP sockets the application listens on."""
        return _listening_sockets(self.app_pid())

    def port(self, timeout=30):
        """The local asset server's port, once it listens."""
        def first():
            ports = {p for _, p in self.listening()}
            return min(ports) if ports else None
        return self._wait(first, timeout, "the application did not listen on any TCP port")

    # -- the screen ---------------------------------------------------------------------
    def screenshot(self, path):
        """The whole screen as PNG (ImageMagick `import`)."""
        self.xvfb.run(["import", "-window", "root", path], check=True, capture_output=True)
        return path

    def page_screenshot(self, path, timeout=30):
        """The window's page as PNG through WebDriver's "Take Screenshot" (automation
        mode). Fails after `timeout` seconds instead of waiting for an answer that does not
        come."""
        import threading
        got = {}

        def take():
            try:
                got["png"] = self.driver.get_screenshot_as_png()
            except Exception as ex:  # handed to the caller's thread
                got["error"] = ex

        worker = threading.Thread(target=take, daemon=True)
        worker.start()
        worker.join(timeout)
        if worker.is_alive():
            raise HarnessError(f"WebDriver's screenshot did not answer in {timeout} s")
        if "error" in got:
            raise got["error"]
        with open(path, "wb") as f:
            f.write(got["png"])
        return path

    def window_titles(self):
        """Names of the top-level X windows on the display."""
        r = self.xvfb.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True)
        return re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)"', r.stdout, re.M)

    def wait_for_window(self, title, timeout=30):
        return self._wait(lambda: title in self.window_titles(), timeout, f"no window titled {title!r}")

    def invoke(self, cmd, args=None, timeout=30):
        """Calls a host command from the page as the page's own bridge client does, and
        returns (ok, value) of its answer. Automation mode only."""
        return self._call({"cmd": cmd, "args": args or {}}, timeout)

    def call(self, module, op, args=None, timeout=30):
        """The same for an operation of a built-in service (fs, path, app, window, event)."""
        return self._call({"module": module, "op": op, "args": args or {}}, timeout)

    def _call(self, message, timeout):
        self.driver.set_script_timeout(timeout)
        return tuple(self.driver.execute_async_script(_CALL, message))


# The relay's call and answer events (ui/host/transport.js), with an id the page's own
# client does not reach.
_CALL = """
const [message, done] = arguments;
const id = 2 ** 52 + Math.floor(Math.random() * 2 ** 20);
const onMessage = (e) => {
  let msg;
  try { msg = JSON.parse(e.detail); } catch { return; }
  if (!msg || msg.kind !== 'answer' || msg.id !== id) return;
  document.removeEventListener('veluna:message', onMessage);
  done([!!msg.ok, msg.value]);
};
document.addEventListener('veluna:message', onMessage);
document.dispatchEvent(new CustomEvent('veluna:call', { detail: JSON.stringify({ id, ...message }) }));
"""



def devsim_command(control, cmd, timeout=30):
    """One command on a device simulator's control socket (tools/devsim, --control), and its
    reply; fails the test when the reply is not "ok"."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(control)
        s.sendall((json.dumps(cmd) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    reply = json.loads(data)
    if not reply.get("ok"):
        raise AssertionError(f"devsim {cmd}: {reply}")
    return reply


def wait_until(what, check, timeout=30, interval=0.2):
    """The first true value of check(), tried until `timeout` seconds have passed. An
    exception counts as not yet: the page may be between renders or reloading."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
        except Exception as e:
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}: {str(last)[:1000]}")


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def _listening_sockets(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return []
    found = []
    for table, v6 in (("tcp", False), ("tcp6", True)):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            cols = line.split()
            if cols[3] != "0A" or cols[9] not in inodes:  # 0A: LISTEN
                continue
            addr_hex, port_hex = cols[1].split(":")
            found.append((_address(addr_hex, v6), int(port_hex, 16)))
    return found


def _address(hexaddr, v6):
    raw = bytes.fromhex(hexaddr)
    # /proc keeps each 32-bit word in host (little-endian) order.
    raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
    return socket.inet_ntop(socket.AF_INET6 if v6 else socket.AF_INET, raw)


def http_get(host, port, path="/", timeout=5, prefix=None):
    """(status, body) of a plain GET, or None when nothing answers. With a prefix the
    request is made by curl inside it (another network namespace)."""
    target = f"[{host}]" if ":" in host else host
    url = f"http://{target}:{port}{path}"
    r = subprocess.run(list(prefix or []) + ["curl", "-sS", "-g", "--noproxy", "*", "-m", str(timeout),
                                             "-o", "-", "-w", "\n%{http_code}", url],
                       capture_output=True, timeout=timeout + 10)
    if r.returncode != 0:
        return None
    body, _, code = r.stdout.rpartition(b"\n")
    return int(code), body
