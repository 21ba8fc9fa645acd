#!/usr/bin/python3
"""Writes the installer database's source (WiX, for Debian's wixl) for one release.

A per-user install without administrator rights into %LOCALAPPDATA%\\Programs\\VE-LUNA\\
with resources\\firmware\\ beside the executable, a Start-menu shortcut and an uninstall
entry with the application's icon; started again at the end when AUTOLAUNCHAPP is set (the
self-update sets it). One fixed UpgradeCode for every release: an older or equal installed
version is removed first (one entry, never two), a newer one refuses the install with
DOWNGRADE_TEXT. The user's data under %APPDATA% is not the installer's.

    make-wxs.py --version-text 2026.24.0+27278842238 --exe VE-LUNA.exe --icon VE-LUNA.ico \
                --firmware resources/firmware [--loader WebView2Loader.dll] --out VE-LUNA.wxs \
                [--msi VE-LUNA.msi]
    make-wxs.py --product-version 2026.24.0+27278842238     prints 26.24.0
"""
import argparse
import os
import re
import subprocess
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Never change: it is what makes every release an upgrade of the one before.
UPGRADE_CODE = "7096E0A3-D532-4E1F-BB0E-CF7B0B001830"
# Component ids are derived from it and the file's place, so a file keeps its component.
COMPONENT_NAMESPACE = uuid.UUID(UPGRADE_CODE)
PRODUCT = "VE-LUNA"
MANUFACTURER = "Tessaly Audio ®"
DESCRIPTION = "Solaridge Control Center"
REGISTRY_KEY = r"Software\Tessaly Audio\VE-LUNA"
DOWNGRADE_TEXT = "A newer version of VE-LUNA is already installed. Uninstall it first to install this older one."

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$")


def product_version(text):
    """The installer's ProductVersion (at most 255.255.65535) for our version text.

    Year.release.patch maps to (year - 2000).release.patch; the pre-release part and the
    build metadata have no place in it, so every release must raise year, release or
    patch (packages of equal ProductVersion replace each other)."""
    m = SEMVER.match(text)
    if not m:
        raise ValueError("not a semantic version: %r" % text)
    year, release, patch = (int(g) for g in m.groups())
    if not 2000 <= year <= 2255:
        raise ValueError("the major version %d is not a year from 2000 to 2255: %r" % (year, text))
    if release > 255:
        raise ValueError("the minor version %d is above 255: %r" % (release, text))
    if patch > 65535:
        raise ValueError("the patch number %d is above 65535: %r" % (patch, text))
    return "%d.%d.%d" % (year - 2000, release, patch)


# Upgrade table attributes.
ONLY_DETECT, MIN_INCLUSIVE, MAX_INCLUSIVE = 0x2, 0x100, 0x200


def upgrade_table(version):
    """Any installed version up to this one, this one included, is removed first
    (OLDERFOUND); a newer one is only detected (NEWERFOUND) and stops the install."""
    rows = [
        ("UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove", "ActionProperty"),
        ("s38", "S20", "S20", "S255", "i4", "S255", "s72"),
        ("Upgrade", "UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes"),
        ("{%s}" % UPGRADE_CODE, "0.0.0", version, "", str(MIN_INCLUSIVE | MAX_INCLUSIVE), "", "OLDERFOUND"),
        ("{%s}" % UPGRADE_CODE, version, "", "", str(ONLY_DETECT), "", "NEWERFOUND"),
    ]
    return "".join("\t".join(r) + "\n" for r in rows)


def ident(prefix, name):
    return prefix + "_" + re.sub(r"[^A-Za-z0-9_.]", "_", name)


def guid(place):
    return str(uuid.uuid5(COMPONENT_NAMESPACE, place)).upper()


def source_path(path, base):
    # wixl takes sources relative to where it runs, never absolute ones.
    return os.path.relpath(os.path.abspath(path), base)


def component(cid, place, files, base, extra=""):
    # A per-user component's key is a value under HKCU, not a file in the profile.
    lines = ['<Component Id="%s" Guid="%s" Win64="yes">' % (cid, guid(place))]
    lines.append('  <RegistryValue Root="HKCU" Key=%s Name="%s" Type="integer" Value="1" KeyPath="yes"/>'
                 % (quoteattr(REGISTRY_KEY), cid))
    for fid, source, name in files:
        lines.append('  <File Id="%s" Name=%s Source=%s/>' % (fid, quoteattr(name), quoteattr(source_path(source, base))))
    if extra:
        lines.append(extra)
    lines.append("</Component>")
    return "\n".join(lines)


def wxs(version_text, exe, icon, firmware, loader, base):
    version = product_version(version_text)
    firmware_files = sorted(f for f in os.listdir(firmware) if os.path.isfile(os.path.join(firmware, f)))
    app_files = [("VE_LUNA.exe", exe, "VE-LUNA.exe")]
    if loader:
        app_files.append(("WebView2Loader.dll", loader, "WebView2Loader.dll"))
    app = component("App", "INSTALLDIR", app_files, base,
                    '  <RemoveFolder Id="RemoveInstallDir" On="uninstall"/>')
    resources = component("Resources", "ResourcesDir", [], base,
                          '  <RemoveFolder Id="RemoveResourcesDir" On="uninstall"/>')
    fw = component("Firmware", "FirmwareDir",
                   [(ident("fw", f), os.path.join(firmware, f), f) for f in firmware_files], base,
                   '  <RemoveFolder Id="RemoveFirmwareDir" On="uninstall"/>')
    shortcut = component("Shortcut", "ProgramMenuFolder", [], base,
                         '  <Shortcut Id="StartMenuShortcut" Name="VE-LUNA" Description=%s Target="[INSTALLDIR]VE-LUNA.exe"'
                         ' WorkingDirectory="INSTALLDIR" Icon="VE_LUNA.ico"/>' % quoteattr(DESCRIPTION))
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
<Product Id="*" Name="{PRODUCT}" Language="1033" Version="{version}" Manufacturer={quoteattr(MANUFACTURER)}
         UpgradeCode="{UPGRADE_CODE}">
<Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
         Description={quoteattr(DESCRIPTION)} Comments={quoteattr(PRODUCT + " " + version_text)}
         Manufacturer={quoteattr(MANUFACTURER)}/>
<Media Id="1" Cabinet="ve_luna.cab" EmbedCab="yes"/>
<Icon Id="VE_LUNA.ico" SourceFile={quoteattr(source_path(icon, base))}/>
<Property Id="ARPPRODUCTICON" Value="VE_LUNA.ico"/>
<Property Id="ARPNOMODIFY" Value="1"/>
<Property Id="ARPCOMMENTS" Value={quoteattr(version_text)}/>
<Upgrade Id="{UPGRADE_CODE}">
  <UpgradeVersion Minimum="0.0.0" IncludeMinimum="yes" Maximum="{version}" IncludeMaximum="yes"
                  Property="OLDERFOUND"/>
  <UpgradeVersion Minimum="{version}" IncludeMinimum="no" OnlyDetect="yes" Property="NEWERFOUND"/>
</Upgrade>
<Condition Message={quoteattr(DOWNGRADE_TEXT)}>NOT NEWERFOUND</Condition>
<!-- The self-update runs msiexec with AUTOLAUNCHAPP=True: the new version starts again. -->
<CustomAction Id="LaunchApplication" FileKey="VE_LUNA.exe" ExeCommand="" Return="asyncNoWait" Impersonate="yes"/>
<!-- Numbers, not After=: wixl places the first action after the last one otherwise. The
     older version goes first (right after InstallValidate, 1400), so nothing of it stays. -->
<InstallExecuteSequence>
  <RemoveExistingProducts Sequence="1401"/>
  <Custom Action="LaunchApplication" Sequence="6601">AUTOLAUNCHAPP AND NOT REMOVE</Custom>
</InstallExecuteSequence>
<Directory Id="TARGETDIR" Name="SourceDir">
 <Directory Id="LocalAppDataFolder">
  <Directory Id="ProgramsDir" Name="Programs">
   <Directory Id="INSTALLDIR" Name="VE-LUNA">
{app}
    <Directory Id="ResourcesDir" Name="resources">
{resources}
     <Directory Id="FirmwareDir" Name="firmware">
{fw}
     </Directory>
    </Directory>
   </Directory>
  </Directory>
 </Directory>
 <Directory Id="ProgramMenuFolder">
{shortcut}
 </Directory>
</Directory>
<Feature Id="Complete" Level="1">
  <ComponentRef Id="App"/>
  <ComponentRef Id="Resources"/>
  <ComponentRef Id="Firmware"/>
  <ComponentRef Id="Shortcut"/>
</Feature>
</Product>
</Wix>
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--product-version", metavar="VERSION_TEXT")
    ap.add_argument("--version-text")
    ap.add_argument("--exe")
    ap.add_argument("--icon")
    ap.add_argument("--firmware")
    ap.add_argument("--loader")
    ap.add_argument("--out", help="the .wxs file")
    ap.add_argument("--msi", help="also build this installer database with wixl")
    args = ap.parse_args()
    try:
        if args.product_version:
            print(product_version(args.product_version))
            return 0
        if not all([args.version_text, args.exe, args.icon, args.firmware, args.out]):
            ap.error("--version-text, --exe, --icon, --firmware and --out are needed")
        base = os.path.dirname(os.path.abspath(args.out))
        text = wxs(args.version_text, args.exe, args.icon, args.firmware, args.loader, base)
    except ValueError as e:
        print("make-wxs: " + str(e), file=sys.stderr)
        return 1
    os.makedirs(base, exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    if args.msi:
        # wixl reports unknown attributes only as warnings: any output is a fault here.
        run = subprocess.run(["wixl", "-a", "x64", "-o", os.path.abspath(args.msi), os.path.basename(args.out)],
                             cwd=base, capture_output=True, text=True)
        if run.returncode != 0 or run.stderr.strip():
            sys.stderr.write(run.stdout + run.stderr)
            print("make-wxs: wixl failed on " + args.out, file=sys.stderr)
            return 1
        # wixl drops IncludeMaximum, which would leave a rebuild of the same version
        # installed beside the one before: the table is written again, as meant.
        idt = os.path.join(base, "Upgrade.idt")
        with open(idt, "w", encoding="utf-8", newline="\r\n") as f:
            f.write(upgrade_table(product_version(args.version_text)))
        run = subprocess.run(["msibuild", os.path.abspath(args.msi), "-i", "Upgrade.idt"], cwd=base,
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stderr.strip():
            sys.stderr.write(run.stdout + run.stderr)
            print("make-wxs: msibuild could not write the Upgrade table", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
