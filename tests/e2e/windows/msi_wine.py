"""Installer databases of VE-LUNA under Wine's msiexec, for the installer tests.

One prefix (null display) per test script; every msiexec run and registry query goes
through the same wineserver, so the cases share it."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
MAKE_WXS = os.path.join(REPO, "packaging", "windows", "make-wxs.py")
NULL_DISPLAY = os.path.join(REPO, "tests", "host", "win_window", "wine-null-display.sh")
UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
PRODUCT_KEYS = [r"HKCU\Software\Microsoft\Installer\Products", r"HKLM\Software\Classes\Installer\Products"]
DATA_FOLDER = "com.tessaly-audio.solaridge-control-center"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def build_msi(work, version_text, exe, icon, firmware, name, loader=None):
    """dist-like staging of one release and its .msi, built by the build's own script."""
    stage = os.path.join(work, name)
    os.makedirs(os.path.join(stage, "resources"), exist_ok=True)
    shutil.copy(exe, os.path.join(stage, "VE-LUNA.exe"))
    fw = os.path.join(stage, "resources", "firmware")
    shutil.rmtree(fw, ignore_errors=True)
    shutil.copytree(firmware, fw)
    msi = os.path.join(work, name + ".msi")
    subprocess.run(["/usr/bin/python3", MAKE_WXS, "--version-text", version_text, "--exe", os.path.join(stage, "VE-LUNA.exe"),
                    "--icon", icon, "--firmware", fw, "--out", os.path.join(stage, "VE-LUNA.wxs"), "--msi", msi]
                   + (["--loader", loader] if loader else []), check=True)
    return msi


def _wineserver():
    return "/usr/lib/wine/wineserver" if os.path.exists("/usr/lib/wine/wineserver") else "wineserver"


class Prefix:
    def __init__(self, path, stop_stray_server=False):
        self.path = path
        self.env = dict(os.environ, VE_LUNA_NO_DIALOGS="1")
        if stop_stray_server and os.path.isdir(path):
            subprocess.run([_wineserver(), "-k"], env=dict(self.env, WINEPREFIX=path), stderr=subprocess.DEVNULL)
        self.run("cmd", "/c", "exit", "0")
        roaming = [p for p in self._users() if os.path.isdir(os.path.join(p, "AppData", "Roaming"))]
        if not roaming:
            raise RuntimeError("no user profile in " + path)
        self.profile = roaming[0]
        self.roaming = os.path.join(self.profile, "AppData", "Roaming")
        self.local = os.path.join(self.profile, "AppData", "Local")
        self.install_dir = os.path.join(self.local, "Programs", "VE-LUNA")
        self.shortcut = os.path.join(self.roaming, "Microsoft", "Windows", "Start Menu", "Programs", "VE-LUNA.lnk")
        self.app_data = os.path.join(self.roaming, DATA_FOLDER)

    def _users(self):
        base = os.path.join(self.path, "drive_c", "users")
        return [os.path.join(base, u) for u in sorted(os.listdir(base)) if u != "Public"]

    def run(self, *args, timeout=300, env=None):
        # Output into files, not pipes: the wine server and the prefix's services that a
        # program happens to start inherit its output and outlive it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(["bash", NULL_DISPLAY, self.path, *args], env=env or self.env, timeout=timeout,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def wait_server(self, timeout=120):
        """Until every program in the prefix has ended."""
        subprocess.run([_wineserver(), "-w"], env=dict(self.env, WINEPREFIX=self.path), timeout=timeout)

    def log(self):
        try:
            with open(os.path.join(self.app_data, "logs", "VE-LUNA.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return "(no log)"

    def msiexec(self, *args, log=None):
        extra = ["/l*v", windows_path(log)] if log else []
        return self.run("msiexec", *args, "/qn", *extra).returncode

    def uninstall_all(self):
        """A prefix left by an earlier run starts clean: every VE-LUNA entry removed."""
        for entry in self.entries().values():
            cmd = entry.get("UninstallString", "")
            if "/X" in cmd:
                self.msiexec("/x", cmd[cmd.index("/X") + 2:])

    def _named(self, roots, name_value):
        """The keys below roots whose value name_value is "VE-LUNA": {key: {value name: data}}."""
        found = {}
        for root in roots:
            out = self.run("reg", "query", root, "/s").stdout.decode("utf-8", "replace")
            key = None
            for line in out.splitlines():
                if line.startswith("HKEY_"):
                    key = line.strip()
                    found.setdefault(key, {})
                    continue
                m = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}?(.*)$", line)
                if key and m:
                    found[key][m.group(1)] = m.group(3)
        return {k: v for k, v in found.items() if v.get(name_value) == "VE-LUNA"}

    def entries(self):
        """Every uninstall entry named VE-LUNA."""
        return self._named(UNINSTALL_KEYS, "DisplayName")

    def product_icons(self):
        """The icon files that the installer's product records name (what Apps shows)."""
        products = self._named(PRODUCT_KEYS, "ProductName")
        return [v["ProductIcon"] for v in products.values() if "ProductIcon" in v]

    def linux_path(self, windows_path):
        """The Linux path of a C:\\ path in the prefix."""
        return os.path.join(self.path, "drive_c", windows_path[3:].replace("\\", "/"))


def main_guard(fn):
    try:
        return fn()
    except AssertionError as e:
        print("FAIL: " + str(e), file=sys.stderr)
        return 1
