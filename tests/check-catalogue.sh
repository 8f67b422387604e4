#!/bin/sh
# Checks the message catalogues against the sources: every text that the
# sources mark for translation (Tr, TrQ, TrNoop) has a translation in each
# po/<lang>.po that is neither missing, empty nor fuzzy, and the formats
# (%d, %s, %1) agree.
#   check-catalogue.sh SOURCE_DIR
set -u
source_dir=$1
cd "$source_dir" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xgettext --from-code=UTF-8 --language=C++ --keyword=Tr --keyword=TrQ --keyword=TrNoop \
  --package-name=korvane -o "$work/korvane.pot" \
  ui/*.cpp app/*.cpp cli/*.cpp batch/*.cpp imaging/*.cpp imaging/*/*.cpp jpegfile/*.cpp fileio/*.h i18n/*.cpp || exit 1
count=$(grep -c '^msgid ' "$work/korvane.pot")
echo "check-catalogue: $((count - 1)) messages in the sources"

status=0
for po in po/*.po; do
  # Missing, untranslated and fuzzy entries all count as missing here.
  msgcmp "$po" "$work/korvane.pot" || status=1
  stats=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1) || status=1
  echo "check-catalogue: $po: $stats"
  case $stats in
    *fuzzy* | *untranslated*) echo "check-catalogue: $po is not finished" >&2; status=1 ;;
  esac
done
exit $status
