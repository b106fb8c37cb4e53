#!/usr/bin/env bash
# Checks a built Debian package the way a packager would: it unpacks into a
# temporary root with every file where the install rules put it, the
# programs in it start, and it depends on what they need at run time.
set -euo pipefail

folder="$1"
shopt -s nullglob
packages=("$folder"/kelvaro_*_*.deb)
[ ${#packages[@]} -eq 1 ] || { echo "expected one kelvaro package in $folder, found ${#packages[@]}" >&2; exit 1; }
package="${packages[0]}"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"

expected=(
  usr/bin/kelvaro
  usr/bin/kelvaro-list
  usr/bin/kelvaro-demo-image
  usr/bin/kelvaro-recover
  usr/share/applications/org.example.kelvaro.desktop
  usr/share/metainfo/org.example.kelvaro.metainfo.xml
  usr/share/man/man1/kelvaro-list.1.gz
  usr/share/man/man1/kelvaro-recover.1.gz
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/kelvaro.png")
done

status=0
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || { echo "missing from the package: /$file" >&2; status=1; }
done
extra=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || { echo "not put there by the install rules: $extra" >&2; status=1; }

exec_line=$(grep '^Exec=' "$root/usr/share/applications/org.example.kelvaro.desktop" | cut -d= -f2 | cut -d' ' -f1)
[ -x "$root/usr/bin/$exec_line" ] || { echo "the menu entry starts $exec_line, which the package lacks" >&2; status=1; }
"$root/usr/bin/kelvaro-list" --version | grep -q '^kelvaro-list ' || { echo "kelvaro-list does not start" >&2; status=1; }
gzip -t "$root/usr/share/man/man1/kelvaro-list.1.gz" || status=1
"$root/usr/bin/kelvaro-recover" --version | grep -q '^kelvaro-recover ' || { echo "kelvaro-recover does not start" >&2; status=1; }
gzip -t "$root/usr/share/man/man1/kelvaro-recover.1.gz" || status=1

depends=$(dpkg-deb -f "$package" Depends)
# The desktop decodes a picture from each recording it finds.
for needed in libqt6widgets6 libqt6dbus6 libewf2 libavcodec libswscale fonts-liberation2; do
  grep -q "$needed" <<<"$depends" || { echo "Depends lacks $needed: $depends" >&2; status=1; }
done
recommends=$(dpkg-deb -f "$package" Recommends)
grep -q udisks2 <<<"$recommends" || { echo "Recommends lacks udisks2: $recommends" >&2; status=1; }
# apt shows the summary once, then the long text, each line indented by one space.
description=$(dpkg-deb -f "$package" Description)
summary=$(head -n 1 <<<"$description")
[ "$(grep -cF "$summary" <<<"$description")" -eq 1 ] || { echo "the summary is repeated in the description" >&2; status=1; }
! tail -n +2 <<<"$description" | grep -qvE '^ [^ ;]' || { echo "badly indented description:" >&2; echo "$description" >&2; status=1; }
[ $status -eq 0 ] && echo "$(basename "$package"): $(dpkg-deb -f "$package" Version), ${#expected[@]} files in place"
exit $status
