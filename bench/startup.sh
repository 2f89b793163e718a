#!/usr/bin/env bash
# Start-up as a whole process under Xvfb: the program's own start-up (startup_probe) on tables of
# 1,000 / 100,000 / 1,000,000 records, and a bare Qt window started the same way, each several
# times. Every run prints the time from exec to the first paint of the main window and the peak
# memory; this prints one line per run:  <what> <records> <exec_to_shown_ms> <peak_rss_mb>
#
# Usage: bench/startup.sh <build dir> [runs]
# The tables are the benchmarks' cache (<build dir>/bench-data/<N>, or $KALVO_BENCH_DATA/<N>),
# generated when missing; the sizes are $KALVO_BENCH_SIZES (default 1000,100000,1000000). The display is $KALVO_BENCH_DISPLAY (default :77); an Xvfb is started
# there when none answers, and stopped again at the end.
set -euo pipefail
export LC_ALL=C # $EPOCHREALTIME with a decimal point

build=$(cd "${1:?usage: $0 <build dir> [runs]}" && pwd)
runs=${2:-10}
data=${KALVO_BENCH_DATA:-$build/bench-data}
display=${KALVO_BENCH_DISPLAY:-:77}
probe=$build/bench/startup_probe
bare=$build/bench/bare_window
generate=$build/bench/kalvo_generate
for program in "$probe" "$bare" "$generate"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
    Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
fi
export DISPLAY=$display
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$build/bench-runtime
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

# One run: the probe is exec'ed straight after the shell takes the time.
measure() {
    local what=$1 records=$2 program=$3 line ms rss
    line=$("$program" "$EPOCHREALTIME" 2>/dev/null)
    ms=$(sed -n 's/.*exec_to_shown_ms=\([0-9.]*\).*/\1/p' <<<"$line")
    rss=$(sed -n 's/.*peak_rss_mb=\([0-9.]*\).*/\1/p' <<<"$line")
    [ -n "$ms" ] || { echo "$0: $what at $records records printed nothing" >&2; exit 1; }
    echo "$what $records $ms $rss"
}

IFS=, read -r -a sizes <<<"${KALVO_BENCH_SIZES:-1000,100000,1000000}"
for records in "${sizes[@]}"; do
    dir=$data/$records
    file=$dir/mvkdata/Kalvo2.db
    if [ "$(sqlite3 -readonly "$file" 'SELECT count(*) FROM Kalvo2' 2>/dev/null)" != "$records" ]; then
        "$generate" "$dir" "$records" >&2
    fi
    # One start to warm the page cache: the figures are those of a machine that has run the
    # program before.
    (cd "$dir" && "$probe" >/dev/null 2>&1)
    for _ in $(seq "$runs"); do
        (cd "$dir" && measure program "$records" "$probe")
        measure bare "$records" "$bare"
    done
done
