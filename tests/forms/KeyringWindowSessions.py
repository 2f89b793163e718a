#!/usr/bin/env python3
"""Runs the window's keyring cases of SyncWindowTest in a desktop session with a keyring:
dbus-run-session with gnome-keyring-daemon started and its login keyring made and unlocked for
this run, HOME and the XDG folders a scratch folder, so that the user's own keyring is never
touched (tests/support/keyring_session.py).

The environment names the programs: KALVO_SYNC_WINDOW_TEST, DBUS_RUN_SESSION and
GNOME_KEYRING_DAEMON.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from keyring_session import (INSIDE_FLAG, run, run_session,  # noqa: E402
                             scratch_environment, unlocked)

SESSION_SECONDS = 240
# The cases that need the keyring; SyncWindowTest skips them outside such a session.
CASES = ["aRememberedPasswordLetsTheSyncOfItsOwnRunAtTheNextStart",
         "untickedItIsForgottenUnderTheAccountStoredBefore"]
# The runs QtTest counts: one a case, one a row of a case with rows, and its own two.
RUNS = 1 + 2 + 2


def inside_keyring_session():
    env, failure = unlocked()
    if failure:
        return failure
    env["KALVO_KEYRING_SESSION"] = "1"
    env["QT_QPA_PLATFORM"] = "offscreen"
    cases = run([os.environ["KALVO_SYNC_WINDOW_TEST"]] + CASES, env, SESSION_SECONDS)
    sys.stdout.write(cases.stdout)
    sys.stderr.write(cases.stderr)
    return cases.returncode


class KeyringWindowSessions(unittest.TestCase):
    def test_with_an_unlocked_keyring(self):
        folder = tempfile.mkdtemp(prefix="kalvo-window-keyring-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        result = run_session(__file__, scratch_environment(folder), SESSION_SECONDS)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        # Every case ran, and none was skipped.
        self.assertIn("Totals: %d passed, 0 failed, 0 skipped" % RUNS, output)


if __name__ == "__main__":
    if INSIDE_FLAG in sys.argv[1:]:
        sys.exit(inside_keyring_session())
    unittest.main()
