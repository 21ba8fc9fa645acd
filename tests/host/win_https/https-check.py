#!/usr/bin/python3
"""Runs the Windows HTTPS test (HttpsGetTest.cpp) under Wine against release servers on
127.0.0.1 that present certificates made here:

  trusted     signed by a test authority that the test adds to the current user's Root
              store, inside this test's own Wine prefix only;
  wrong-host  signed by that authority, but for another host name;
  untrusted   signed by an authority that no store holds;
  plain       plain http, the target of a redirect that must not be followed.

They are addressed as "localhost" (WinHTTP tries its IPv4 address first): Wine's check of
the host name reads the certificate's DNS names only, not the IP addresses beside them.

  https-check.py PREFIX test_win_https.exe [gtest args...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SERVER = os.path.join(SOURCE, "tests", "fixtures", "update", "release_server.py")


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def authority(name, cwd):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", name + ".key", "-out", name + ".crt", cwd=cwd)


def leaf(name, ca, alt, cwd):
    with open(os.path.join(cwd, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % alt)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + alt.split(":", 1)[1],
            "-keyout", name + ".key", "-out", name + ".csr", cwd=cwd)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
            "-days", "2", "-extfile", name + ".ext", "-out", name + ".crt", cwd=cwd)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    prefix, exe, *rest = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="vl-win-https-")
    servers = []
    try:
        authority("test-ca", work)
        authority("other-ca", work)
        leaf("trusted", "test-ca", "DNS:localhost", work)
        leaf("wrong-host", "test-ca", "DNS:elsewhere.invalid", work)
        leaf("untrusted", "other-ca", "DNS:localhost", work)
        with open(os.path.join(work, "package.bin"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 5))  # more than one read of the client's buffer
        routes = os.path.join(work, "routes.json")
        with open(routes, "w") as f:
            json.dump({}, f)
        ports = {}
        for name in ("trusted", "wrong-host", "untrusted", "plain"):
            tls = [] if name == "plain" else ["--cert", os.path.join(work, name + ".crt"),
                                              "--key", os.path.join(work, name + ".key")]
            p = subprocess.Popen(
                ["/usr/bin/python3", SERVER, "--root", work, "--routes", routes, "--log", os.path.join(work, name + ".log"),
                 *tls], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            servers.append(p)
            ports[name] = int(p.stdout.readline())
        untrusted = "https://localhost:%d" % ports["untrusted"]
        trusted = "https://localhost:%d" % ports["trusted"]
        plain = "http://localhost:%d" % ports["plain"]
        # /hop/1 ... /hop/6 lead to the release record one redirect at a time.
        hops = {"/hop/%d" % i: {"status": 302, "location": "/hop/%d" % (i + 1), "body": ""} for i in range(1, 6)}
        hops["/hop/6"] = {"status": 302, "location": trusted + "/release.json", "body": ""}
        bound = 256 * 1024
        with open(routes, "w") as f:
            json.dump({
                **hops,
                "/to-plain": {"status": 302, "location": plain + "/release.json", "body": ""},
                "/over": {"status": 200, "size": bound + 1, "type": "application/octet-stream"},
                "/over-chunked": {"status": 200, "size": bound + 1, "chunk": 4096, "type": "application/octet-stream"},
                "/at-bound": {"status": 200, "size": bound, "chunk": 4096, "type": "application/octet-stream"},
                "/trickle": {"status": 200, "trickle": 0.2},
                "/silent": {"status": 200, "size": 100 * 1024, "stall": 4096, "type": "application/octet-stream"},
                "/silent-release": {"status": 200, "body": json.dumps(
                    {"version": "9.9.9", "url": trusted + "/silent", "signature": "c2lnbmF0dXJl"})},
                "/mute": {"mute": 30},
                "/cut": {"status": 200, "size": 100 * 1024, "stall": 4096, "silence": 0,
                         "type": "application/octet-stream"},
                "/release.json": {"status": 200, "body": '{"version":"9.9.9"}'},
                "/package.bin": {"file": "package.bin", "type": "application/octet-stream"},
                "/none": {"status": 204},
                "/gone": {"status": 410, "body": "withdrawn"},
                "/away": {"status": 302, "location": untrusted + "/release.json", "body": ""},
            }, f)
        env = dict(os.environ,
                   VE_LUNA_WINEPREFIX=prefix,
                   VL_HTTPS_TEST_CA=windows_path(os.path.join(work, "test-ca.crt")),
                   VL_HTTPS_TEST_PACKAGE=windows_path(os.path.join(work, "package.bin")),
                   VL_HTTPS_TEST_TRUSTED=trusted,
                   VL_HTTPS_TEST_TRUSTED_LOG=windows_path(os.path.join(work, "trusted.log")),
                   VL_HTTPS_TEST_PLAIN=plain,
                   VL_HTTPS_TEST_PLAIN_LOG=windows_path(os.path.join(work, "plain.log")),
                   VL_HTTPS_TEST_WRONG_HOST="https://localhost:%d" % ports["wrong-host"],
                   VL_HTTPS_TEST_UNTRUSTED=untrusted)
        return subprocess.run(["bash", os.path.join(SOURCE, "scripts", "wine-run.sh"), exe, *rest], env=env).returncode
    finally:
        for p in servers:
            p.stdin.close()
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
