#!/bin/sh
# Installs the build into a temporary prefix and validates the launcher and
# the AppStream metadata there, as a distribution would.
#   validate-install.sh BUILD_DIR
# Exit 77 (skipped) when desktop-file-validate or appstreamcli is missing.
set -u
build=$1

for tool in desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "validate-install: $tool is not installed, skipping" >&2
    exit 77
  fi
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1

status=0
for file in bin/korvane bin/korvane-batch \
            share/applications/korvane.desktop \
            share/metainfo/io.korvane.Korvane.metainfo.xml \
            share/icons/hicolor/scalable/apps/korvane.svg \
            share/icons/hicolor/16x16/apps/korvane.png \
            share/icons/hicolor/32x32/apps/korvane.png \
            share/icons/hicolor/48x48/apps/korvane.png \
            share/icons/hicolor/64x64/apps/korvane.png \
            share/icons/hicolor/128x128/apps/korvane.png \
            share/icons/hicolor/256x256/apps/korvane.png \
            share/man/man1/korvane-batch.1.gz share/man/ko/man1/korvane-batch.1.gz \
            share/man/man1/korvane.1.gz share/man/ko/man1/korvane.1.gz \
            share/bash-completion/completions/korvane-batch \
            share/locale/en/LC_MESSAGES/korvane.mo; do
  if [ ! -s "$prefix/$file" ]; then
    echo "validate-install: $file was not installed" >&2
    status=1
  fi
done

desktop-file-validate "$prefix/share/applications/korvane.desktop" || status=1
# No network here: the URL checks are left out.
appstreamcli validate --no-net "$prefix/share/metainfo/io.korvane.Korvane.metainfo.xml" || status=1
exit $status
