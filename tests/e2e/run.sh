#!/usr/bin/env bash
# A user's first session, in real windows: the built program in a fresh directory under Xvfb,
# driven only by keys and mouse clicks through xdotool. Usage: run.sh <kalvo> <screenshot dir>
set -euo pipefail
kalvo="$(realpath "$1")"
shots="$(realpath "${2:-.}")"
work="$(mktemp -d /tmp/kalvo-e2e-XXXXXX)"
display=":$((90 + RANDOM % 800))"
xvfb_pid=""
kalvo_pid=""

cleanup() {
    [ -n "$kalvo_pid" ] && kill "$kalvo_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
fail() {
    local shot="$shots/e2e-failure.png"
    DISPLAY="$display" import -window root "$shot" 2>/dev/null || true
    echo "FAILED: $*" >&2
    echo "screenshot of the screen: $shot" >&2
    exit 1
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The window of that exact title, once it is on the screen; it gets the keyboard.
window() {
    local id
    id=$(timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) \
        || fail "no window \"$1\""
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
    sleep 0.3
    echo "$id"
}
gone() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window \"$1\" stays open"
}
keys() { xdotool key --delay 40 "$@"; }
# Screenshots after the steps, for looking at a run: KALVO_E2E_SHOTS=1.
shot() { [ -n "${KALVO_E2E_SHOTS:-}" ] && import -window root "$shots/e2e-$1.png" || true; }
type_text() { xdotool type --delay 40 "$1"; }
# A click at a point of the window's client area, as the layout places the controls.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }

start() {
    (cd "$work" && exec "$kalvo") &
    kalvo_pid=$!
}

# First start: the question, the field sizes, the empty main window.
start
window "Warnung" >/dev/null
keys Return
sizes=$(window "Characters per data field")
click "$sizes" 345 233 # "&Save"
gone "Characters per data field"
main=$(window "MV KalVo 1.1")
[ -f "$work/mvkdata/Kalvo2.db" ] || fail "no data file after the first start"
# The client area starts below the menu bar: the window is 456 pixels taller than that.
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 456))

# Two new records, typed with Tab between the edits, saved with a click.
add_record() {
    window "MV KalVo 1.1" >/dev/null
    keys alt+n
    local dialog
    dialog=$(window "New")
    type_text "$1"; keys Tab; type_text "$2"; keys Tab; type_text "$3"; keys Tab; type_text "$4"
    keys Tab; type_text "$5"; keys Tab; type_text "$6"
    click "$dialog" 544 207 # "&Save"
    window "Kalvo" >/dev/null # "Saved."
    keys Return
    gone "New"
}
add_record "Müller" "Hans" "Hauptstraße" "12a" "80331" "München"
add_record "Adler" "Anna" "Am Markt" "3" "10115" "Berlin"
add_record "Bauer" "Ben" "Feldweg" "1" "53111" "Bonn"

# Edit the current record (Bauer, the last one stored): a telephone number.
window "MV KalVo 1.1" >/dev/null
keys alt+e
edit=$(window "Edit")
click "$edit" 160 208 # the City edit, row 6 of the left column
keys Tab
type_text "0228 123"
click "$edit" 544 207
window "Kalvo" >/dev/null
keys Return
gone "Edit"
shot edited

# Search by name: a click into the name search edit (below the menu bar), then typing.
main=$(window "MV KalVo 1.1")
click "$main" 80 $((menu_height + 333))
type_text "Mü"
shot search
# Delete the record found.
keys alt+d
window "Warnung" >/dev/null
keys Return
gone "Warnung"

# Export with the defaults into a named file.
window "MV KalVo 1.1" >/dev/null
keys alt+x
window "Export" >/dev/null
keys alt+e
sleep 1
file_dialog=$(xdotool search --sync --onlyvisible --name "Export|Speichern|Save" | tail -n 1)
xdotool windowfocus "$file_dialog" 2>/dev/null || true
sleep 0.5
keys ctrl+a
type_text "$work/adressen"
keys Return
window "Kalvo" >/dev/null # "2 Records have been exported."
keys Return
sleep 0.5

window "MV KalVo 1.1" >/dev/null
keys alt+c
for _ in $(seq 50); do kill -0 "$kalvo_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$kalvo_pid" 2>/dev/null && fail "\"&Close\" did not end the program"
wait "$kalvo_pid" || true
kalvo_pid=""

# The export's bytes: header and the two records in name order, CR LF after every line.
expected=$(printf '%s\r\n' \
    "Nummer;Name;First name;Address;House number;Postal code;City;Telephone;Mobile;Fax;Email;Website" \
    "1;Adler;Anna;Am Markt;3;10115;Berlin;;;;;" \
    "2;Bauer;Ben;Feldweg;1;53111;Bonn;0228 123;;;;" | od -c)
[ -f "$work/adressen.csv" ] || fail "no export file adressen.csv"
actual=$(od -c < "$work/adressen.csv")
[ "$actual" = "$expected" ] || fail "export file differs:
$(cat -A "$work/adressen.csv")"

# Second start on the same directory: no question, the records are there.
start
window "MV KalVo 1.1" >/dev/null
xdotool search --onlyvisible --name "^Warnung$" >/dev/null 2>&1 && fail "first-run question again"
stored=$(sqlite3 "$work/mvkdata/Kalvo2.db" "SELECT Name || '/' || Firstname || '/' || ifnull(Telephone,'') FROM Kalvo2 ORDER BY Number")
[ "$stored" = "Adler/Anna/
Bauer/Ben/0228 123" ] || fail "records after the restart: $stored"
keys alt+c
wait "$kalvo_pid" || true
kalvo_pid=""
echo "end-to-end run passed"
