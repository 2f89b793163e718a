#!/usr/bin/env bash
# `kalvo sync` against local servers, each figure beside its anchors in the same run:
#   first sync of N cards into an empty table   vdirsyncer sync into an empty folder, and the
#                                               server's floor: the same listing and multiget
#                                               requests (100 cards each) made by curl
#   a sync with nothing changed                 vdirsyncer's no-change sync, and one
#                                               sync-collection with the last token by curl
#   one changed record sent                     curl: one sync-collection, one conditional
#                                               PUT and one GET
#   peak memory of the first sync               the same sync of an empty address book
# on Radicale (with its password) and on Xandikos. The cards are our own vCard export of a
# generated table of N records, put into the server once; one untimed round of the floor's
# requests warms the server's caches before the runs. Each process is timed from exec
# ($EPOCHREALTIME right before it) to exit; peak memory is /usr/bin/time's maximum resident
# set size.
#
# Usage: bench/sync.sh <build dir> [cards on Radicale] [cards on Xandikos]
#        (defaults: 1000 and 1000, CI's smoke run; the report uses 10000 and 1000; 0 leaves
#        that server out)
# Prints "<server> <what> <N> <value>" lines, then the rows for bench/README.md. Everything runs
# on 127.0.0.1 in a scratch folder below the build dir, removed at the end, servers included.
set -euo pipefail
export LC_ALL=C.UTF-8 # $EPOCHREALTIME with a decimal point
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
export no_proxy=127.0.0.1

build=$(cd "${1:?usage: $0 <build dir> [Radicale cards] [Xandikos cards]}" && pwd)
radicale_cards=${2:-1000}
xandikos_cards=${3:-1000}
run_seconds=900 # each process and each request, a backstop
here=$(cd "$(dirname "$0")" && pwd)
sync_tests=$here/../tests/sync
kalvo=$build/app/kalvo
generate=$build/bench/kalvo_generate
for program in "$kalvo" "$generate"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done
for program in python3 sqlite3 curl vdirsyncer /usr/bin/time; do
    command -v "$program" >/dev/null || { echo "$0: $program is missing (scripts/setup)" >&2; exit 1; }
done

