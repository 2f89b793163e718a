#!/usr/bin/env bash
# The command line as whole processes, each beside another program doing the same work on the
# same data, the two taking turns:
#   kalvo import of our own CSV export into an empty table      sqlite3 .import into a plain table
#   kalvo export of every record to CSV                         abook --convert, abook file to CSV
#   kalvo list Müller                                           khard list Müller over the vCards
#   kalvo find berg (any part of any field)                     khard list berg over the vCards
# Each run prints one line:  <what> <records> <ms>   (what: import, import_sqlite3, export,
# export_abook, list, list_khard, find, find_khard), timed from exec ($EPOCHREALTIME right before
# it) to exit.
#
# Usage: bench/commands.sh <build dir> [runs] [import records] [export records] [list records]
#        (defaults: 5 runs; 1000000, 100000, 10000 records)
# KALVO_COMMANDS names the rows to run (default: "import export list find").
# The tables are the benchmarks' cache (<build dir>/bench-data/<N>, or $KALVO_BENCH_DATA/<N>),
# generated when missing. The files compared are made from our own exports in a scratch folder
# below the build dir, removed at the end; abook and khard get a home of their own there.
set -euo pipefail
export LC_ALL=C.UTF-8 # $EPOCHREALTIME with a decimal point, and "Müller" as a UTF-8 argument

build=$(cd "${1:?usage: $0 <build dir> [runs] [import N] [export N] [list N]}" && pwd)
runs=${2:-5}
import_records=${3:-1000000}
export_records=${4:-100000}
list_records=${5:-10000}
rows=" ${KALVO_COMMANDS:-import export list find} "
here=$(cd "$(dirname "$0")" && pwd)
data=${KALVO_BENCH_DATA:-$build/bench-data}
kalvo=$build/app/kalvo
generate=$build/bench/kalvo_generate
for program in "$kalvo" "$generate"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done
for program in sqlite3 abook khard python3; do
    command -v "$program" >/dev/null || { echo "$0: $program is missing (scripts/setup)" >&2; exit 1; }
done

scratch=$(mktemp -d "$build/bench-commands.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
mkdir -p "$XDG_CONFIG_HOME"

# The folder of the generated table of n records, made when missing.
table() {
    local dir=$data/$1
    if [ "$(sqlite3 -readonly "$dir/mvkdata/Kalvo2.db" 'SELECT count(*) FROM Kalvo2' 2>/dev/null)" != "$1" ]; then
        "$generate" "$dir" "$1" >&2
    fi
    echo "$dir"
}

# Runs a command in the current directory, its output into $scratch/out and $scratch/err, and
# prints the line of the run.
measure() {
    local what=$1 records=$2 start end
    shift 2
    start=$EPOCHREALTIME
    "$@" >"$scratch/out" 2>"$scratch/err" || {
        echo "$0: $what at $records records failed:" >&2
        cat "$scratch/err" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    echo "$what $records $(python3 -c "print(f'{($end - $start) * 1000:.1f}')")"
}

wants() { [[ $rows == *" $1 "* ]]; }

expect_out() {
    grep -q -- "$1" "$scratch/out" || {
        echo "$0: expected '$1' in the output of $2, got:" >&2
        head -5 "$scratch/out" >&2
        exit 1
    }
}

# Import: the table made empty by the program itself, and a plain table of the file's columns.
if wants import; then
source_dir=$(table "$import_records")
csv=$scratch/import.csv
(cd "$source_dir" && "$kalvo" export "$csv")
"$generate" "$scratch/empty" 0 >/dev/null
columns=$(head -1 "$csv" | tr -d '\r' | python3 -c \
    "import sys; print(', '.join('\"%s\" TEXT' % c for c in sys.stdin.read().strip().split(';')))")
mkdir -p "$scratch/import/mvkdata"
for _ in $(seq "$runs"); do
    rm -f "$scratch/import/mvkdata/"*
    cp "$scratch/empty/mvkdata/Kalvo2.db" "$scratch/import/mvkdata/"
    (cd "$scratch/import" && measure import "$import_records" "$kalvo" import "$csv")
    expect_out "^$import_records added, 0 skipped" "kalvo import"

    rm -f "$scratch/plain.db"
    sqlite3 "$scratch/plain.db" "CREATE TABLE plain($columns)"
    measure import_sqlite3 "$import_records" sqlite3 "$scratch/plain.db" ".mode csv" \
        ".separator ;" ".import --skip 1 $csv plain"
    [ "$(sqlite3 "$scratch/plain.db" 'SELECT count(*) FROM plain')" = "$import_records" ] \
        || { echo "$0: sqlite3 .import did not store $import_records rows" >&2; exit 1; }
done
fi

# Export: the same contacts written first in abook's own format, converted by abook to CSV.
if wants export; then
export_dir=$(table "$export_records")
(cd "$export_dir" && "$kalvo" export "$scratch/export.csv")
python3 "$here/contacts.py" abook "$scratch/export.csv" "$scratch/addressbook" >/dev/null
for round in $(seq 0 "$runs"); do # round 0 warms the page cache and is not printed
    rm -f "$scratch/export.csv" "$scratch/abook.csv"
    line=$(cd "$export_dir" && measure export "$export_records" "$kalvo" export "$scratch/export.csv")
    [ "$round" -gt 0 ] && echo "$line"
    line=$(measure export_abook "$export_records" abook --convert --informat abook \
        --infile "$scratch/addressbook" --outformat csv --outfile "$scratch/abook.csv")
    [ "$round" -gt 0 ] && echo "$line"
    [ "$(wc -l <"$scratch/abook.csv")" -eq "$export_records" ] \
        || { echo "$0: abook did not write $export_records contacts" >&2; exit 1; }
done
fi

# List: the same contacts as one vCard file each in a vdir, as khard keeps them.
if wants list || wants find; then
list_dir=$(table "$list_records")
(cd "$list_dir" && "$kalvo" export --format vcard "$scratch/cards.vcf")
python3 "$here/contacts.py" vdir "$scratch/cards.vcf" "$scratch/contacts" >/dev/null
cat >"$XDG_CONFIG_HOME/khard.conf" <<EOF
[addressbooks]
[[kalvo]]
path = $scratch/contacts
[general]
default_action = list
editor = /bin/false
merge_editor = /bin/false
EOF
fi
if wants list; then
for round in $(seq 0 "$runs"); do
    line=$(cd "$list_dir" && measure list "$list_records" "$kalvo" list Müller)
    [ "$round" -gt 0 ] && echo "$line"
    expect_out "	Müller	" "kalvo list"
    line=$(measure list_khard "$list_records" khard -c "$XDG_CONFIG_HOME/khard.conf" list Müller)
    [ "$round" -gt 0 ] && echo "$line"
    expect_out " Müller " "khard list"
done
fi

# Find: any part of any field. khard's list matches its terms in every field of a card as well.
if wants find; then
for round in $(seq 0 "$runs"); do
    line=$(cd "$list_dir" && measure find "$list_records" "$kalvo" find berg)
    [ "$round" -gt 0 ] && echo "$line"
    expect_out "berg" "kalvo find"
    line=$(measure find_khard "$list_records" khard -c "$XDG_CONFIG_HOME/khard.conf" list berg)
    [ "$round" -gt 0 ] && echo "$line"
    expect_out "berg" "khard list"
done
fi
