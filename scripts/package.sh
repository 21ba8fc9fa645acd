#!/usr/bin/env bash
# Builds the Debian package of the application with dpkg-deb, then checks it with
# lintian (no errors allowed) and desktop-file-validate.
#   scripts/package.sh [build folder [cmake options...]]   (default build-package)
# Writes {build folder}/ve-luna_{version}_{arch}.deb and prints its path last. The options
# go to cmake (the self-update test builds one against its own release server).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/setup.sh --package

out=${1:-build-package}
[ "$#" -eq 0 ] || shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Debian's hardening and optimisation flags, as a package build of Debian's own gets them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# g++ 12 with these flags warns falsely (-Wrestrict) inside std::string's own operator+
# (GCC bug 105651), which -Werror would turn into a failed build.
export CXXFLAGS="$CXXFLAGS $CPPFLAGS -Wno-restrict"
flags=()
[ "${CI:-}" = "true" ] && flags+=(-DVE_LUNA_WERROR=ON)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" "$@" >/dev/null
cmake --build "$out" -j "$(nproc)" --target ve-luna ve-luna-discover ve-luna-icon ve-luna-resources

version=$(sed -n 's/.*std::string versionText = "\([^"]*\)".*/\1/p' host/app/AppContext.h)
[ -n "$version" ] || { echo "package: no version in host/app/AppContext.h" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="$out/ve-luna_${version}_${arch}.deb"

root="$out/deb-root"
rm -rf "$root" "$out/deb-work"
umask 022
lib="$root/usr/lib/ve-luna"
install -d "$lib" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/ve-luna" "$root/DEBIAN"
for exe in ve-luna ve-luna-discover; do
  install -m 0755 "$out/$exe" "$lib/$exe"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$exe"
  ln -s "../lib/ve-luna/$exe" "$root/usr/bin/$exe"
  gzip -9n <"packaging/linux/$exe.1" >"$root/usr/share/man/man1/$exe.1.gz"
done
# The firmware beside the executables: the application looks for it there.
install -d "$lib/resources/firmware"
find resources/firmware -maxdepth 1 -type f -exec install -m 0644 {} "$lib/resources/firmware/" \;

install -m 0644 packaging/linux/ve-luna.desktop "$root/usr/share/applications/ve-luna.desktop"
for size in 16 22 24 32 48 64 128 256 512; do
  dir="$root/usr/share/icons/hicolor/${size}x${size}/apps"
  install -d "$dir"
  "$out/tools/ve-luna-icon" "$size" "$dir/ve-luna.png"
  chmod 0644 "$dir/ve-luna.png"
done

install -m 0644 packaging/linux/copyright "$root/usr/share/doc/ve-luna/copyright"
{
  echo "ve-luna ($version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Tessaly Audio <support@ve-luna.invalid>  $(date -R -u -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)")"
} | gzip -9n >"$root/usr/share/doc/ve-luna/changelog.gz"

# Depends from the libraries the executables link, as dpkg-shlibdeps finds them.
mkdir -p "$out/deb-work/debian"
printf 'Source: ve-luna\n\nPackage: ve-luna\nArchitecture: any\n' >"$out/deb-work/debian/control"
depends=$(cd "$out/deb-work" && dpkg-shlibdeps -O "$lib/ve-luna" "$lib/ve-luna-discover" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# libcurl is opened at run time (host/platform/posix/CurlOnDemand.cpp), so no link names it.
# The self-update installs the next release's package through pkexec.
depends="$depends, libcurl4, pkexec | policykit-1"

installed=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: ve-luna
Version: $version
Architecture: $arch
Maintainer: Tessaly Audio <support@ve-luna.invalid>
Installed-Size: $installed
Depends: $depends
Section: sound
Priority: optional
Description: Solaridge Control Center for networked power amplifiers
 VE-LUNA finds Tessaly Audio amplifiers on the local networks by DNS-SD, lists
 them, shows each device's own web interface and updates their firmware in
 batches of twenty from the firmware files it ships.
 .
 ve-luna-discover prints what the discovery finds, for diagnosis in the field.
CONTROL
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/ve-luna.desktop" && echo "ve-luna.desktop: valid"
echo "== lintian"
lintian_out=$(lintian --fail-on none "$deb" 2>&1 || true)
[ -n "$lintian_out" ] && echo "$lintian_out" || echo "(nothing reported)"
if grep -q '^E: ' <<<"$lintian_out"; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
echo "$deb"