scratch=$(mktemp -d "$build/bench-sync.XXXXXX")
harnesses=()
cleanup() {
    for pid in "${harnesses[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
results=$scratch/results
: >"$results"

# Python with the sync tests' helpers (servers.py, vdirsyncer_peer.py) importable.
helpers() {
    PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$sync_tests python3 "$@"
}

# start_server KIND DIR: the server in the background, until DIR/server.json is written.
start_server() {
    # python3 itself in the background, not a function's subshell, so that the kill reaches it.
    PYTHONDONTWRITEBYTECODE=1 python3 "$sync_tests/servers.py" "$1" "$2" --second-book &
    harnesses+=($!)
    for _ in $(seq 300); do
        [ -f "$2/server.json" ] && return 0
        kill -0 "${harnesses[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "$0: $1 did not start" >&2
    exit 1
}

# The value of KEY in DIR/server.json ("addressbooks.1.url" for a list's item).
described() {
    helpers -c 'import json, sys
value = json.load(open(sys.argv[1] + "/server.json"))
for key in sys.argv[2].split("."):
    value = value[int(key)] if isinstance(value, list) else value[key]
print(value)' "$1" "$2"
}

# record SERVER WHAT N VALUE: one line of the results, printed and kept.
record() {
    echo "$*" | tee -a "$results"
}

# timed SERVER WHAT N COMMAND...: runs the command, output into $scratch/out and err, and
# records its time in ms, its peak memory in kB (WHAT.rss) and its processor time in ms
# (WHAT.cpu, user and system).
timed() {
    local server=$1 what=$2 n=$3 start end
    shift 3
    start=$EPOCHREALTIME
    timeout "$run_seconds" /usr/bin/time -v -o "$scratch/time" "$@" >"$scratch/out" 2>"$scratch/err" || {
        echo "$0: $what on $server at $n cards failed:" >&2
        cat "$scratch/err" "$scratch/out" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    record "$server" "$what" "$n" "$(python3 -c "print(f'{($end - $start) * 1000:.1f}')")"
    record "$server" "$what.rss" "$n" "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time")"
    record "$server" "$what.cpu" "$n" "$(awk -F': ' '/(User|System) time/ { s += $2 } END { printf "%.1f", s * 1000 }' "$scratch/time")"
}

# An empty table in DIR.
empty_table() {
    "$generate" "$1" 0 >/dev/null
}

# records_in DIR: how many records the table in DIR holds.
records_in() {
    sqlite3 -readonly "$1/mvkdata/Kalvo2.db" 'SELECT count(*) FROM Kalvo2'
}

expect() {
    [ "$2" = "$3" ] || { echo "$0: $1: $2, not $3" >&2; exit 1; }
}

# timed_curl SERVER WHAT N SERVERDIR REQUEST [-- REQUEST]...: the requests made by one curl
# process, one after another on one connection, timed; a REQUEST is METHOD URL BODY OUT
# [HEADER]... (BODY "-": none). The configuration goes to curl on its standard input, so that
# the password stands in no file and no command line; it is made before the clock starts.
timed_curl() {
    local server=$1 what=$2 n=$3 config start end
    shift 3
    config=$(helpers -c 'import sys, servers
server = servers.Server.load(sys.argv[1] + "/server.json")
def q(value):  # a quoted value of a curl configuration
    return chr(34) + value.replace(chr(92), 2 * chr(92)).replace(chr(34), chr(92) + chr(34)) + chr(34)
words, requests = sys.argv[2:] + ["--"], []
while words:
    i = words.index("--")
    method, url, body, out, *headers = words[:i]
    words = words[i + 1:]
    servers.require_loopback(url)
    lines = [f"url = {q(url)}", f"request = {q(method)}", f"output = {q(out)}",
             "noproxy = \"*\"", "max-time = 900", "silent", "show-error", "fail"]
    lines += [f"header = {q(h)}" for h in headers]
    if body != "-":
        lines.append("data-binary = " + q("@" + body))
    if server.user:
        lines.append("user = " + q(server.user + ":" + server.password()))
    if server.ca_file:
        lines.append(f"cacert = {q(server.ca_file)}")
    requests.append("\n".join(lines))
print("\nnext\n".join(requests))' "$@")
    start=$EPOCHREALTIME
    printf '%s\n' "$config" | curl -K - 2>"$scratch/err" || {
        echo "$0: $what on $server failed:" >&2
        cat "$scratch/err" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    record "$server" "$what" "$n" "$(python3 -c "print(f'{($end - $start) * 1000:.1f}')")"
}

xml=("Content-Type: application/xml; charset=utf-8" "Depth: 1")

# Bodies of the floor's requests, written by Python from the listing that curl got:
# write_bodies LISTING PREFIX -> PREFIX.token (the new sync token) and PREFIX.NNNN.xml, a
# multiget of 100 hrefs each; prints the number of hrefs.
write_bodies() {
    python3 -c 'import sys, xml.etree.ElementTree as T
root = T.parse(sys.argv[1]).getroot()
hrefs = [r.findtext("{DAV:}href") for r in root.iter("{DAV:}response")
         if " 404" not in (r.findtext("{DAV:}status") or "")]
open(sys.argv[2] + ".token", "w").write(root.findtext("{DAV:}sync-token") or "")
for i in range(0, len(hrefs), 100):
    with open(f"{sys.argv[2]}.{i // 100:04d}.xml", "w") as f:
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\"?><C:addressbook-multiget "
                "xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/>"
                "<C:address-data/></D:prop>" + "".join(f"<D:href>{h}</D:href>" for h in hrefs[i:i + 100])
                + "</C:addressbook-multiget>")
print(len(hrefs))' "$@"
}

sync_collection_body() {
    printf '<?xml version="1.0" encoding="utf-8"?><D:sync-collection xmlns:D="DAV:"><D:sync-token>%s</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>' "$1"
}

# measure_floor SERVER DIR N BOOK LABEL: the floor of a first sync, by curl: sync-collection
# from the start, then the multigets of 100 cards, in DIR/floor. Leaves DIR/floor/mg.token.
measure_floor() {
    local server=$1 dir=$2 n=$3 book=$4 label=$5 floor=$2/floor requests=() body
    rm -rf "$floor" && mkdir "$floor"
    sync_collection_body "" >"$floor/list.xml"
    timed_curl "$server" "$label.listing" "$n" "$dir/server" REPORT "$book" "$floor/list.xml" "$floor/listing" "${xml[@]}"
    expect "the floor's listing" "$(write_bodies "$floor/listing" "$floor/mg")" "$n"
    for body in "$floor"/mg.*.xml; do
        requests+=(-- REPORT "$book" "$body" "${body%.xml}.out" "${xml[@]}")
    done
    timed_curl "$server" "$label.multiget" "$n" "$dir/server" "${requests[@]:1}"
    expect "the floor's multigets" "$(cat "$floor"/mg.*.out | grep -c 'END:VCARD' || true)" "$n"
}

# bench_server KIND NAME N: the runs on one server.
bench_server() {
    local kind=$1 server=$2 n=$3 dir=$scratch/$2 book empty_book account=()
    start_server "$kind" "$dir/server"
    book=$(described "$dir/server" addressbook_url)
    empty_book=$(described "$dir/server" addressbooks.1.url)
    account=(--url "$book")
    if [ -n "$(described "$dir/server" user)" ]; then
        account+=(--user "$(described "$dir/server" user)"
            --password-command "cat $(described "$dir/server" password_file)")
    fi

    # The cards: our own export of a generated table.
    "$generate" "$dir/source" "$n" >/dev/null
    (cd "$dir/source" && "$kalvo" export --format vcard "$dir/cards.vcf")
    helpers -c 'import sys, servers
server = servers.Server.load(sys.argv[1] + "/server.json")
servers.fill_addressbook(server, servers.split_cards(open(sys.argv[2], encoding="utf-8").read()))' \
        "$dir/server" "$dir/cards.vcf"

    # The first requests after the cards came in fill the server's caches: once untimed. Its
    # listing also checks that the server holds every card.
    measure_floor "$server" "$dir" "$n" "$book" warm-up
    measure_floor "$server" "$dir" "$n" "$book" floor

    empty_table "$dir/table"
    (cd "$dir/table" && timed "$server" kalvo.first "$n" "$kalvo" sync "${account[@]}")
    expect "the first sync's records" "$(records_in "$dir/table")" "$n"

    local peer_config
    peer_config=$(helpers -c 'import sys, servers, vdirsyncer_peer
peer = vdirsyncer_peer.VdirsyncerPeer(servers.Server.load(sys.argv[1] + "/server.json"), sys.argv[2])
peer.discover()
print(peer.config_file)' "$dir/server" "$dir/peer")
    HOME=$dir/peer XDG_CONFIG_HOME=$dir/peer/xdg timed "$server" vdirsyncer.first "$n" vdirsyncer -c "$peer_config" sync
    expect "vdirsyncer's cards" "$(find "$dir/peer/cards" -name '*.vcf' | wc -l)" "$n"

    # Nothing changed since.
    sync_collection_body "$(cat "$dir/floor/mg.token")" >"$dir/floor/again.xml"
    timed_curl "$server" floor.sync-collection "$n" "$dir/server" REPORT "$book" "$dir/floor/again.xml" "$dir/floor/again" "${xml[@]}"
    (cd "$dir/table" && timed "$server" kalvo.no-change "$n" "$kalvo" sync)
    HOME=$dir/peer XDG_CONFIG_HOME=$dir/peer/xdg timed "$server" vdirsyncer.no-change "$n" vdirsyncer -c "$peer_config" sync

    # The same process on an empty address book: the memory that is not the cards'.
    empty_table "$dir/empty"
    local empty_account=("${account[@]}")
    empty_account[1]=$empty_book
    (cd "$dir/empty" && timed "$server" kalvo.empty-book 0 "$kalvo" sync "${empty_account[@]}")

    # One record changed here, sent; beside one conditional PUT and one GET of a card by curl.
    sqlite3 "$dir/table/mvkdata/Kalvo2.db" "UPDATE Kalvo2 SET Telephone = '0221 4711' WHERE Number = (SELECT min(Number) FROM Kalvo2)"
    (cd "$dir/table" && timed "$server" kalvo.one-change "$n" "$kalvo" sync)
    local href etag
    # A card from the floor's listing: a PROPFIND of 10,000 cards takes Radicale a minute.
    read -r href etag < <(helpers -c 'import sys, servers, xml.etree.ElementTree as T
server = servers.Server.load(sys.argv[1] + "/server.json")
href = max(r.findtext("{DAV:}href") for r in T.parse(sys.argv[1] + "/../floor/listing").iter("{DAV:}response"))
text, etag = servers.get_card(server, href)
open(sys.argv[2], "w", encoding="utf-8", newline="").write(text.replace("END:VCARD", "NOTE:x\r\nEND:VCARD"))
print(server.url.rstrip("/") + href, etag)' "$dir/server" "$dir/changed.vcf")
    timed_curl "$server" floor.put-get "$n" "$dir/server" PUT "$href" "$dir/changed.vcf" "$dir/floor/put" "Content-Type: text/vcard; charset=utf-8" "If-Match: $etag" -- GET "$href" - "$dir/floor/get"
}

# 0 cards: that server is left out.
[ "$radicale_cards" -eq 0 ] || bench_server radicale Radicale "$radicale_cards"
[ "$xandikos_cards" -eq 0 ] || bench_server xandikos Xandikos "$xandikos_cards"

echo
python3 -c 'import sys
values = {}
for line in open(sys.argv[1]):
    server, what, n, value = line.split()
    values[(server, what)] = (int(n), float(value))
def ms(v):
    return f"{v / 1000:.2f} s" if v >= 1000 else f"{v:.0f} ms"
def row(server, operation, what, anchor_name, anchor, goal=None, memory=False):
    n, ours = values[(server, what)]
    _, base = values[(server, anchor)]
    if memory:
        growth = (ours - base) / 1024
        verdict = "" if goal is None else ("met" if growth <= goal else "missed")
        goal_text = f"≤ +{goal} MB" if goal else ""
        print(f"| {operation} | {server} | {n:,} | {ours / 1024:.0f} MB (+{growth:.0f} MB) | "
              f"{base / 1024:.0f} MB ({anchor_name}) | +{growth:.0f} MB | "
              f"{goal_text} {verdict} |")
        return
    ratio = ours / base
    verdict = "" if goal is None else ("met" if ratio <= goal[0] else "missed")
    goal_text = goal[1] if goal else "measured"
    print(f"| {operation} | {server} | {n:,} | {ms(ours)} | {ms(base)} ({anchor_name}) | "
          f"{ratio:.2f}× | {goal_text} {verdict} |")
print("| operation | server | N | ours | anchor, same run | ratio | goal |")
print("|---|---|---:|---:|---:|---:|---|")
for server in sorted({server for server, _ in values}):
    row(server, "first sync into an empty table", "kalvo.first", "vdirsyncer sync into an empty folder", "vdirsyncer.first", (0.5, "≤ 1/2"))
    row(server, "first sync into an empty table", "kalvo.first", "curl: the same listing and multigets", "floor.total", (1.25, "≤ 1.25×"))
    row(server, "sync with nothing changed", "kalvo.no-change", "vdirsyncer no-change sync", "vdirsyncer.no-change", (0.05, "≤ 1/20"))
    row(server, "sync with nothing changed", "kalvo.no-change", "curl: one sync-collection", "floor.sync-collection", (1.25, "≤ 1.25×"))
    row(server, "one changed record sent", "kalvo.one-change", "curl: one sync-collection, one PUT with If-Match, one GET", "floor.change")
    row(server, "peak memory, first sync", "kalvo.first.rss", "the same sync of an empty book", "kalvo.empty-book.rss", 32, memory=True)
' <(awk '{ print } $2 == "floor.listing" || $2 == "floor.multiget" { t[$1] += $4; n[$1] = $3 } $2 == "floor.sync-collection" || $2 == "floor.put-get" { c[$1] += $4 } END { for (s in t) print s, "floor.total", n[s], t[s]; for (s in c) print s, "floor.change", n[s], c[s] }' "$results")
