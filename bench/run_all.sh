#!/usr/bin/env bash
# Builds the benchmarks, generates the tables (once; they are kept in <build dir>/bench-data),
# runs every benchmark and prints the markdown table of bench/README.md.
#
# Usage: bash bench/run_all.sh [build dir] [startup runs]     (default: build, 10)
# Takes about ten minutes on two cores. Raw output goes to <build dir>/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${2:-10}
bash scripts/setup
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKALVO_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target kalvo_generate engine_bench window_bench startup_probe bare_window \
    kalvo_export_bench kalvo
results=$build/bench-results
mkdir -p "$results"

# Repetitions in random order give a median that one busy moment of the machine (or of its
# disk) does not move much, and that hits a figure and its anchor alike.
flags=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true --benchmark_out_format=json)
echo "engine benchmarks ..." >&2
"$build/bench/engine_bench" "${flags[@]}" --benchmark_out="$results/engine.json" >&2
echo "window benchmarks ..." >&2
QT_QPA_PLATFORM=offscreen "$build/bench/window_bench" "${flags[@]}" \
    --benchmark_out="$results/window.json" >&2 2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME >&2)
echo "start-up ..." >&2
bash bench/startup.sh "$build" "$runs" >"$results/startup.txt"
echo "command line ..." >&2
bash bench/commands.sh "$build" >"$results/commands.txt"

echo "export ..." >&2
QT_QPA_PLATFORM=offscreen "$build/bench/kalvo_export_bench" >"$results/export.md" \
    2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME >&2)

python3 bench/report.py "$results/engine.json" "$results/window.json" "$results/startup.txt" \
    "$results/commands.txt" \
    | tee "$results/table.md"
echo
echo "Export (bench/export_bench.cpp):"
cat "$results/export.md"
