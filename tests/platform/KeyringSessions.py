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
import secrets
import shutil
import subprocess
import sys
import tempfile
import unittest

SESSION_SECONDS = 120  # one session with its cases; they answer in milliseconds
UNLOCK_SECONDS = 30
# Set for the inner run under dbus-run-session only; the test program never sees it.
UNLOCK_PASSWORD_VARIABLE = "KALVO_TEST_KEYRING_PASSWORD"
INSIDE_FLAG = "--inside-keyring-session"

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


def program(variable, name):
    return os.environ.get(variable) or shutil.which(name) or name


def tests_program():
    path = os.environ.get("KALVO_KEYRING_TESTS", "")
    if not path:
        raise SystemExit("KeyringSessions.py: KALVO_KEYRING_TESTS names the test program")
    return path


def scratch_environment(folder):
    """The caller's environment with a scratch HOME and XDG folders, and no session bus, no
    display and no desktop that a library could start one from or take a back end from."""
    env = dict(os.environ)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                 "GNOME_KEYRING_CONTROL", UNLOCK_PASSWORD_VARIABLE):
        env.pop(name, None)
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "run")
    for path in (home, runtime):
        os.makedirs(path, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    return env


def run(args, env, stdin_text=None, seconds=SESSION_SECONDS):
    return subprocess.run(args, env=env, input=stdin_text, capture_output=True, text=True,
                          timeout=seconds, stdin=None if stdin_text is not None
                          else subprocess.DEVNULL)


def inside_keyring_session():
    """Under dbus-run-session: the keyring made and unlocked, then the cases that use it."""
    env = dict(os.environ)
    password = env.pop(UNLOCK_PASSWORD_VARIABLE)
    # --unlock reads the login keyring's password from standard input, makes the keyring when
    # there is none, and leaves the daemon running on this session's bus until the bus ends.
    unlock = run([program("GNOME_KEYRING_DAEMON", "gnome-keyring-daemon"), "--unlock",
                  "--components=secrets"], env, stdin_text=password, seconds=UNLOCK_SECONDS)
    if unlock.returncode != 0:
        sys.stderr.write(unlock.stderr)
        return unlock.returncode or 1
    cases = run([tests_program(), "--gtest_filter=KeyringWithService.*"], env)
    sys.stdout.write(cases.stdout)
    sys.stderr.write(cases.stderr)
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
        env = dict(self.env)
        env[UNLOCK_PASSWORD_VARIABLE] = secrets.token_urlsafe(18)
        result = run([program("DBUS_RUN_SESSION", "dbus-run-session"), "--",
                      sys.executable, os.path.abspath(__file__), INSIDE_FLAG], env)
        self.assertPassed(result)

    def test_without_a_session_bus(self):
        env = dict(self.env, KALVO_KEYRING_MISSING="bus")
        self.assertPassed(run([tests_program(), "--gtest_filter=KeyringWithoutService.*"], env))

    def test_on_a_bus_without_a_secret_service(self):
        services = os.path.join(self.folder, "no-services")
        os.makedirs(services)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_WITHOUT_SERVICES.format(folder=self.folder, services=services))
        env = dict(self.env, KALVO_KEYRING_MISSING="service")
        self.assertPassed(run([program("DBUS_RUN_SESSION", "dbus-run-session"),
                               "--config-file=" + config, "--", tests_program(),
                               "--gtest_filter=KeyringWithoutService.*"], env))


if __name__ == "__main__":
    if INSIDE_FLAG in sys.argv[1:]:
        sys.exit(inside_keyring_session())
    unittest.main()
