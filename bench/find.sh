#!/usr/bin/env bash
# Find at N records (default 1,000,000), each figure beside its anchor from the same run:
# every keystroke in "Find" (the engine alone and the dialog) beside SQLite's LIKE '%TEXT%' over
# the eleven fields of the same file and grep -i over our own CSV export of it; what the find
# text costs: the file with it beside without it, a durable post and an import (of the first
# 100,000 records of that export into an empty table) with its triggers beside without them,
# and the catch-up of the find text after the import. Prints a markdown table.
#
# Usage: bench/find.sh <build dir> [N]
# The table is the benchmarks' cache (<build dir>/bench-data/<N>, or $KALVO_BENCH_DATA/<N>),
# generated when missing; the work is done on a copy in <build dir>/bench-find, removed at the
# end. The find text of the generated table is all stale; bringing it up to date (`kalvo find`,
# timed) takes long at 10,000,000 records, so the copy it gives is kept beside the table
# (<N>-find) and later runs start from that copy, which is brought up to date the same way and
# kept anew when that took long (a build whose find text has another shape). KALVO_FIND_FRESH=1
# starts from the generated table. KALVO_FIND_RUNS: the runs of each keystroke (default 9).
set -euo pipefail
export LC_ALL=C.UTF-8

build=$(cd "${1:?usage: $0 <build dir> [N]}" && pwd)
records=${2:-1000000}
data=${KALVO_BENCH_DATA:-$build/bench-data}
kalvo=$build/app/kalvo
probe=$build/bench/kalvo_find_bench
for program in "$kalvo" "$probe" "$build/bench/kalvo_generate"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done
pristine=$data/$records/mvkdata/Kalvo2.db
if [ ! -f "$pristine" ]; then
    mkdir -p "$data/$records"
    "$build/bench/kalvo_generate" "$data/$records" "$records" >&2
fi
work=$build/bench-find
rm -rf "$work"
mkdir -p "$work/mvkdata"
trap 'rm -rf "$work"' EXIT
kept=$data/$records-find/mvkdata/Kalvo2.db
if [ -f "$kept" ] && [ -z "${KALVO_FIND_FRESH:-}" ]; then
    from="the kept copy"
    cp "$kept" "$work/mvkdata/Kalvo2.db"
else
    from="the generated table, all stale"
    cp "$pristine" "$work/mvkdata/Kalvo2.db"
fi
cd "$work"

millis() { echo "${EPOCHREALTIME/./}"; }
start=$(millis)
"$kalvo" find xyzq > /dev/null
catch_up_ms=$(( ($(millis) - start) / 1000 ))
if [ "$catch_up_ms" -gt 1000 ]; then
    mkdir -p "$(dirname "$kept")"
    cp mvkdata/Kalvo2.db "$kept.new"
    mv "$kept.new" "$kept"
fi
"$kalvo" export export.csv
head -n 100001 export.csv > import.csv

texts=("mül" "str" "schmidt" "711 12" "berlin" "@web.de" "xyzq" "a" "mü")
declare -A grep_ms
for i in "${!texts[@]}"; do
    times=()
    for _ in 1 2 3; do
        start=$(millis)
        # Into a file: grep writing to /dev/null stops at the first match.
        grep -ci -- "${texts[$i]}" export.csv > grep-count.txt || true
        times+=($(( ($(millis) - start) / 1000 )))
    done
    grep_ms[$i]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
done

QT_QPA_PLATFORM=offscreen "$probe" "$work" "$work/import.csv" > probe.txt
value() { awk -v k="$1" '$1 == k { print $2 }' probe.txt; }

sqlite3 mvkdata/Kalvo2.db "VACUUM INTO 'with.db'"
cp with.db without.db
sqlite3 without.db 'DROP TRIGGER IF EXISTS "Kalvo2#find+"; DROP TRIGGER IF EXISTS "Kalvo2#find~";
    DROP TRIGGER IF EXISTS "Kalvo2#find-"; DROP TABLE _kalvo_find; DROP TABLE _kalvo_find_stale; DROP TABLE _kalvo_find_rank; VACUUM;'
with_mb=$(( $(stat -c %s with.db) / 1048576 ))
without_mb=$(( $(stat -c %s without.db) / 1048576 ))

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }
echo "| operation | N | ours | anchor, same run | ratio | goal |"
echo "|---|---:|---:|---:|---:|---|"
for i in "${!texts[@]}"; do
    t=${texts[$i]}
    echo "| keystroke in \"Find\": \"$t\" ($(awk -v k="dialog_${i}_says" '$1 == k { $1 = ""; print substr($0, 2) }' probe.txt)), dialog, list painted | $records | $(value "dialog_${i}_ms") ms | $(value "like_${i}_ms") ms (sqlite3 LIKE) | $(ratio "$(value "dialog_${i}_ms")" "$(value "like_${i}_ms")") | ≤ 16.7 ms |"
    echo "| the same, until the count is shown | $records | $(value "counted_${i}_ms") ms | ${grep_ms[$i]} ms (grep -i over the CSV export) | $(ratio "$(value "counted_${i}_ms")" "${grep_ms[$i]}") | |"
    echo "| the same, engine alone: first 200 / with the count (Finder) | $records | $(value "first_${i}_ms") / $(value "engine_${i}_ms") ms | ${grep_ms[$i]} ms (grep -i over the CSV export) | $(ratio "$(value "engine_${i}_ms")" "${grep_ms[$i]}") | |"
done
echo "| file with the find text beside without it (VACUUM INTO both) | $records | $with_mb MB | $without_mb MB | $(ratio "$with_mb" "$without_mb") | ≤ 2× |"
echo "| durable post of a new record, with the find triggers beside without | $records | $(value post_with_ms) ms | $(value post_without_ms) ms | $(ratio "$(value post_with_ms)" "$(value post_without_ms)") | ≤ 1.3× |"
echo "| import of 100,000 records into an empty table, with the triggers beside without | 100,000 | $(value import_with_ms) ms | $(value import_without_ms) ms | $(ratio "$(value import_with_ms)" "$(value import_without_ms)") | ≤ 1.3× |"
echo "| the find text of those 100,000 brought up to date afterwards | 100,000 | $(value import_catch_up_ms) ms | $(value import_without_ms) ms (the import) | $(ratio "$(value import_catch_up_ms)" "$(value import_without_ms)") | |"
echo "| the find text brought up to date before the run (\`kalvo find\`, from $from) | $records | $catch_up_ms ms | — | — | (after the first paint) |"
