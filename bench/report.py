#!/usr/bin/env python3
"""Turns one run's figures into the markdown table of bench/README.md.

Usage: report.py --engine F... --window F... --startup F... [--commands F] [--export F...]
--engine and --window take Google Benchmark JSON output with repetitions (the median is used),
--startup the lines of bench/startup.sh, --commands those of bench/commands.sh, --export the
table of kalvo_export_bench; each may be given more than once (e.g. one run of the usual sizes
and one of 10,000,000 records with fewer repetitions). The sizes are those found in the files.
With 1,000,000 and 10,000,000 among them, a second table puts each per-operation figure at the
two sizes side by side.
"""
import argparse
import json
import statistics

SIZES = ()
FRAME_MS = 1000.0 / 60.0


def merged(read, paths):
    """The per-name, per-size tables read from each path, joined into one."""
    out = {}
    for path in paths or []:
        for name, by_size in read(path).items():
            out.setdefault(name, {}).update(by_size)
    return out


def medians(path):
    """Benchmark name without size -> size -> median real time in ms."""
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or "error_occurred" in b:
            continue
        parts = b["run_name"].split("/")
        parts = [p for p in parts
                 if p not in ("real_time", "manual_time") and not p.startswith("iterations:")]
        size = int(parts[-1])
        name = "/".join(parts[:-1])
        out.setdefault(name, {})[size] = b["real_time"] * scale[b["time_unit"]]
        # Counters that are figures of their own (not times) go in as "<case>#<counter>".
        for counter in ("rss_after_reading_mb",):
            if counter in b:
                out.setdefault(f"{name}#{counter}", {})[size] = b[counter]
    return out


def startup(path):
    """what -> size -> (median ms, min ms, median rss MB)."""
    runs = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 4:
                continue
            what, size, ms, rss = fields[0], int(fields[1]), float(fields[2]), float(fields[3])
            runs.setdefault(what, {}).setdefault(size, []).append((ms, rss))
    out = {}
    for what, by_size in runs.items():
        for size, values in by_size.items():
            times = [v[0] for v in values]
            out.setdefault(what, {})[size] = (
                statistics.median(times),
                min(times),
                max(v[1] for v in values),
                len(values),
            )
    return out


def commands(path):
    """what -> (records, median ms, runs) from the lines of bench/commands.sh."""
    runs = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3:
                runs.setdefault(fields[0], (int(fields[1]), []))[1].append(float(fields[2]))
    return {what: (n, statistics.median(times), len(times)) for what, (n, times) in runs.items()}


def export_rows(path):
    """records -> (export ms, sqlite3 ms, peak growth MB) from kalvo_export_bench's table."""
    out = {}
    with open(path) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) == 9 and cells[0].isdigit():
                out[int(cells[0])] = (float(cells[1]), float(cells[2]), float(cells[8]))
    return out


def growth_table(engine, window, start, exports, small=1000000, large=10000000):
    """Each per-operation figure at `small` and `large` records, the goal being ≤ 1.5×."""
    lines = [f"| operation | {small:,} | {large:,} | ratio | goal |", "|---|---:|---:|---:|---|"]

    def add(operation, values, unit=fmt, goal="≤ 1.5×"):
        a, b = (values or {}).get(small), (values or {}).get(large)
        if a is None or b is None:
            return
        r = b / a if a else float("inf")
        verdict = ""
        if goal == "≤ 1.5×":
            verdict = " met" if r <= 1.5 else " missed"
        elif goal == "linear":
            verdict = " met" if r <= large / small else " missed"
        elif goal == "≤ 32 MB":
            verdict = " met" if b <= 32 else " missed"
        lines.append(f"| {operation} | {unit(a)} | {unit(b)} | {r:.2f}× | {goal}{verdict} |")

    mb = lambda v: f"{v:.1f} MB"
    program = start.get("program", {})
    add("start to first paint (median of runs)", {n: v[0] for n, v in program.items()})
    add("peak memory at first paint", {n: v[2] for n, v in program.items()}, mb, "linear")
    add("memory once the four orders are read (window benchmark's process)",
        window.get("BM_KeystrokeName#rss_after_reading_mb"), mb, "linear")
    add("engine: open (counter and first rows)", engine.get("BM_Open"))
    for index in ("Name", "Firstname", "City"):
        add(f"engine: one search on \"{index}\"", engine.get(f"BM_Search/{index}"))
    add("engine: record at a random position", engine.get("BM_RecordAt"))
    add("window: one keystroke in the name search, repainted", window.get("BM_KeystrokeName"))
    for which, edit in enumerate(("name", "first name", "city")):
        add(f"window: first keystroke in the {edit} search after the background reading",
            window.get(f"BM_FirstKeystrokeAfterReading/{which}"))
    add("window: keystroke in another search edit (order kept)", window.get("BM_KeystrokeOtherEdit"))
    add("window: grid scrolled to a random place", window.get("BM_GridScroll"))
    add("window: navigator last / first", window.get("BM_NavigatorLastFirst"))
    add("window: typing a letter into the grid", window.get("BM_GridTypeLetter"))
    add("engine: durable post of a new record", engine.get("BM_PostNew"))
    add("engine: durable post of a changed record", engine.get("BM_PostChanged"))
    add("engine: durable delete", engine.get("BM_Delete"))
    add("engine: durable post of a new record, the four orders kept", engine.get("BM_PostNewAllOrders"))
    add("engine: durable delete, the four orders kept", engine.get("BM_DeleteAllOrders"))
    add("engine: background reading of the four orders (grows with the table)",
        engine.get("BM_ReadAhead"), fmt, "linear")
    add("export of all fields (grows with the table)", {n: v[0] for n, v in exports.items()},
        fmt, "linear")
    add("export: peak memory above the program's before it", {n: v[2] for n, v in exports.items()},
        mb, "≤ 32 MB")
    return lines


