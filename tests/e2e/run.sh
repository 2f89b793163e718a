#!/usr/bin/env bash
# A user's sessions in real windows: the built program in fresh directories on an X server
# (Xvfb) with a real window manager (metacity) and a German keyboard map, driven only by keys
# and mouse clicks through xdotool. Controls are found as a screen reader finds them (AT-SPI),
# so the run needs a session bus and the accessibility bus behind it. Which window has the focus
# is left to the window manager and the program: a dialog that closes must hand it back itself.
#
# Usage: run.sh <kalvo> <screenshot dir> [<kalvo_generate>]
# KALVO_E2E_CASES="name ..." (or "all") also runs cases of faults not mended yet (session.py);
# KALVO_E2E_SHOTS=1 keeps screenshots after some steps.
set -euo pipefail
# The whole run is one desktop session with a bus of its own (dbus-run-session ends it with the
# run): the accessibility bus and the keyring start behind it and end with it.
if [ -z "${KALVO_E2E_SESSION:-}" ]; then
    export KALVO_E2E_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"
kalvo="$(realpath "$1")"
shots="$(realpath "${2:-.}")"
generate="${3:+$(realpath "$3")}"
# Debian's own interpreter: the accessibility bindings are Debian packages.
python=/usr/bin/python3
work="$(mktemp -d /tmp/kalvo-e2e-XXXXXX)"
pids=()

cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
die() {
    echo "FAILED: $*" >&2
    exit 1
}

# The X server. Xvfb takes a display number that no other server holds and writes it out once
# it accepts connections: a number chosen here could be taken by another run before Xvfb
# starts, and this run would then talk to that run's server until it ends.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"
export DISPLAY="$display"
xdpyinfo >/dev/null 2>&1 || die "Xvfb does not answer on $display: $(cat "$work/xvfb.log")"

# The session's folders are the run's own, so that no setting or keyring of the user's is read
# or changed.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || die "no session bus (dbus-run-session)"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# The desktop's keyring: gnome-keyring's login keyring, made and unlocked with a password made
# for this run, which the daemon reads from its standard input (printf is the shell's own, so
# the password is on no command line). The daemon stays on this session's bus until it ends.
keyring_password="$(head -c 18 /dev/urandom | base64)"
printf '%s' "$keyring_password" \
    | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.log" 2>&1 \
    || die "gnome-keyring-daemon did not start: $(cat "$work/keyring.log")"
unset keyring_password
# Qt offers its widgets to a screen reader only when asked to or when one runs.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM QT_ACCESSIBILITY_BRIDGE NO_AT_BRIDGE

# The window manager: decorations, placement, and who gets the focus when a window opens or
# closes.
metacity --replace --sm-disable >"$work/metacity.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" \
    || die "the window manager metacity did not start: $(cat "$work/metacity.log")"

# A German keyboard, so that umlauts and ß are keys that xdotool presses, as a user does.
setxkbmap -layout de
setxkbmap -query | grep -q '^layout: *de$' || die "the German keyboard map is not set"

"$python" -c "import pyatspi" 2>/dev/null || die "no python3-pyatspi for $python"

cd "$here"
export PYTHONDONTWRITEBYTECODE=1
"$python" ${KALVO_E2E_PROFILE:+-m cProfile -s tottime} session.py "$kalvo" "$shots" "$work" "$generate"
