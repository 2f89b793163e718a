"""What a user has on the screen, and how a user acts on it.

Controls are found the way a screen reader finds them (AT-SPI: role, name, state and the place
on the screen that the program reports), never by pixel coordinates written into the test, so a
control that moved is still found, and one that is gone fails where it is looked for. Keys and
clicks come from xdotool as from a keyboard and a mouse; which window has the focus is left to
the window manager and the program, as it is for a user.
"""

import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

# Roles whose children are rows, cells or menu entries: walking them would read every record.
_LEAVES = {"table", "tree", "tree table", "list", "menu bar", "popup menu", "combo box"}


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def role(acc):
    return acc.getRoleName()


def state(acc, which):
    return acc.getState().contains(which)


def showing(acc):
    return state(acc, pyatspi.STATE_SHOWING)


def enabled(acc):
    return state(acc, pyatspi.STATE_ENABLED)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def text(acc):
    """The text of an edit, or the caption of a label, as a screen reader reads it."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return acc.name


def shows(acc, value, seconds=3):
    """The text of an edit once it is value, or what it is after seconds. Typed keys reach the
    program on the X connection, a question on the accessibility bus: a busy program may answer
    the question before it has read the last keys."""
    deadline = time.monotonic() + seconds
    while True:
        got = text(acc)
        if got == value or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def describe(acc):
    if acc is None:
        return "nothing"
    if isinstance(acc, list):
        return "the window"
    try:
        return f"{role(acc)} \"{acc.name}\" at {extents(acc)}"
    except Exception:  # the program did not answer
        return "a control that does not answer"


def walk(root):
    """Every control below root, depth first, without entering grids, lists and menus."""
    stack = [root]
    while stack:
        acc = stack.pop()
        yield acc
        if role(acc) in _LEAVES:
            continue
        children = [c for c in acc if c is not None]
        stack.extend(reversed(children))


def controls(root):
    """The controls below root that are on the screen, read once (each read asks the program)."""
    if isinstance(root, list):
        return root
    return [a for a in walk(root) if showing(a)]


def find_all(root, role_name, name=None):
    return [a for a in controls(root) if role(a) == role_name and (name is None or a.name == name)]


def find(root, role_name, name=None):
    found = find_all(root, role_name, name)
    if len(found) != 1:
        what = f"{role_name} \"{name}\"" if name is not None else role_name
        fail(f"{len(found)} controls {what} in {describe(root)}, one expected")
    return found[0]


def focused(root):
    """The control that has the keyboard focus: the innermost focused one."""
    hits = [a for a in walk(root) if state(a, pyatspi.STATE_FOCUSED)]
    return hits[-1] if hits else None


def same(a, b):
    return a is not None and b is not None and role(a) == role(b) and extents(a) == extents(b)


def _beside(label, other, below):
    """How far other stands from the label when it is right of it on the same row or right
    below it, as a label names its control; None otherwise."""
    lx, ly, lw, lh = label
    ox, oy, ow, oh = other
    row = abs((oy + oh / 2) - (ly + lh / 2))
    if ox >= lx + lw - 2 and row <= max(lh, oh) / 2:
        return ox - (lx + lw)
    if below and oy >= ly + lh - 2 and abs(ox - lx) <= 16 and oy - (ly + lh) < 24:
        return oy - (ly + lh)
    return None


def labelled(root, caption, role_name="text"):
    """The control that the label with this caption names, as a sighted user pairs them."""
    seen = controls(root)
    label = find(seen, "label", caption)
    at = extents(label)
    best = None
    for other in find_all(seen, role_name):
        place = extents(other)
        if place == at:
            continue
        # A label that names a label (a caption and the value it shows) stands left of it.
        d = _beside(at, place, below=role_name != "label")
        if d is not None and (best is None or d < best[0]):
            best = (d, other)
    if best is None:
        fail(f"no {role_name} beside the label \"{caption}\" in {describe(root)}")
    return best[1]


class Events:
    """The AT-SPI events of one kind that reach a screen reader from now on, kept as (role,
    name, description) of the control they came from, read when received() takes them from
    the bus. A program learns that someone listens when the listener is registered: make it
    before what it watches."""

    def __init__(self, kind):
        self.kind = kind
        self.seen = []
        pyatspi.Registry.registerEventListener(self._keep, kind)

    def _keep(self, event):
        try:
            source = event.source
            self.seen.append((role(source), source.name, source.description))
        except Exception:  # the control is gone already
            pass

    def received(self):
        """What came so far: the events waiting on the bus are taken first."""
        context = GLib.MainContext.default()
        for _ in range(10000):  # bounded: a program that floods the bus does not hold the test
            if not context.iteration(False):
                break
        return list(self.seen)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._keep, self.kind)


class Screen:
    """The X display: xdotool for keys, mouse and the window manager's focus."""

    def __init__(self, shots):
        self.shots = shots

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                              text=True).stdout.strip()

    def key(self, *names):
        self.xdotool("key", "--delay", "40", *names)

    def type(self, s):
        self.xdotool("type", "--delay", "40", s)

    def type_secret(self, s):
        """Types a password that xdotool reads from its standard input, so that it stands on
        no command line."""
        subprocess.run(["xdotool", "type", "--delay", "40", "--file", "-"], input=s, check=True,
                       capture_output=True, text=True)

    def click(self, acc):
        x, y, w, h = extents(acc)
        if w <= 0 or h <= 0:
            fail(f"{describe(acc)} is not on the screen")
        self.click_at(x + w // 2, y + h // 2)

    def click_at(self, x, y):
        # No --sync: it waits for a motion that never comes when the pointer is there already.
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(0.2)

    def drag(self, x0, y0, x1, y1):
        self.xdotool("mousemove", str(x0), str(y0), "mousedown", "1")
        steps = 8
        for i in range(1, steps + 1):
            self.xdotool("mousemove", str(x0 + (x1 - x0) * i // steps),
                         str(y0 + (y1 - y0) * i // steps))
            time.sleep(0.03)
        self.xdotool("mouseup", "1")
        time.sleep(0.2)

    def active_title(self):
        """The title of the window that the window manager has given the focus."""
        try:
            return self.xdotool("getactivewindow", "getwindowname")
        except subprocess.CalledProcessError:
            return None

    def shot(self, name):
        path = os.path.join(self.shots, f"e2e-{name}.png")
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        return path


class Program:
    """One run of the program in a directory, as a screen reader sees its windows."""

    def __init__(self, screen, executable, directory):
        self.screen = screen
        self.process = subprocess.Popen([executable], cwd=directory)
        self.app = None

    def application(self):
        deadline = time.monotonic() + 20
        while self.app is None:
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    self.app = app
            if self.app is None:
                if self.process.poll() is not None:
                    fail(f"the program ended with {self.process.returncode} before it showed "
                         "a window")
                if time.monotonic() > deadline:
                    fail("the program does not appear to a screen reader (AT-SPI)")
                time.sleep(0.1)
        return self.app

    def windows(self):
        return [w for w in self.application() if w is not None]

    def active(self):
        for w in self.windows():
            if state(w, pyatspi.STATE_ACTIVE):
                return w
        return None

    def showing(self, role_name, name):
        return [w for w in self.windows()
                if role(w) == role_name and w.name == name and showing(w)]

    def wait_active(self, role_name, name, after=None, timeout=15):
        """The window of this role and title, once it is open and has the focus by itself.
        after names what the user just did, for the message when it does not come."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                w = self.active()
                last = w
                if (w is not None and role(w) == role_name and w.name == name
                        and self.screen.active_title() == name):
                    time.sleep(0.15)
                    return w
            except Exception:  # the program is busy and did not answer in time
                pass
            if self.process.poll() is not None:
                fail(f"the program ended with {self.process.returncode} while waiting for "
                     f"{role_name} \"{name}\"")
            if time.monotonic() > deadline:
                why = f" after {after}" if after else ""
                shown = self.showing(role_name, name)
                state_of = "is open without the focus" if shown else "did not open"
                fail(f"{role_name} \"{name}\" {state_of}{why}; the focus is in "
                     f"{describe(last)}, the window manager's active window is "
                     f"\"{self.screen.active_title()}\"")
            time.sleep(0.1)

    def wait_gone(self, role_name, name, timeout=10):
        deadline = time.monotonic() + timeout
        while self.showing(role_name, name):
            if time.monotonic() > deadline:
                fail(f"{role_name} \"{name}\" stays open")
            time.sleep(0.1)

    def wait_end(self, after, timeout=10):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(f"{after} did not end the program")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
