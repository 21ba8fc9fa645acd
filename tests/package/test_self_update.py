#!/usr/bin/python3
"""The installed package updates itself to the next release, through the real flow: v1 is
built against a release server of this test's own (its address and update key are build
settings), installed with apt-get and started from the PATH under Xvfb; the server offers a
minisign-signed v2 .deb; the dialog is answered "Yes" with the keyboard; the application
hands the package to the package installer and exits; then dpkg knows v2 and v2's files are
in place.

As root (these tests are) the application runs apt-get itself: there is no password to
ask, and polkit needs a running daemon that a root session here does not have. What pkexec
is given, and its refusal, are tested with stand-ins in tests/host/update/.

The test authority is trusted only inside a mount namespace of the test's own, where the
system's CA bundle is replaced by one that adds it: nothing outside the test trusts it.

    test_self_update.py    (root; ve-luna must not be installed)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(REPO, "tests", "e2e", "lib"), os.path.join(REPO, "tests", "fixtures", "update")]
import release_kit  # noqa: E402
import veluna_e2e as e2e  # noqa: E402

V1 = None  # read from the built package
V2 = "2026.25.0+27300000000"
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
DIALOG = "^A new version of VE-LUNA is available! $"


def run(*argv, **kw):
    kw.setdefault("check", True)
    return subprocess.run(list(argv), **kw)


def dpkg_version():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "ve-luna"], capture_output=True, text=True)
    return r.stdout.split()[-1] if r.returncode == 0 and "install ok installed" in r.stdout else None


def next_release(v1_deb, work):
    """v1's package as v2: the version raised and a file that only v2 has."""
    tree = os.path.join(work, "v2-tree")
    run("dpkg-deb", "-R", v1_deb, tree)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        lines = [("Version: " + V2 + "\n") if line.startswith("Version:") else line for line in f]
    with open(control, "w") as f:
        f.writelines(lines)
    with open(os.path.join(tree, "usr", "share", "doc", "ve-luna", "release-" + V2), "w") as f:
        f.write("the next release\n")
    deb = os.path.join(work, "site", "ve-luna_%s_amd64.deb" % V2)
    os.makedirs(os.path.dirname(deb), exist_ok=True)
    run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, deb, stdout=subprocess.DEVNULL)
    return deb


def main():
    global V1
    if os.geteuid() != 0:
        print("self-update test: needs root", file=sys.stderr)
        return 1
    if dpkg_version():
        print("self-update test: ve-luna is already installed here; not touching it", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="vl-self-update-")
    server = None
    try:
        ca = release_kit.localhost_certificate(work)
        signer = release_kit.Signer(work)
        os.makedirs(os.path.join(work, "site"))
        server = release_kit.ReleaseServer(work, os.path.join(work, "site"))

        print("== v1, built against the test's release server", flush=True)
        built = run("bash", os.path.join(REPO, "scripts", "package.sh"), os.path.join(REPO, "build-package-update"),
                    "-DVE_LUNA_UPDATE_BASE_URL=" + server.base, "-DVE_LUNA_UPDATE_PUBLIC_KEY=" + signer.public_key,
                    capture_output=True, text=True)
        v1_deb = built.stdout.strip().splitlines()[-1]
        V1 = run("dpkg-deb", "-f", v1_deb, "Version", capture_output=True, text=True).stdout.strip()
        v2_deb = next_release(v1_deb, work)
        server.publish("linux", "x86_64", V1, V2, v2_deb, signer.sign(v2_deb))

        run("apt-get", "install", "-y", "-qq", v1_deb, stdout=subprocess.DEVNULL,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        assert dpkg_version() == V1, dpkg_version()

        # The system's bundle and the test authority, seen only inside the namespace.
        bundle = os.path.join(work, "ca-certificates.crt")
        with open(bundle, "wb") as out:
            for part in (BUNDLE, ca):
                with open(part, "rb") as f:
                    out.write(f.read())
        ns = ["unshare", "-m", "--propagation", "private", "sh", "-c",
              'mount --bind "$0" ' + BUNDLE + ' && exec "$@"', bundle]

        print("== v1 offered v2: the dialog answered yes", flush=True)
        with e2e.VeLuna(exe="/usr/bin/ve-luna", prefix=ns, env={"ZPR_LOG_LEVEL": "debug"}) as app:
            def dialog():
                found = app.xvfb.run(["xdotool", "search", "--onlyvisible", "--name", DIALOG],
                                     capture_output=True, text=True)
                return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

            wid = e2e.wait_until("the update dialog", dialog, timeout=60)
            app.xvfb.run(["xdotool", "windowfocus", "--sync", wid], check=True, capture_output=True)
            app.xvfb.run(["xdotool", "key", "--clearmodifiers", "alt+y"], check=True, capture_output=True)
            deadline = time.monotonic() + 300
            while app.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
            status = app.proc.poll()
            log = app.log_text()
            assert status == 0, "the application did not exit after the installation (status %r):\n%s" % (status, log)
        assert "Event from Updater: Updated" in log, log
        assert "Error from Updater" not in log, log

        downloads = [r for r in server.requests() if r["path"].startswith("/dl/")]
        assert len(downloads) == 1 and downloads[0]["accept"] == "application/octet-stream", server.requests()
        assert dpkg_version() == V2, "dpkg knows %r, expected %r" % (dpkg_version(), V2)
        assert os.path.isfile("/usr/share/doc/ve-luna/release-" + V2), "v2's own file is not installed"
        print("ok   %s updated itself to %s through the package installer, and exited" % (V1, V2))
        return 0
    except AssertionError as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print("FAIL: %s\n%s%s" % (e, e.stdout or "", e.stderr or ""), file=sys.stderr)
        return 1
    finally:
        if server:
            server.stop()
        subprocess.run(["apt-get", "remove", "--purge", "-y", "-qq", "ve-luna"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
