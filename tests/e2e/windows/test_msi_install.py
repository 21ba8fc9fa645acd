#!/usr/bin/python3
"""The installer database under Wine's msiexec, all cases in one prefix, in order:

  1. v1 installs per user (/qn): the executable and resources\\firmware\\ in
     %LOCALAPPDATA%\\Programs\\VE-LUNA\\, a Start-menu shortcut to it with the product's
     icon, one uninstall entry (name, version, publisher, our own version text) and the
     product's icon in the installer's record of it;
  2. v2 upgrades in place: one entry, v2's version, v2's files (a firmware file that v2
     no longer ships is gone);
  3. a rebuild of v2 (same ProductVersion, other build metadata) replaces it, still one entry;
  4. v0 (older) is refused by its launch condition and changes nothing;
  5. uninstall leaves no program file, no shortcut and no entry, and keeps the user's
     data under %APPDATA%.

Wine's msiexec shows no launch-condition text without a user interface, so case 4 checks
the failed condition in the installer's log and the text in the database.

    test_msi_install.py PREFIX VE-LUNA.exe VE-LUNA.ico
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msi_wine  # noqa: E402

FIRMWARE = os.path.join(msi_wine.REPO, "resources", "firmware")


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def check_product_icon(prefix, icon):
    icons = prefix.product_icons()
    check(len(icons) == 1, "product icons: %s" % icons)
    local = prefix.linux_path(icons[0])
    check(os.path.isfile(local) and filecmp.cmp(local, icon, shallow=False),
          "the product's icon %s is not the application's" % icons[0])


def one_entry(prefix, version, version_text):
    entries = prefix.entries()
    check(len(entries) == 1, "expected one uninstall entry, found %d: %s" % (len(entries), list(entries)))
    entry = next(iter(entries.values()))
    check(entry.get("DisplayVersion") == version, "entry version %r, expected %r" % (entry.get("DisplayVersion"), version))
    check(entry.get("Comments") == version_text, "entry comment %r, expected %r" % (entry.get("Comments"), version_text))
    check(entry.get("Publisher", "").startswith("Tessaly Audio"), "entry publisher %r" % entry.get("Publisher"))
    check("/X{" in entry.get("UninstallString", ""), "entry uninstall command %r" % entry.get("UninstallString"))
    return entry


def installed_files(prefix):
    out = set()
    for root, _, files in os.walk(prefix.install_dir):
        out |= {os.path.relpath(os.path.join(root, f), prefix.install_dir) for f in files}
    return out


def check_installed(prefix, exe, firmware):
    want = {"VE-LUNA.exe"} | {os.path.join("resources", "firmware", f) for f in os.listdir(firmware)}
    got = installed_files(prefix)
    check(got == want, "installed files %s, expected %s" % (sorted(got), sorted(want)))
    check(filecmp.cmp(exe, os.path.join(prefix.install_dir, "VE-LUNA.exe"), shallow=False), "VE-LUNA.exe is not this release's")
    for f in os.listdir(firmware):
        check(filecmp.cmp(os.path.join(firmware, f), os.path.join(prefix.install_dir, "resources", "firmware", f),
                          shallow=False), "firmware file %s differs" % f)


def check_shortcut(prefix, icon):
    check(os.path.isfile(prefix.shortcut), "no Start-menu shortcut at " + prefix.shortcut)
    with open(prefix.shortcut, "rb") as f:
        lnk = f.read()
    target = b"Programs\\VE-LUNA\\VE-LUNA.exe"
    check(target in lnk or target.decode().encode("utf-16-le") in lnk, "the shortcut does not point at the executable")
    # The icon location: the product's icon, which the installer keeps in its own folder.
    icon_path = None
    for encoding in ("latin-1", "utf-16-le"):
        marker, drive = "VE_LUNA.ico".encode(encoding), "C:\\".encode(encoding)
        at = lnk.find(marker)
        if at > 0:
            start = lnk.rfind(drive, 0, at)
            icon_path = lnk[start:at + len(marker)].decode(encoding)
            break
    check(icon_path, "the shortcut names no icon")
    local = prefix.linux_path(icon_path)
    check(os.path.isfile(local) and filecmp.cmp(local, icon, shallow=False),
          "the shortcut's icon %s is not the application's" % icon_path)


def scenario(prefix_path, exe, icon):
    work = tempfile.mkdtemp(prefix="vl-msi-")
    try:
        prefix = msi_wine.Prefix(prefix_path)
        prefix.uninstall_all()
        shutil.rmtree(prefix.app_data, ignore_errors=True)

        exe_v2 = os.path.join(work, "v2.exe")
        with open(exe, "rb") as a, open(exe_v2, "wb") as b:
            b.write(a.read() + b"\0next release\0")  # an overlay: a different file that still runs
        firmware_v2 = os.path.join(work, "firmware-v2")
        shutil.copytree(FIRMWARE, firmware_v2)
        dropped = sorted(os.listdir(firmware_v2))[0]
        os.remove(os.path.join(firmware_v2, dropped))

        v1 = msi_wine.build_msi(work, "2026.24.0+27278842238", exe, icon, FIRMWARE, "v1")
        v2 = msi_wine.build_msi(work, "2026.25.0+27300000000", exe_v2, icon, firmware_v2, "v2")
        v2b = msi_wine.build_msi(work, "2026.25.0+27300000001", exe_v2, icon, firmware_v2, "v2b")
        v0 = msi_wine.build_msi(work, "2026.23.0+27200000000", exe, icon, FIRMWARE, "v0")

        rc = prefix.msiexec("/i", msi_wine.windows_path(v1))
        check(rc == 0, "v1 install exit %d" % rc)
        check_installed(prefix, exe, FIRMWARE)
        check_shortcut(prefix, icon)
        one_entry(prefix, "26.24.0", "2026.24.0+27278842238")
        check_product_icon(prefix, icon)
        print("ok   v1 installed per user: files, shortcut with the icon, one uninstall entry")

        rc = prefix.msiexec("/i", msi_wine.windows_path(v2))
        check(rc == 0, "v2 install exit %d" % rc)
        check_installed(prefix, exe_v2, firmware_v2)
        one_entry(prefix, "26.25.0", "2026.25.0+27300000000")
        print("ok   v2 upgraded v1 in place: one entry, v2's files, %s gone" % dropped)

        rc = prefix.msiexec("/i", msi_wine.windows_path(v2b))
        check(rc == 0, "v2 rebuild install exit %d" % rc)
        one_entry(prefix, "26.25.0", "2026.25.0+27300000001")
        print("ok   a rebuild of the same version replaced it: one entry")

        log = os.path.join(work, "v0.log")
        rc = prefix.msiexec("/i", msi_wine.windows_path(v0), log=log)
        check(rc != 0, "the older v0 was installed over v2")
        with open(log, "rb") as f:
            text = f.read().decode("latin-1")
        check("Found application" in text and "LaunchConditions. Return value 0" in text.replace("\r", ""),
              "v0 was not stopped by its launch condition:\n" + text[-2000:])
        check_installed(prefix, exe_v2, firmware_v2)
        one_entry(prefix, "26.25.0", "2026.25.0+27300000001")
        table = subprocess.run(["msiinfo", "export", v0, "LaunchCondition"], capture_output=True, text=True).stdout
        check("NOT NEWERFOUND\tA newer version of VE-LUNA is already installed." in table, "launch condition: " + table)
        print("ok   the older v0 was refused; v2 stays")

        os.makedirs(prefix.app_data, exist_ok=True)
        kept = os.path.join(prefix.app_data, ".window-state")
        with open(kept, "w") as f:
            f.write('{"main":{}}')
        rc = prefix.msiexec("/x", msi_wine.windows_path(v2b))
        check(rc == 0, "uninstall exit %d" % rc)
        left = installed_files(prefix) if os.path.isdir(prefix.install_dir) else set()
        check(not left and not os.path.exists(prefix.install_dir), "uninstall left %s" % sorted(left))
        check(not os.path.exists(prefix.shortcut), "uninstall left the shortcut")
        check(not prefix.entries(), "uninstall left the entry")
        check(os.path.isfile(kept), "uninstall removed the user's data under %APPDATA%")
        print("ok   uninstalled: no program file, shortcut or entry; %APPDATA% data kept")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(msi_wine.main_guard(lambda: scenario(*sys.argv[1:4])))
