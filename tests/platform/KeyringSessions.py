#!/usr/bin/env python3
"""Runs the keyring's cases (keyring_tests, KeyringTest.cpp) in the sessions they need.

- With a Secret Service: under dbus-run-session, gnome-keyring-daemon started and its login
  keyring made and unlocked with a password made for this run, given on its standard input.
- Without a session bus: no bus address, no display to start one from, an empty runtime folder.
- On a bus that has no Secret Service: dbus-run-session with a configuration whose only service
  folder is empty.

HOME and the XDG folders are a scratch folder in each, so that the user's own keyring is never
touched. The environment names the programs: KALVO_KEYRING_TESTS, and DBUS_RUN_SESSION and
GNOME_KEYRING_DAEMON where CMake found them.
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from keyring_session import (INSIDE_FLAG, program, run, run_session,  # noqa: E402
                             scratch_environment, unlocked)

SESSION_SECONDS = 120  # one session with its cases; they answer in milliseconds

BUS_WITHOUT_SERVICES = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def tests_program():
    path = os.environ.get("KALVO_KEYRING_TESTS", "")
    if not path:
        raise SystemExit("KeyringSessions.py: KALVO_KEYRING_TESTS names the test program")
    return path


def inside_keyring_session():
    """Under dbus-run-session: the keyring made and unlocked, then the cases that use it."""
    env, failure = unlocked()
    if failure:
        return failure
    cases = run([tests_program(), "--gtest_filter=KeyringWithService.*"], env, SESSION_SECONDS)
    sys.stdout.write(cases.stdout)
    sys.stderr.write(cases.stderr)
    if cases.returncode == 0 and cases.stderr:
        # The cases report on standard output; a line on standard error is a library talking
        # on every keyring call, which the program's user would read in their terminal.
        sys.stderr.write("keyring_tests wrote the lines above to standard error\n")
        return 1
    return cases.returncode


class KeyringSessions(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kalvo-keyring-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.env = scratch_environment(self.folder)

    def assertPassed(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The filter matched cases, and none was skipped.
        self.assertIn("[  PASSED  ]", result.stdout)
        self.assertNotIn("[  SKIPPED ]", result.stdout)

    def test_with_an_unlocked_keyring(self):
        self.assertPassed(run_session(__file__, self.env, SESSION_SECONDS))

    def test_without_a_session_bus(self):
        env = dict(self.env, KALVO_KEYRING_MISSING="bus")
        self.assertPassed(run([tests_program(), "--gtest_filter=KeyringWithoutService.*"], env,
                              SESSION_SECONDS))

    def test_on_a_bus_without_a_secret_service(self):
        services = os.path.join(self.folder, "no-services")
        os.makedirs(services)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_WITHOUT_SERVICES.format(folder=self.folder, services=services))
        env = dict(self.env, KALVO_KEYRING_MISSING="service")
        self.assertPassed(run([program("DBUS_RUN_SESSION", "dbus-run-session"),
                               "--config-file=" + config, "--", tests_program(),
                               "--gtest_filter=KeyringWithoutService.*"], env,
                              SESSION_SECONDS))


if __name__ == "__main__":
    if INSIDE_FLAG in sys.argv[1:]:
        sys.exit(inside_keyring_session())
    unittest.main()