def fmt(ms):
    if ms is None:
        return "—"
    if ms >= 100:
        return f"{ms:.0f} ms"
    if ms >= 1:
        return f"{ms:.1f} ms"
    if ms >= 0.1:
        return f"{ms:.2f} ms"
    return f"{ms * 1000:.1f} µs"


def ratio(ours, anchor):
    if ours is None or not anchor:
        return "—"
    return f"{ours / anchor:.1f}×"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("engine", "window", "startup", "export"):
        parser.add_argument(f"--{option}", action="append", default=[])
    parser.add_argument("--commands")
    args = parser.parse_args()
    engine = merged(medians, args.engine)
    window = merged(medians, args.window)
    start = merged(startup, args.startup)
    global SIZES
    SIZES = tuple(sorted({size for table in (engine, window, start)
                          for by_size in table.values() for size in by_size}))

    rows = []

    def row(operation, ours, anchor, goal, anchor_name=""):
        for size in SIZES:
            o = ours.get(size) if ours else None
            a = anchor.get(size) if anchor else None
            g = goal(size) if callable(goal) else goal
            rows.append(
                f"| {operation} | {size:,} | {fmt(o)} | {fmt(a)}{anchor_name} | {ratio(o, a)} | {g} |"
            )

    at_million = lambda text: (lambda size: text if size == 1000000 else ("< 16 ms" if size == 1000 else ""))

    def startup_cells(what):
        if what not in start:
            return {}
        return {size: v[0] for size, v in start[what].items()}

    row("start to main window shown (median of runs)", startup_cells("program"),
        startup_cells("bare"),
        lambda size: "≤ 2.5× the bare window" if size == 1000 else (
            "≤ start at 1,000 + 20 ms" if size == 1000000 else ""),
        " (bare Qt window)")
    program = startup_cells("program")
    if 1000 in program:
        for size in SIZES:
            if size > 1000 and size in program:
                rows.append(
                    f"| start: growth over the start at 1,000 (medians, same run) | {size:,} | "
                    f"{program[size] - program[1000]:+.1f} ms | {fmt(program[1000])} (start at 1,000) | "
                    f"{ratio(program[size], program[1000])} | "
                    f"{'≤ +20 ms' if size == 1000000 else ''} |")
    if "program" in start:
        for size in SIZES:
            p = start["program"].get(size)
            b = start.get("bare", {}).get(size)
            if p:
                rows.append(
                    f"| start: fastest of {p[3]} runs | {size:,} | {fmt(p[1])} | "
                    f"{fmt(b[1]) if b else '—'} (bare Qt window) | "
                    f"{ratio(p[1], b[1] if b else None)} | |"
                )
        for size in SIZES:
            p = start["program"].get(size)
            b = start.get("bare", {}).get(size)
            if p:
                rows.append(
                    f"| peak memory, table open and grid shown | {size:,} | {p[2]:.0f} MB | "
                    f"{b[2]:.0f} MB (bare Qt window) | {p[2] / b[2]:.1f}× | "
                    f"{'≤ 150 MB' if size == 1000000 else ''} |"
                )

    reading = window.get("BM_KeystrokeName#rss_after_reading_mb") or {}
    for size in SIZES:
        if size in reading:
            rows.append(f"| memory once the four orders are read (window benchmark's process) | "
                        f"{size:,} | {reading[size]:.0f} MB | — | — | |")

    row("engine: open in the order \"NameFirstname\" (counter and first rows)", engine.get("BM_Open"),
        engine.get("BM_AnchorOpenScan"), "(part of the start)", " (open + covering-index scan)")
    row("engine: background reading of the rest of that order and the three search orders",
        engine.get("BM_ReadAhead"), engine.get("BM_AnchorIndexScan"), "(after the first paint)",
        " (one covering-index scan)")
    for index in ("Name", "Firstname", "City"):
        row(f"engine: one search on \"{index}\" (set key, write, go to nearest)",
            engine.get(f"BM_Search/{index}"), engine.get(f"BM_AnchorSeek/{index}"),
            at_million("≤ 1 ms"), " (seek)")
    row("window: one keystroke in the name search, repainted", window.get("BM_KeystrokeName"),
        engine.get("BM_AnchorSeek/Name"), at_million(f"one frame ({FRAME_MS:.1f} ms)"), " (seek)")
    for which, edit in enumerate(("name", "first name", "city")):
        row(f"window: first keystroke in the {edit} search after a start, background reading ended, repainted",
            window.get(f"BM_FirstKeystrokeAfterReading/{which}"), engine.get("BM_AnchorSeek/Name"),
            at_million(f"one frame ({FRAME_MS:.1f} ms)"), " (seek)")
    row("window: worst keystroke typed during the background reading (median of starts), repainted",
        window.get("BM_WorstKeystrokeDuringReading"), engine.get("BM_AnchorIndexScan"),
        "(measured)", " (covering-index scan)")
    row("window: keystroke in another search edit (order kept), repainted",
        window.get("BM_KeystrokeOtherEdit"), engine.get("BM_AnchorSeek/Name"),
        at_million(f"one frame ({FRAME_MS:.1f} ms)"), " (seek)")
    row("engine: switch to an index the first time since opening (read from the file)",
        engine.get("BM_SwitchIndexFirstTime"), engine.get("BM_AnchorIndexScan"),
        at_million("≤ 150 ms"), " (covering-index scan)")
    row("engine: switch to an index used before (order kept)", engine.get("BM_SwitchIndexKept"),
        engine.get("BM_AnchorIndexScan"), at_million("≤ 150 ms"), " (covering-index scan)")
    row("engine: record at a random position", engine.get("BM_RecordAt"),
        engine.get("BM_AnchorReadRow"), "", " (row by number)")
    row("window: grid scrolled to a random place, repainted", window.get("BM_GridScroll"), None,
        at_million(f"one frame ({FRAME_MS:.1f} ms)"))
    row("window: navigator last / first (one press), repainted",
        window.get("BM_NavigatorLastFirst"), None, at_million(f"one frame ({FRAME_MS:.1f} ms)"))
    row("window: typing a letter into the grid (moves nothing, reads nothing), repainted",
        window.get("BM_GridTypeLetter"), None, at_million(f"one frame ({FRAME_MS:.1f} ms)"))
    row("engine: durable post of a new record", engine.get("BM_PostNew"),
        engine.get("BM_AnchorInsert"), at_million("≤ 10 ms"), " (single-row insert)")
    row("engine: durable post of a changed record", engine.get("BM_PostChanged"),
        engine.get("BM_AnchorUpdate"), at_million("≤ 10 ms"), " (single-field update)")
    row("engine: durable delete", engine.get("BM_Delete"), engine.get("BM_AnchorDelete"),
        at_million("≤ 10 ms"), " (single-row delete)")
    row("engine: durable post of a new record, the four orders kept",
        engine.get("BM_PostNewAllOrders"), engine.get("BM_AnchorInsert"), at_million("≤ 10 ms"),
        " (single-row insert)")
    row("engine: durable delete, the four orders kept", engine.get("BM_DeleteAllOrders"),
        engine.get("BM_AnchorDelete"), at_million("≤ 10 ms"), " (single-row delete)")

    row("disk: one 4 KB page written and flushed (fsync)", engine.get("BM_DiskSync"), None, "")

    if args.commands:
        cmd = commands(args.commands)
        for what, operation, anchor_name, goal in (
            ("import", "command line: `kalvo import` of our own CSV export into an empty table "
             "(whole process, median of {runs})", "`sqlite3` `.import` into a plain table", "≤ 3×"),
            ("export", "command line: `kalvo export` to CSV, all fields (whole process, median of "
             "{runs})", "`abook --convert` of the same contacts to CSV", "≤ 0.5×"),
            ("list", "command line: `kalvo list Müller` (whole process, median of {runs})",
             "`khard list Müller` over the same contacts as vCards", ""),
            ("find", "command line: `kalvo find berg`, any part of any field (whole process, "
             "median of {runs})", "`khard list berg` over the same contacts as vCards", ""),
        ):
            ours = cmd.get(what)
            anchor = next((v for k, v in cmd.items() if k.startswith(what + "_")), None)
            if ours:
                rows.append(
                    f"| {operation.format(runs=ours[2])} | {ours[0]:,} | {fmt(ours[1])} | "
                    f"{fmt(anchor[1] if anchor else None)} ({anchor_name}) | "
                    f"{f'{ours[1] / anchor[1]:.2f}×' if anchor else '—'} | {goal} |")

    print("| operation | N | ours | anchor, same run | ratio | goal |")
    print("|---|---:|---:|---:|---:|---|")
    for r in rows:
        print(r)

    exports = {}
    for path in args.export:
        exports.update(export_rows(path))
    if 1000000 in SIZES and 10000000 in SIZES:
        print()
        for line in growth_table(engine, window, start, exports):
            print(line)


if __name__ == "__main__":
    main()
