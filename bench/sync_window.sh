#!/usr/bin/env bash
# The sync in the window, each figure beside its anchor in the same run:
#   keystrokes in the name search while the window's   the same keystrokes right after, on
#   first sync of N cards from Radicale runs           the table it filled, no sync running
#   (sync_window_bench)
#   start to the main window's first paint with an     the same table with the account dropped
#   account set (startup_probe under Xvfb)             (kalvo sync --forget), runs taking turns
# The cards are our own vCard export of a generated table of N records, put into Radicale (with
# its password) once; the first sync runs on that table, fetching every card and linking it to
# its equal record (nothing is sent), so that the search edits have the N records meanwhile.
#
# Usage: bench/sync_window.sh <build dir> [cards] [start-up runs]   (defaults: 10000, 10)
# Prints the raw lines, then the rows for bench/README.md. Everything runs on 127.0.0.1 in a
# scratch folder below the build dir, removed at the end, the server included.
set -euo pipefail
export LC_ALL=C.UTF-8 # $EPOCHREALTIME with a decimal point
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export no_proxy=127.0.0.1

build=$(cd "${1:?usage: $0 <build dir> [cards] [start-up runs]}" && pwd)
cards=${2:-10000}
runs=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
sync_tests=$here/../tests/sync
kalvo=$build/app/kalvo
generate=$build/bench/kalvo_generate
bench=$build/bench/sync_window_bench
probe=$build/bench/startup_probe
for program in "$kalvo" "$generate" "$bench" "$probe"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done

scratch=$(mktemp -d "$build/bench-sync-window.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

helpers() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$sync_tests python3 "$@"
}

# Radicale with its random password (only the mode-600 file server/password holds it).
PYTHONDONTWRITEBYTECODE=1 python3 "$sync_tests/servers.py" radicale "$scratch/server" &
pids+=($!)
for _ in $(seq 300); do
    [ -f "$scratch/server/server.json" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
done
[ -f "$scratch/server/server.json" ] || { echo "$0: Radicale did not start" >&2; exit 1; }
described() {
    helpers -c 'import json, sys; print(json.load(open(sys.argv[1] + "/server.json"))[sys.argv[2]])' \
        "$scratch/server" "$1"
}
url=$(described url)
user=$(described user)
password_file=$(described password_file)

"$generate" "$scratch/source" "$cards" >/dev/null
(cd "$scratch/source" && "$kalvo" export --format vcard "$scratch/cards.vcf")
helpers -c 'import sys, servers
server = servers.Server.load(sys.argv[1] + "/server.json")
servers.fill_addressbook(server, servers.split_cards(open(sys.argv[2], encoding="utf-8").read()))' \
    "$scratch/server" "$scratch/cards.vcf"

# The first sync in the window, keystrokes beside it; the password on standard input. The table
# is the one the cards came from, so that the search has its records while the sync fetches
# every card and links each to its equal record.
cp -a "$scratch/source" "$scratch/with-account"
(cd "$scratch/with-account" && QT_QPA_PLATFORM=offscreen timeout 1800 "$bench" "$url" "$user" \
    <"$password_file") | tee "$scratch/keystrokes"
stored=$(sqlite3 -readonly "$scratch/with-account/mvkdata/Kalvo2.db" 'SELECT count(*) FROM Kalvo2')
[ "$stored" = "$cards" ] || { echo "$0: after the first sync the table holds $stored records, not $cards" >&2; exit 1; }

# The same table without the account.
cp -a "$scratch/with-account" "$scratch/without-account"
(cd "$scratch/without-account" && "$kalvo" sync --forget >/dev/null)

# The starts under Xvfb, taking turns, after one warm-up start of each.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$scratch/display")"
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_ms() {
    local line
    line=$(cd "$scratch/$1" && "$probe" "$EPOCHREALTIME" 2>/dev/null)
    sed -n 's/.*exec_to_shown_ms=\([0-9.]*\).*/\1/p' <<<"$line"
}
start_ms with-account >/dev/null
start_ms without-account >/dev/null
for _ in $(seq "$runs"); do
    echo "start with-account $(start_ms with-account)"
    echo "start without-account $(start_ms without-account)"
done | tee "$scratch/starts"

python3 - "$scratch/keystrokes" "$scratch/starts" "$cards" <<'EOF'
import statistics, sys
keys = {}
for line in open(sys.argv[1]):
    what, *pairs = line.split()
    keys[what] = dict(p.split("=") for p in pairs)
starts = {"with-account": [], "without-account": []}
for line in open(sys.argv[2]):
    _, what, ms = line.split()
    starts[what].append(float(ms))
n = f"{int(sys.argv[3]):,}"
d, a = keys["during_sync"], keys["no_sync"]
def row(what, ours, anchor, goal_ok, goal):
    print(f"| {what} | {n} | {ours:.1f} ms | {anchor:.1f} ms | {ours / anchor:.1f}× | {goal} {'met' if goal_ok else 'missed'} |")
print(f"first sync in the window: {keys['sync']['seconds']} s, {d['keystrokes']} keystrokes during it, "
      f"{d['over_frame']} over one frame; anchor {a['keystrokes']} keystrokes, {a['over_frame']} over")
for q in ("median", "p99", "worst"):
    ours, anchor = float(d[q + "_ms"]), float(a[q + "_ms"])
    row(f"window: keystroke in the name search while the first sync runs ({q})", ours, anchor,
        ours <= 1000 / 60, "one frame (16.7 ms)")
w, wo = statistics.median(starts["with-account"]), statistics.median(starts["without-account"])
row("start to first paint with an account set (median)", w, wo, w <= wo * 1.05 + 5,
    "the same as without (≤ 1.05× + 5 ms)")
EOF
