#!/usr/bin/env python3
"""Runs the window's keyring cases of SyncWindowTest in a desktop session with a keyring:
dbus-run-session with gnome-keyring-daemon started and its login keyring made and unlocked with
a password made for this run (given on its standard input), HOME and the XDG folders a scratch
folder, so that the user's own keyring is never touched.

The environment names the programs: KALVO_SYNC_WINDOW_TEST, DBUS_RUN_SESSION and
GNOME_KEYRING_DAEMON.
"""

import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

SESSION_SECONDS = 240
UNLOCK_SECONDS = 30
UNLOCK_PASSWORD_VARIABLE = "KALVO_TEST_KEYRING_PASSWORD"
INSIDE_FLAG = "--inside-keyring-session"
# The cases that need the keyring; SyncWindowTest skips them outside such a session.
CASES = ["aRememberedPasswordLetsTheSyncOfItsOwnRunAtTheNextStart"]


def program(variable, name):
    return os.environ.get(variable) or shutil.which(name) or name


def run(args, env, stdin_text=None, seconds=SESSION_SECONDS):
    return subprocess.run(args, env=env, input=stdin_text, capture_output=True, text=True,
                          timeout=seconds,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL)


def inside_keyring_session():
    env = dict(os.environ)
    password = env.pop(UNLOCK_PASSWORD_VARIABLE)
    unlock = run([program("GNOME_KEYRING_DAEMON", "gnome-keyring-daemon"), "--unlock",
                  "--components=secrets"], env, stdin_text=password, seconds=UNLOCK_SECONDS)
    if unlock.returncode != 0:
        sys.stderr.write(unlock.stderr)
        return unlock.returncode or 1
    env["KALVO_KEYRING_SESSION"] = "1"
    env["QT_QPA_PLATFORM"] = "offscreen"
    cases = run([os.environ["KALVO_SYNC_WINDOW_TEST"]] + CASES, env)
    sys.stdout.write(cases.stdout)
    sys.stderr.write(cases.stderr)
    return cases.returncode


class KeyringWindowSessions(unittest.TestCase):
    def test_with_an_unlocked_keyring(self):
        folder = tempfile.mkdtemp(prefix="kalvo-window-keyring-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                     "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_KEYRING_CONTROL"):
            env.pop(name, None)
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "run")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env[UNLOCK_PASSWORD_VARIABLE] = secrets.token_urlsafe(18)
        result = run([program("DBUS_RUN_SESSION", "dbus-run-session"), "--", sys.executable,
                      os.path.abspath(__file__), INSIDE_FLAG], env)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        # Every case ran, and none was skipped.
        self.assertIn("Totals: %d passed, 0 failed, 0 skipped" % (len(CASES) + 2), output)


if __name__ == "__main__":
    if INSIDE_FLAG in sys.argv[1:]:
        sys.exit(inside_keyring_session())
    unittest.main()
