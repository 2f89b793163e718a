"""A desktop session with an unlocked keyring, for the test scripts whose cases need one.

A script calls run_session() for its cases: under dbus-run-session, in a scratch HOME and XDG
folders (so that the user's own keyring is never touched), the script runs again with
INSIDE_FLAG; there unlocked() starts gnome-keyring-daemon and makes and unlocks its login
keyring with a password made for this run, which reaches the daemon on its standard input and
stands on no command line. The daemon stays on the session's bus until the session ends.

The environment may name the programs: DBUS_RUN_SESSION and GNOME_KEYRING_DAEMON, where CMake
found them.
"""

import os
import secrets
import shutil
import subprocess
import sys

UNLOCK_SECONDS = 30
INSIDE_FLAG = "--inside-keyring-session"
# Set for the inner run under dbus-run-session only; the programs under test never see it.
_PASSWORD_VARIABLE = "KALVO_TEST_KEYRING_PASSWORD"


def program(variable, name):
    return os.environ.get(variable) or shutil.which(name) or name


def run(args, env, seconds, stdin_text=None):
    return subprocess.run(args, env=env, input=stdin_text, capture_output=True, text=True,
                          timeout=seconds,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL)


def scratch_environment(folder):
    """The caller's environment with a scratch HOME and XDG folders below folder, and no session
    bus, no display and no desktop that a library could start one from or take a back end
    from."""
    env = dict(os.environ)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                 "GNOME_KEYRING_CONTROL", _PASSWORD_VARIABLE):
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


def run_session(script, env, seconds):
    """script (a path) run again with INSIDE_FLAG in a session of its own with a keyring to
    unlock, in env (a scratch_environment); its completed process."""
    env = dict(env)
    env[_PASSWORD_VARIABLE] = secrets.token_urlsafe(18)
    return run([program("DBUS_RUN_SESSION", "dbus-run-session"), "--", sys.executable,
                os.path.abspath(script), INSIDE_FLAG], env, seconds)


def unlocked():
    """Inside run_session's session: the login keyring made and unlocked. Gives the environment
    for the cases (without the password) and 0, or None and the daemon's exit status when it
    did not start; its errors are on standard error then."""
    env = dict(os.environ)
    password = env.pop(_PASSWORD_VARIABLE)
    # --unlock reads the login keyring's password from standard input, makes the keyring when
    # there is none, and leaves the daemon running on this session's bus until the bus ends.
    daemon = run([program("GNOME_KEYRING_DAEMON", "gnome-keyring-daemon"), "--unlock",
                  "--components=secrets"], env, UNLOCK_SECONDS, stdin_text=password)
    if daemon.returncode != 0:
        sys.stderr.write(daemon.stderr)
        return None, daemon.returncode or 1
    return env, 0
