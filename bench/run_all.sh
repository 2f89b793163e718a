#!/usr/bin/env bash
# Builds the benchmarks, generates the tables (once; they are kept in <build dir>/bench-data),
# runs every benchmark and prints the markdown tables of bench/README.md.
#
# Usage: bash bench/run_all.sh [build dir] [startup runs]     (default: build, 10)
# Takes about fifteen minutes on two cores at the usual sizes. Raw output goes to
# <build dir>/bench-results/. The environment chooses:
#   KALVO_BENCH_DATA         where the tables are kept (default <build dir>/bench-data)
#   KALVO_BENCH_SIZES        the usual sizes (default 1000,100000,1000000)
#   KALVO_BENCH_REPETITIONS  repetitions of each Google Benchmark case at them (default 5)
#   KALVO_BENCH_LARGE        sizes run once more after them with fewer repetitions and rounds,
#                            e.g. 10000000 for the table of growth (default none; the table of
#                            10,000,000 records is 2.5 GB, and each window case starts the
#                            program on it and waits for its orders)
#   KALVO_BENCH_LARGE_REPETITIONS  their repetitions, export rounds and starts (default 1)
#   KALVO_ROUNDS             the export's rounds at the usual sizes (default 5)
#   KALVO_FIND_SIZES         the sizes of the find benchmark (bench/find.sh; default 1000000, and
#                            the large sizes with 3 runs of each keystroke)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${2:-10}
bash scripts/setup
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVO_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target kalvo_generate engine_bench window_bench startup_probe bare_window \
    kalvo_export_bench kalvo_find_bench kalvo
results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"
quiet_qt() { grep -v -e propagateSizeHints -e XDG_RUNTIME >&2; }

# One group of sizes: every in-process benchmark and the start-up. Repetitions in random order
# give a median that one busy moment of the machine (or of its disk) does not move much, and
# that hits a figure and its anchor alike.
group() {
    local name=$1 sizes=$2 repetitions=$3 rounds=$4 startup_runs=$5
    local flags=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json)
    export KALVO_BENCH_SIZES=$sizes
    echo "$(date -u +%H:%M) engine benchmarks at $sizes ..." >&2
    "$build/bench/engine_bench" "${flags[@]}" --benchmark_out="$results/engine-$name.json" >&2
    echo "$(date -u +%H:%M) window benchmarks at $sizes ..." >&2
    QT_QPA_PLATFORM=offscreen "$build/bench/window_bench" "${flags[@]}" \
        --benchmark_out="$results/window-$name.json" >&2 2> >(quiet_qt)
    echo "$(date -u +%H:%M) start-up at $sizes ..." >&2
    bash bench/startup.sh "$build" "$startup_runs" >"$results/startup-$name.txt"
    echo "$(date -u +%H:%M) export at $sizes ..." >&2
    KALVO_ROUNDS=$rounds QT_QPA_PLATFORM=offscreen "$build/bench/kalvo_export_bench" \
        >"$results/export-$name.md" 2> >(quiet_qt)
}

# Find at one size: the keystrokes in "Find" and what the find text costs.
find_group() {
    local size=$1 runs=$2
    echo "$(date -u +%H:%M) find at $size ..." >&2
    KALVO_FIND_RUNS=$runs bash bench/find.sh "$build" "$size" >"$results/find-$size.md" \
        2> >(quiet_qt)
}

uptime >"$results/load.txt"
group usual "${KALVO_BENCH_SIZES:-1000,100000,1000000}" "${KALVO_BENCH_REPETITIONS:-5}" \
    "${KALVO_ROUNDS:-5}" "$runs"
echo "$(date -u +%H:%M) command line ..." >&2
bash bench/commands.sh "$build" >"$results/commands.txt"
for size in ${KALVO_FIND_SIZES:-1000000}; do find_group "$size" 9; done
if [ -n "${KALVO_BENCH_LARGE:-}" ]; then
    large_repetitions=${KALVO_BENCH_LARGE_REPETITIONS:-1}
    group large "$KALVO_BENCH_LARGE" "$large_repetitions" "$large_repetitions" "$large_repetitions"
    [ -n "${KALVO_FIND_SIZES:-}" ] || for size in ${KALVO_BENCH_LARGE//,/ }; do find_group "$size" 3; done
fi
uptime >>"$results/load.txt"

reports=()
for file in "$results"/engine-*.json; do reports+=(--engine "$file"); done
for file in "$results"/window-*.json; do reports+=(--window "$file"); done
for file in "$results"/startup-*.txt; do reports+=(--startup "$file"); done
for file in "$results"/export-*.md; do reports+=(--export "$file"); done
python3 bench/report.py "${reports[@]}" --commands "$results/commands.txt" | tee "$results/table.md"
echo
echo "Export (bench/export_bench.cpp):"
cat "$results"/export-*.md
for file in "$results"/find-*.md; do
    echo
    echo "Find ($(basename "$file" .md)):"
    cat "$file"
done
echo
echo "Load average at the start and at the end:"
cat "$results/load.txt"
