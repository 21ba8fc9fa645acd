#!/usr/bin/python3
"""VE-LUNA on Windows updates itself to our own next release, under Wine, end to end:

  v1 is installed from its .msi (with the stand-in WebView2 runtime beside the executable,
  as a release packs the loader) and started; the test's release server offers v2's .msi,
  minisign-signed; the update dialog is answered "Yes" as a click would; the application
  downloads and verifies the package, starts msiexec and exits; msiexec upgrades in place
  and starts the application again, which finds itself current. Then the one uninstall
  entry reads v2 and the installed executable is v2's.

The build's test copy of VE-LUNA.exe asks https://localhost:47631 and trusts the update key
made in the build folder (cmake/79-win-app.cmake). The test runs itself again in a network
namespace of its own, so that port is free and the prefix's wine server (which creates the
sockets) starts there; the test authority is trusted in this prefix only.

    test_msi_self_update.py PREFIX VE-LUNA.exe VE-LUNA.ico WebView2Loader.dll helper.exe KEYDIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "fixtures", "update")]
import msi_wine  # noqa: E402
import release_kit  # noqa: E402

PORT = 47631
V1 = "2026.24.0+27278842238"  # the application context's version: what v1 reports
V2 = "2026.25.0+27300000000"
TITLE = "A new version of VE-LUNA is available! "
FIRMWARE = os.path.join(msi_wine.REPO, "resources", "firmware")


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def wait_for(what, ready, seconds):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, seconds))
        time.sleep(0.2)


def in_namespace():
    if os.environ.get("VL_SELF_UPDATE_NETNS") == "1":
        return None
    env = dict(os.environ, VL_SELF_UPDATE_NETNS="1")
    return subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", sys.executable,
                           os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode


def scenario(prefix_path, exe, icon, loader, helper, keydir):
    work = tempfile.mkdtemp(prefix="vl-self-update-")
    server = app = None
    try:
        site = os.path.join(work, "site")
        os.makedirs(site)
        ca = release_kit.localhost_certificate(work)
        signer = release_kit.Signer(keydir, make=False)
        server = release_kit.ReleaseServer(work, site, port=PORT)

        exe_v2 = os.path.join(work, "v2.exe")
        with open(exe, "rb") as a, open(exe_v2, "wb") as b:
            b.write(a.read() + b"\0next release\0")
        msis = {}
        for name, version, program in (("v1", V1, exe), ("v2", V2, exe_v2)):
            stage = os.path.join(work, name + "-loader")
            os.makedirs(stage)
            shutil.copy(loader, os.path.join(stage, "WebView2Loader.dll"))
            msis[name] = msi_wine.build_msi(work, version, program, icon, FIRMWARE, name,
                                            loader=os.path.join(stage, "WebView2Loader.dll"))
        published = os.path.join(site, "VE-LUNA-2026.25.0-x64.msi")
        shutil.copy(msis["v2"], published)
        signature = signer.sign(published)
        server.publish("windows", "x86_64", V1, V2, published, signature)

        # A wine server left from elsewhere would hold the prefix outside this namespace.
        prefix = msi_wine.Prefix(prefix_path, stop_stray_server=True)
        prefix.uninstall_all()
        shutil.rmtree(prefix.app_data, ignore_errors=True)
        trusted = prefix.run(helper, "trust", msi_wine.windows_path(ca))
        check(trusted.returncode == 0, "the test authority was not trusted: %s" % trusted.stderr.decode())

        rc = prefix.msiexec("/i", msi_wine.windows_path(msis["v1"]))
        check(rc == 0, "v1 install exit %d" % rc)
        installed = os.path.join(prefix.install_dir, "VE-LUNA.exe")
        check(os.path.isfile(installed), "v1 is not installed")

        env = {k: v for k, v in prefix.env.items() if k != "VE_LUNA_NO_DIALOGS"}
        env.update(VE_LUNA_FAKE_WEBVIEW2="open", ZPR_LOG_LEVEL="debug")
        windows_exe = "C:\\" + os.path.relpath(installed, os.path.join(prefix.path, "drive_c")).replace("/", "\\")
        app = subprocess.Popen(["bash", msi_wine.NULL_DISPLAY, prefix.path, windows_exe], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Once v1 has its release record, the check finds the restarted application current.
        wait_for("the release check", lambda: any(r["path"].startswith("/api/") for r in server.requests()), 120)
        server.publish("windows", "x86_64", V1, V2, published, signature, current=True)
        answered = prefix.run(helper, "answer", TITLE, "120", env=env)
        check(answered.returncode == 0, "no update dialog: %s\nlog:\n%s" % (answered.stderr.decode(), prefix.log()))
        text = answered.stdout.decode("utf-8", "replace")
        check("VE-LUNA %s is now available -- you have %s." % (V2, V1) in text, "dialog text: %r" % text)
        try:
            status = app.wait(timeout=180)
        except subprocess.TimeoutExpired:
            raise AssertionError("the application did not exit after starting the installer:\n" + prefix.log())
        check(status == 0, "the application exited %d:\n%s" % (status, prefix.log()))
        check("Event from Updater: Updated" in prefix.log(), prefix.log())
        # msiexec upgrades, then starts the application again (AUTOLAUNCHAPP): its own check.
        wait_for("the restarted application's check", lambda: "Event from Updater: AlreadyUpToDate" in prefix.log(),
                 300)
        checks = [r for r in server.requests() if r["path"].startswith("/api/")]
        check(len(checks) == 2, "release checks: %s" % checks)
        closed = prefix.run(helper, "close", "VE-LUNA.Window", "120", env=env)
        check(closed.returncode == 0, "the restarted application shows no window: %s" % closed.stderr.decode())
        # Everything in the prefix, msiexec and the restarted application, has ended.
        prefix.wait_server(timeout=300)
        check("Error from Updater" not in prefix.log(), prefix.log())

        entries = prefix.entries()
        check(len(entries) == 1, "expected one uninstall entry, found %d" % len(entries))
        entry = next(iter(entries.values()))
        check(entry.get("DisplayVersion") == "26.25.0" and entry.get("Comments") == V2, "entry: %s" % entry)
        with open(installed, "rb") as a, open(exe_v2, "rb") as b:
            check(a.read() == b.read(), "the installed VE-LUNA.exe is not v2's")
        downloads = [r for r in server.requests() if r["path"].startswith("/dl/")]
        check(len(downloads) == 1 and downloads[0]["accept"] == "application/octet-stream", server.requests())
        print("ok   v1 offered v2, answered yes, exited; msiexec upgraded in place and started v2: one entry, v2's files")
        prefix.msiexec("/x", msi_wine.windows_path(msis["v2"]))
        return 0
    finally:
        if app and app.poll() is None:
            app.kill()
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    outer = in_namespace()
    if outer is not None:
        sys.exit(outer)
    sys.exit(msi_wine.main_guard(lambda: scenario(*sys.argv[1:7])))
