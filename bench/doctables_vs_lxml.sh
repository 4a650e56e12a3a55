#!/usr/bin/env bash
# A nested document into related tables: stratus-xml against the same job written with Python
# and lxml (bench/doctables_lxml.py), side by side with farm-bench when it is there, else with
# bash's time. DOC defaults to the kanji dictionary of Debian's kanjidic-xml (15.6 MB).
#   bench/doctables_vs_lxml.sh [DOC] [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../build}
doc=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -z "$doc" ]]; then
  zcat /usr/share/edict/kanjidic2.xml.gz > "$work/kanjidic2.xml"
  doc=$work/kanjidic2.xml
fi
ours="rm -f $work/a.db; exec $build/cli/stratus-xml import $doc $work/a.db --quiet"
theirs="rm -f $work/b.db; exec /usr/bin/python3 $here/doctables_lxml.py $doc $work/b.db"
if command -v farm-bench >/dev/null; then
  farm-bench -n 5 --timeout 600 --vs "sh -c '$theirs'" -- sh -c "$ours"
else
  time sh -c "$ours"
  time sh -c "$theirs"
fi
