#!/bin/sh
# Builds the Debian package of a build tree and checks it as a distribution
# would: lintian reports no error, the manual pages render, and the programs
# of the unpacked package find their catalogue.
#   package-test.sh BUILD_DIR
# Exit 77 (skipped) when cpack's Debian tools (dpkg-deb) are missing.
set -u
build=$1
command -v dpkg-deb >/dev/null 2>&1 || { echo "package-test: dpkg-deb is missing, skipping" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/*.deb)
echo "package-test: $(basename "$deb")"
status=0

if command -v lintian >/dev/null 2>&1; then
  lintian --allow-root --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
  sed 's/^/package-test: lintian: /' "$work/lintian.log"
  grep -q '^E: ' "$work/lintian.log" && { echo "package-test: lintian reports errors" >&2; status=1; }
else
  echo "package-test: lintian is not installed, not run"
fi

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Recommends | grep -q qt6-translations-l10n ||
  { echo "package-test: qt6-translations-l10n is not recommended" >&2; status=1; }
for file in usr/share/doc/korvane/copyright usr/share/doc/korvane/changelog.gz \
            usr/share/locale/en/LC_MESSAGES/korvane.mo \
            usr/share/bash-completion/completions/korvane-batch; do
  [ -s "$work/root/$file" ] || { echo "package-test: no $file" >&2; status=1; }
done

# Each page renders without a warning from the formatter.
for page in "$work"/root/usr/share/man/man1/*.1.gz "$work"/root/usr/share/man/ko/man1/*.1.gz; do
  lang=en_US.UTF-8
  case $page in */ko/*) lang=ko_KR.UTF-8 ;; esac
  name=${page#"$work/root/"}
  if ! LC_ALL=$lang MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/page.err" ||
     [ -s "$work/page.err" ] || ! grep -q 'korvane' "$work/page"; then
    echo "package-test: $name does not render:" >&2
    cat "$work/page.err" >&2
    status=1
  else
    echo "package-test: $name renders, $(wc -l <"$work/page") lines"
  fi
done
for page in korvane-batch korvane; do
  [ -s "$work/root/usr/share/man/man1/$page.1.gz" ] || { echo "package-test: no $page(1)" >&2; status=1; }
  [ -s "$work/root/usr/share/man/ko/man1/$page.1.gz" ] || { echo "package-test: no Korean $page(1)" >&2; status=1; }
done

# The unpacked program finds the catalogue next to its bin folder.
summary=$(env -u LC_ALL -u LANGUAGE LANG=en_US.UTF-8 "$work/root/usr/bin/korvane-batch" "$work" "$work/out")
[ "$summary" = "No JPEG files!" ] || { echo "package-test: unpacked korvane-batch said '$summary'" >&2; status=1; }
exit $status
