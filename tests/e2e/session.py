"""A user's sessions with the program in real windows.

Usage: session.py <kalvo> <screenshot dir> <scratch dir> [<kalvo_generate>]

The first session, a restart and the stored and exported bytes always run. The cases in PENDING
show faults that are not mended yet; each runs when named in KALVO_E2E_CASES (names separated by
blanks or commas, or "all"), and joins ENABLED, which always runs, once its fault is mended.
"""

import contextlib
import os
import shutil
import subprocess
import sqlite3
import sys
import time
import unicodedata

import pyatspi

import desktop
from desktop import fail, find, focused, labelled, same, text

# The CardDAV servers of the sync tests, started on 127.0.0.1 by the cases that sync.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sync"))
import servers  # noqa: E402

MAIN = "MV KalVo 1.1"
# Every program started, so that a failed case leaves none behind.
RUNNING = []

# The records of the first session, typed as a user types them. The fourth has umlauts and ß
# in capitals and small letters, and sorts with its base letter "O", between "Bauer" and the end.
MUELLER = ["Müller", "Hans", "Hauptstraße", "12a", "80331", "München"]
ADLER = ["Adler", "Anna", "Am Markt", "3", "10115", "Berlin"]
OEZTUERK = ["Öztürk", "Ünal", "Große Bäckerstraße", "4", "23552", "Lübeck"]
BAUER = ["Bauer", "Ben", "Feldweg", "1", "53111", "Bonn"]
# Every stored field, without the sort keys that the program keeps beside them.
RECORDS = ('SELECT Number, Name, Firstname, Address, Housenumber, Postalcode, City, Telephone, '
           'Mobile, Fax, "E-Mail", Website FROM Kalvo2 ORDER BY Number')
EDIT_CAPTIONS = ["Name", "First name", "Address", "House number", "Postal code", "City"]


def sqlite(db, query):
    return subprocess.run(["sqlite3", "-batch", db, query], check=True, capture_output=True,
                          text=True, encoding="utf-8").stdout.rstrip("\n")


def shown(main, caption):
    """What the detail panel shows beside a caption."""
    panels = [p for p in desktop.find_all(main, "panel")
              if any(c.name == caption and desktop.role(c) == "label" for c in p)
              and p.name != "Search"]
    if len(panels) != 1:
        fail(f"{len(panels)} panels with the caption \"{caption}\" in the main window")
    return text(labelled(panels[0], caption, "label"))


class Session:
    def __init__(self, screen, kalvo, directory):
        self.screen = screen
        self.kalvo = kalvo
        self.dir = directory
        self.db = os.path.join(directory, "mvkdata", "Kalvo2.db")
        self.program = None

    def start(self):
        self.program = desktop.Program(self.screen, self.kalvo, self.dir)
        RUNNING.append(self.program)
        return self.program

    def main(self, after=None):
        return self.program.wait_active("frame", MAIN, after=after)

    def message(self, after, expected=None, title="Kalvo"):
        """An information box; its text is checked, and Enter closes it."""
        box = self.program.wait_active("alert", title, after=after)
        if expected is not None:
            texts = [text(a) for a in desktop.find_all(box, "label")]
            if expected not in texts:
                fail(f"the box after {after} says {texts}, expected \"{expected}\"")
        self.screen.key("Return")
        self.program.wait_gone("alert", title)

    def type_record(self, dialog, fields):
        """Types the six fields of the left column with Tab between them, starting in Name."""
        first = labelled(dialog, "Name")
        if not same(focused(dialog), first):
            fail(f"the dialog \"{dialog.name}\" opened with the focus in "
                 f"{desktop.describe(focused(dialog))}, not in the Name edit")
        for i, value in enumerate(fields):
            if i:
                self.screen.key("Tab")
            self.screen.type(value)
        seen = desktop.controls(dialog)
        for caption, value in zip(EDIT_CAPTIONS, fields):
            got = desktop.shows(labelled(seen, caption), value)
            if got != value:
                fail(f"typed \"{value}\" into {caption}, the edit shows \"{got}\"")

    def add_record(self, fields):
        self.main()
        self.screen.key("alt+n")
        dialog = self.program.wait_active("dialog", "New", after="Alt+N")
        self.type_record(dialog, fields)
        self.screen.click(find(dialog, "push button", "Save"))
        self.message("a click on Save in \"New\"", "Saved.")
        self.main(after="\"New\" was saved")

    def close(self):
        self.main()
        self.screen.key("alt+c")
        self.program.wait_end("Alt+C")
        self.program = None


def first_session(screen, kalvo, work):
    s = Session(screen, kalvo, work)
    p = s.start()

    # First start: the question, the field sizes, then the empty main window.
    p.wait_active("alert", "Warnung", after="the first start")
    screen.key("Return")
    sizes = p.wait_active("dialog", "Characters per data field", after="Enter on \"Ja\"")
    screen.click(find(sizes, "push button", "Save"))
    main = s.main(after="Save in the field-size dialog")
    if not os.path.isfile(s.db):
        fail("no data file after the first start")
    if focused(main) is None or focused(main).name != "New":
        fail(f"the main window opened with the focus in {desktop.describe(focused(main))}, "
             "not on \"New\"")

    for fields in (MUELLER, ADLER, OEZTUERK, BAUER):
        s.add_record(fields)

    # Edit the current record (Bauer, the last one stored): a telephone number.
    screen.key("alt+e")
    edit = p.wait_active("dialog", "Edit", after="Alt+E")
    if text(labelled(edit, "Name")) != "Bauer":
        fail(f"\"Edit\" shows \"{text(labelled(edit, 'Name'))}\", not the last record stored")
    telephone = labelled(edit, "Telephone")
    screen.click(telephone)
    screen.type("0228 123")
    got = desktop.shows(telephone, "0228 123")
    if got != "0228 123":
        fail(f"the Telephone edit shows \"{got}\"")
    screen.click(find(edit, "push button", "Save"))
    s.message("a click on Save in \"Edit\"", "Saved.")
    shot(screen, "edited")

    # Search by name: a click into the name search edit, then typing; the record found is
    # deleted.
    main = s.main(after="\"Edit\" was saved")
    screen.click(labelled(find(main, "panel", "Search"), "Name"))
    screen.type("Mü")
    if shown(main, "Name") != "Müller":
        fail(f"the search for \"Mü\" shows \"{shown(main, 'Name')}\"")
    shot(screen, "search")
    screen.key("alt+d")
    p.wait_active("alert", "Warnung", after="Alt+D")
    screen.key("Return")
    p.wait_gone("alert", "Warnung")

    # Export with the defaults into a named file, through the file dialog.
    s.main(after="the deletion")
    screen.key("alt+x")
    p.wait_active("dialog", "Export", after="Alt+X")
    screen.key("alt+e")
    files = p.wait_active("dialog", "Save As", after="Alt+E in \"Export\"")
    if not same(focused(files), find(files, "text", "File name:")):
        fail(f"the file dialog opened with the focus in {desktop.describe(focused(files))}")
    screen.key("ctrl+a")
    screen.type(os.path.join(work, "adressen"))
    screen.key("Return")
    s.message("the file dialog", "3 Records have been exported.")
    s.close()

    # The export's bytes: header and the three records in name order, CR LF after every line,
    # UTF-8 as typed.
    expected = "".join(line + "\r\n" for line in [
        "Nummer;Name;First name;Address;House number;Postal code;City;Telephone;Mobile;Fax;"
        "Email;Website",
        "1;Adler;Anna;Am Markt;3;10115;Berlin;;;;;",
        "2;Bauer;Ben;Feldweg;1;53111;Bonn;0228 123;;;;",
        "3;Öztürk;Ünal;Große Bäckerstraße;4;23552;Lübeck;;;;;",
    ]).encode("utf-8")
    export = os.path.join(work, "adressen.csv")
    if not os.path.isfile(export):
        fail("no export file adressen.csv")
    with open(export, "rb") as f:
        actual = f.read()
    if actual != expected:
        fail(f"export file differs:\n{actual!r}\nexpected\n{expected!r}")

    # Second start on the same directory: no question, the records are there.
    p = s.start()
    main = s.main(after="the second start")
    if p.showing("alert", "Warnung"):
        fail("first-run question again")
    if shown(main, "Name") != "Adler":
        fail(f"the second start shows \"{shown(main, 'Name')}\" first, not Adler")
    stored = sqlite(s.db, "SELECT Name || '/' || Firstname || '/' || ifnull(Telephone,'') "
                          "FROM Kalvo2 ORDER BY Number")
    if stored != "Adler/Anna/\nÖztürk/Ünal/\nBauer/Ben/0228 123":
        fail(f"records after the restart: {stored}")
    # The typed umlauts and ß are stored as UTF-8, byte for byte.
    stored = sqlite(s.db, "SELECT hex(Name), hex(Firstname), hex(Address), hex(City) FROM Kalvo2 "
                          "WHERE Postalcode = '23552'")
    want = "|".join(v.encode("utf-8").hex().upper() for v in
                    (OEZTUERK[0], OEZTUERK[1], OEZTUERK[2], OEZTUERK[5]))
    if stored != want:
        fail(f"the record typed with umlauts is stored as {stored}, expected {want}")
    s.close()


# Cases of faults, mended (ENABLED) or not yet (PENDING). Each takes a fresh copy of the first
# session's directory (Adler, Bauer, Öztürk) and the generator.

def case_grid_typing(screen, kalvo, directory, generate):
    """Letters typed into the grid of 100,000 records neither move the current record nor
    stall the window."""
    if not generate:
        fail("needs the data generator kalvo_generate")
    shutil.rmtree(os.path.join(directory, "mvkdata"))
    subprocess.run([generate, directory, "100000"], check=True, capture_output=True)
    s = Session(screen, kalvo, directory)
    s.start()
    main = s.main(after="the start on 100,000 records")
    grid = find(main, "table")
    screen.click(grid.queryTable().getAccessibleAt(0, 1))
    if not desktop.state(grid, pyatspi.STATE_FOCUSED):
        fail(f"a click into the grid left the focus in {desktop.describe(focused(main))}")

    def current():
        return shown(main, "No."), shown(main, "Name"), shown(main, "First name")

    asked = time.monotonic()
    before = current()
    # What one look at the window costs here and now: a loaded machine slows every answer of
    # the accessibility bridge, a stall is on top of that.
    bound = 2.0 + 5 * (time.monotonic() - asked)
    problems = []
    # Letters that start names further down, then letters that start no name at all.
    for letters in ("Mü", "0#0"):
        screen.type(letters)
        sent = time.monotonic()
        after = None
        while after is None:
            try:
                after = current()
            except Exception:  # busy: no answer within the accessibility bridge's timeout
                if time.monotonic() - sent > 60:
                    raise
        stalled = time.monotonic() - sent
        if after != before:
            problems.append(f"\"{letters}\" typed into the grid moved the current record from "
                            f"{before} to {after}")
        # A generous bound: a window that reads no record answers at once.
        if stalled > bound:
            problems.append(f"the window did not answer for {stalled:.1f} s after \"{letters}\" "
                            "was typed into the grid")
        before = after
        time.sleep(0.5)  # past the interval in which typed letters add up to one search
    if problems:
        fail("; ".join(problems))
    s.close()


def column_width(grid, column):
    return desktop.extents(grid.queryTable().getColumnHeader(column))[2]


def case_column_width(screen, kalvo, directory, generate):
    """A column width dragged by the user stays after a search."""
    s = Session(screen, kalvo, directory)
    s.start()
    main = s.main(after="the start")
    grid = find(main, "table")
    header = grid.queryTable().getColumnHeader(1)
    if header is None or header.name != "Name":
        fail(f"the grid's second column is {desktop.describe(header)}, not Name")
    x, y, w, h = desktop.extents(header)
    screen.drag(x + w - 1, y + h // 2, x + w + 59, y + h // 2)
    dragged = column_width(grid, 1)
    if abs(dragged - (w + 60)) > 3:
        fail(f"dragging the border of the Name column made it {dragged} wide, from {w}")
    screen.click(labelled(find(main, "panel", "Search"), "Name"))
    screen.type("B")
    if shown(main, "Name") != "Bauer":
        fail(f"the search for \"B\" shows \"{shown(main, 'Name')}\"")
    if column_width(grid, 1) != dragged:
        fail(f"a search set the dragged Name column back from {dragged} to "
             f"{column_width(grid, 1)} pixels")
    s.close()


def case_enter_saves(screen, kalvo, directory, generate):
    """Enter, and the keypad's Enter, on a focused Save button save."""
    s = Session(screen, kalvo, directory)
    p = s.start()
    s.main(after="the start")
    problems = []

    def press_focused_save(dialog, key, tabs):
        screen.key(*["Tab"] * tabs)
        save = find(dialog, "push button", "Save")
        if not same(focused(dialog), save):
            fail(f"Tab after the last edit of \"{dialog.name}\" went to "
                 f"{desktop.describe(focused(dialog))}, not to Save")
        screen.key(key)
        deadline = time.monotonic() + 3
        while not p.showing("alert", "Kalvo") and time.monotonic() < deadline:
            time.sleep(0.1)
        if not p.showing("alert", "Kalvo"):
            problems.append(f"{key} on the focused Save in \"{dialog.name}\" did not save")
            screen.click(save)
        s.message(f"saving \"{dialog.name}\"", "Saved.")
        s.main(after=f"\"{dialog.name}\" was saved")

    screen.key("alt+n")
    dialog = p.wait_active("dialog", "New", after="Alt+N")
    s.type_record(dialog, ["Zander", "Zoe", "", "", "20095", "Hamburg"])
    # From City through the right column to Save, the tab stop after the last edit.
    press_focused_save(dialog, "Return", 6)
    screen.key("alt+e")
    edit = p.wait_active("dialog", "Edit", after="Alt+E")
    screen.click(labelled(edit, "Fax"))
    screen.type("040 99")
    press_focused_save(edit, "KP_Enter", 3)
    if sqlite(s.db, "SELECT Fax FROM Kalvo2 WHERE Name = 'Zander'") != "040 99":
        problems.append("the record saved is not stored")
    if problems:
        fail("; ".join(problems))
    s.close()


def case_alt_types_nothing(screen, kalvo, directory, generate):
    """Alt with a letter in the edit-record dialog before any change types nothing, makes no
    change and enables nothing; AltGr characters still type."""
    problems = []
    # Twice Alt+S: the first must not type its letter, the second then has nothing to store.
    # Each try in a program of its own on the same records, so that one fault hides no other.
    for chords in (["alt+s", "alt+s"], ["alt+q"], ["alt+x"], None):
        what = " ".join(chords) if chords else "AltGr characters"
        here = os.path.join(directory, what.replace(" ", "_"))
        shutil.copytree(os.path.join(directory, "mvkdata"), os.path.join(here, "mvkdata"))
        s = Session(screen, kalvo, here)
        p = s.start()
        s.main(after="the start")
        before = sqlite(s.db, RECORDS)
        screen.key("alt+e")
        edit = p.wait_active("dialog", "Edit", after="Alt+E")
        name = labelled(edit, "Name")
        save = find(edit, "push button", "Save")
        if not same(focused(edit), name) or text(name) != "Adler" or desktop.enabled(save):
            fail(f"\"Edit\" opened with the focus in {desktop.describe(focused(edit))}, "
                 f"the Name edit showing \"{text(name)}\", Save enabled: {desktop.enabled(save)}")
        if chords:
            screen.key(*chords)
            deadline = time.monotonic() + 1
            while not p.showing("alert", "Kalvo") and time.monotonic() < deadline:
                time.sleep(0.1)
            if p.showing("alert", "Kalvo"):
                problems.append(f"{what} in \"Edit\" before any change saved the record")
                s.message(what)
            else:
                if text(name) != "Adler" or desktop.enabled(save):
                    problems.append(f"{what} in \"Edit\" before any change made the Name edit "
                                    f"\"{text(name)}\" and Save "
                                    f"{'enabled' if desktop.enabled(save) else 'disabled'}")
                screen.click(find(edit, "push button", "Cancel"))
        else:
            # AltGr is no Alt: its characters are typed.
            email = labelled(edit, "E-Mail")
            screen.click(email)
            screen.type("@€{")
            got = desktop.shows(email, "@€{")
            if got != "@€{" or not desktop.enabled(save):
                problems.append(f"AltGr characters typed into the E-Mail edit gave \"{got}\"")
            screen.click(find(edit, "push button", "Cancel"))
        s.main(after=f"{what} in \"Edit\"")
        if sqlite(s.db, RECORDS) != before:
            problems.append(f"after {what} in \"Edit\" and Cancel the stored records differ")
        s.close()
    if problems:
        fail("; ".join(problems))


def case_export_onto_data_file(screen, kalvo, directory, generate):
    """An export into the program's own data file, chosen in the real file dialog and
    confirmed, is refused with an error box and leaves the data file whole."""
    s = Session(screen, kalvo, directory)
    p = s.start()
    s.main(after="the start")
    before = sqlite(s.db, RECORDS)
    screen.key("alt+x")
    p.wait_active("dialog", "Export", after="Alt+X")
    screen.key("alt+e")
    p.wait_active("dialog", "Save As", after="Alt+E in \"Export\"")
    screen.key("ctrl+a")
    screen.type(os.path.join("mvkdata", "Kalvo2.db"))
    screen.key("Return")
    question = p.wait_active("alert", "Save As", after="Enter on the data file's name")
    screen.click(find(question, "push button", "Yes"))
    box = p.wait_active("alert", "Kalvo", after="Yes to replacing the data file")
    said = [text(a) for a in desktop.find_all(box, "label") if text(a)]
    if any("exported" in t for t in said):
        fail(f"the export wrote into the data file: {said}")
    screen.key("Return")
    p.wait_active("dialog", "Export", after="the error box about the data file")
    with open(s.db, "rb") as f:
        if f.read(16) != b"SQLite format 3\0":
            fail("the data file is no SQLite file any more")
    if sqlite(s.db, "PRAGMA integrity_check") != "ok":
        fail("the data file is damaged")
    if sqlite(s.db, RECORDS) != before:
        fail("the stored records changed")
    # The dialog has no cancel button: its close box, through the window manager.
    screen.key("alt+F4")
    s.close()


def case_import_vcard(screen, kalvo, directory, generate):
    """Record > "Import..." reads a vCard file chosen in the real file dialog: the summary
    counts the cards, the records are stored, and the first one added is shown."""
    cards = os.path.join(directory, "karten.vcf")
    with open(cards, "wb") as f:
        f.write("".join(line + "\r\n" for line in [
            "BEGIN:VCARD", "VERSION:3.0", "N:Weiß;Jürgen;;;", "FN:Jürgen Weiß",
            "ADR;TYPE=home:;;Schloßallee 7;Görlitz;;02826;", "TEL;TYPE=cell:0171 5",
            "END:VCARD",
            "BEGIN:VCARD", "VERSION:3.0", "N:Adler;Anna;;;",
            "ADR;TYPE=home:;;Am Markt 3;Berlin;;10115;", "END:VCARD",
        ]).encode("utf-8"))
    s = Session(screen, kalvo, directory)
    p = s.start()
    main = s.main(after="the start")
    # The menu bar is a leaf to desktop.find: its entries are read here.
    bar = find(main, "menu bar")
    screen.click([c for c in bar if c is not None and c.name == "Record"][0])
    # The open menu is chosen from by keys: New, Edit, Delete, Import...
    screen.key("Down", "Down", "Down", "Down", "Return")
    p.wait_active("dialog", "Import", after="a click on \"Import…\"")
    screen.key("ctrl+a")
    screen.type(cards)
    screen.key("Return")
    s.message("the file dialog", "1 record added, 1 skipped.")
    main = s.main(after="the summary of the import")
    if shown(main, "Name") != "Weiß" or shown(main, "City") != "Görlitz":
        fail(f"after the import the window shows \"{shown(main, 'Name')}\" in "
             f"\"{shown(main, 'City')}\", not the record added")
    stored = sqlite(s.db, "SELECT Name || '/' || Firstname || '/' || Address || '/' || "
                          "Housenumber || '/' || Mobile FROM Kalvo2 WHERE Postalcode = '02826'")
    if stored != "Weiß/Jürgen/Schloßallee/7/0171 5":
        fail(f"the card is stored as {stored!r}")
    s.close()


def records_holding(db, folded):
    """How many records hold folded (lower case, no accents) in a text field, folded here by
    Unicode's own rules: decomposed, marks dropped, case folded."""
    def fold(value):
        decomposed = unicodedata.normalize("NFD", value or "")
        return "".join(c for c in decomposed if not unicodedata.combining(c)).casefold()
    with contextlib.closing(sqlite3.connect(db)) as connection:
        rows = connection.execute("SELECT * FROM Kalvo2")
        names = [d[0] for d in rows.description]
        texts = [i for i, name in enumerate(names) if name != "Number" and "#" not in name]
        return sum(1 for row in rows if any(folded in fold(row[i]) for i in texts))


def case_find(screen, kalvo, directory, generate):
    """Record > "Find..." (Ctrl+F) on 100,000 records: an umlaut typed on the German keyboard
    finds the records that hold the text anywhere, ignoring case and accents, with the count of
    all; Down and Enter make the second of them the main window's current record."""
    if not generate:
        fail("needs the data generator kalvo_generate")
    shutil.rmtree(os.path.join(directory, "mvkdata"))
    subprocess.run([generate, directory, "100000"], check=True, capture_output=True)
    s = Session(screen, kalvo, directory)
    p = s.start()
    s.main(after="the start on 100,000 records")
    screen.key("ctrl+f")
    dialog = p.wait_active("dialog", "Find", after="Ctrl+F")
    if not same(focused(dialog), find(dialog, "text", "Find")):
        fail(f"\"Find\" opened with the focus in {desktop.describe(focused(dialog))}")
    screen.type("MÜLLER")
    # A tree view as Qt tells it to a screen reader (a tree table, by the version of the bridge).
    lists = [a for role in ("tree table", "tree", "table")
             for a in desktop.find_all(dialog, role, "Matching records")]
    if len(lists) != 1:
        fail(f"\"Find\" shows {len(lists)} lists named \"Matching records\", one expected")
    found = lists[0].queryTable()
    deadline = time.monotonic() + 30
    count = ""
    while time.monotonic() < deadline:
        labels = [text(a) for a in desktop.find_all(dialog, "label")]
        count = next((t for t in labels if t.endswith(" records")), "")
        if count and found.nRows > 1:
            break
        time.sleep(0.2)
    want = records_holding(s.db, "muller")
    if count != f"{want} records":
        fail(f"\"MÜLLER\" found \"{count}\" in \"Find\", the table holds {want} records with "
             "a text field that holds it without case and accents")
    second = [text(found.getAccessibleAt(1, column)) for column in range(2)]
    screen.key("Down", "Return")
    main = s.main(after="Enter in \"Find\"")
    if [shown(main, "No."), shown(main, "Name")] != second:
        fail(f"Enter on the second match {second} made {shown(main, 'No.')} "
             f"{shown(main, 'Name')} the current record")
    s.close()


# Sync in the window: the account set in "Sync…" against Radicale on 127.0.0.1, the password
# remembered in the session's keyring (run.sh unlocks it).

# A card that another client put on the server: a second number, a note, a photo, a birthday
# and a property of another program, none of which the table holds, beside what it maps.
WEISS_UID = "e2e-weiss-1"
WEISS_CARD = "".join(line + "\r\n" for line in [
    "BEGIN:VCARD", "VERSION:3.0", f"UID:{WEISS_UID}", "N:Weiß;Jürgen;;;", "FN:Jürgen Weiß",
    "ADR;TYPE=home:;;Schloßallee 7;Görlitz;;02826;", "TEL;TYPE=home:03581 1234",
    "TEL;TYPE=work:03581 9999", "TEL;TYPE=cell:0171 5", "EMAIL;TYPE=home:juergen@example.org",
    "NOTE:Kennt Anna vom Chor\\, bitte nicht ändern", "BDAY:1970-01-31",
    "X-PHONE-APP-ID:4711-ab", "PHOTO;ENCODING=b;TYPE=PNG:" + "iVBORw0KGgoAAAANSUhEUgAA" * 12,
    "END:VCARD"])
SYNC_SECONDS = 60  # one sync of a few cards, the window's message included


def unfolded_lines(card):
    """A card's content lines with the folding undone, as a server may fold them anew."""
    card = card.replace("\r\n", "\n")
    while "\n " in card or "\n\t" in card:
        card = card.replace("\n ", "").replace("\n\t", "")
    return [line for line in card.split("\n") if line]


def menu_items(menu):
    """The entries of an open menu, inside the popup that holds them."""
    items, stack = [], [c for c in menu if c is not None]
    while stack:
        acc = stack.pop(0)
        if desktop.role(acc) == "menu item":
            if desktop.showing(acc):
                items.append(acc)
        elif desktop.role(acc) in ("popup menu", "menu", "panel", "filler"):
            stack.extend(c for c in acc if c is not None)
    return items


def choose(s, main, menu_name, entry):
    """A click on a menu of the menu bar, then on its entry, as a user chooses it."""
    bar = find(main, "menu bar")
    menus = [c for c in bar if c is not None and c.name == menu_name]
    if len(menus) != 1:
        fail(f"{len(menus)} menus \"{menu_name}\" in the menu bar")
    s.screen.click(menus[0])
    deadline = time.monotonic() + 5
    while True:
        items = menu_items(menus[0])
        chosen = [c for c in items if c.name == entry]
        if chosen:
            break
        if time.monotonic() > deadline:
            fail(f"the menu \"{menu_name}\" has no entry \"{entry}\": "
                 f"{[c.name for c in items]}")
        time.sleep(0.1)
    s.screen.click(chosen[0])


def sync_status(main):
    """The status line of the sync, in the menu bar's row; None when there is none."""
    found = [c for c in desktop.find_all(main, "label") if c.name == "Sync status"]
    return found[0] if found else None


def wait_status(s, prefix, after):
    """Until the sync's status line says what starts with prefix; what it says. A screen reader
    reads it by its name and its description, which holds the whole status."""
    deadline = time.monotonic() + SYNC_SECONDS
    said = None
    while True:
        main = s.main(after=after)
        status = sync_status(main)
        said = status.description if status is not None else None
        if said and said.startswith(prefix):
            return said
        if time.monotonic() > deadline:
            fail(f"the sync's status line says {said!r}, not \"{prefix}…\", after {after}")
        time.sleep(0.3)


def grid_names(main):
    table = find(main, "table").queryTable()
    return [table.getAccessibleAt(row, 1).name for row in range(table.nRows)]


def sync_message(s, after):
    """The information message that a sync the user started ends with: its text."""
    box = s.program.wait_active("alert", "Kalvo", after=after, timeout=SYNC_SECONDS)
    said = [text(a) for a in desktop.find_all(box, "label") if text(a)]
    s.screen.key("Return")
    s.program.wait_gone("alert", "Kalvo")
    return " ".join(said)


def set_account(s, server):
    """Record > "Sync…": the server, the user and the password typed, the password
    remembered, then "Sync". Gives what the ending message says."""
    p = s.program
    choose(s, s.main(), "Record", "Sync…")
    dialog = p.wait_active("dialog", "Sync", after="Record > \"Sync…\"")
    shot(s.screen, "sync-dialog")
    for caption, value in (("Server address:", server.url), ("User name:", server.user)):
        edit = labelled(dialog, caption)
        s.screen.click(edit)
        s.screen.key("ctrl+a")
        s.screen.type(value)
        got = desktop.shows(edit, value)
        if got != value:
            fail(f"typed \"{value}\" into \"{caption}\", the edit shows \"{got}\"")
    password = labelled(dialog, "Password:", "password text")
    s.screen.click(password)
    s.screen.type_secret(server.password())
    remember = find(dialog, "check box", "Remember the password")
    if not desktop.enabled(remember):
        fail(f"\"Remember the password\" is disabled ({remember.description!r}) with the "
             "session's keyring unlocked")
    if not desktop.state(remember, pyatspi.STATE_CHECKED):
        s.screen.click(remember)
    if not desktop.state(remember, pyatspi.STATE_CHECKED):
        fail("a click on \"Remember the password\" does not check it")
    shot(s.screen, "sync-dialog-filled")
    s.screen.click(find(dialog, "push button", "Sync"))
    said = sync_message(s, "a click on \"Sync\" in \"Sync\"")
    # The dialog may stay open for another try; "Close" ends it.
    if p.showing("dialog", "Sync"):
        dialog = p.wait_active("dialog", "Sync", after="the sync's message")
        s.screen.click(find(dialog, "push button", "Close"))
        p.wait_gone("dialog", "Sync")
    return said


def edit_current(s, caption, value):
    """Alt+E, the edit under caption set to value, Save."""
    p = s.program
    s.main()
    s.screen.key("alt+e")
    edit = p.wait_active("dialog", "Edit", after="Alt+E")
    field = labelled(edit, caption)
    s.screen.click(field)
    s.screen.key("ctrl+a")
    s.screen.type(value)
    got = desktop.shows(field, value)
    if got != value:
        fail(f"typed \"{value}\" into {caption}, the edit shows \"{got}\"")
    s.screen.click(find(edit, "push button", "Save"))
    s.message(f"a click on Save in \"Edit\" after {caption} was changed", "Saved.")


def search_name(s, letters, expected):
    main = s.main()
    s.screen.click(labelled(find(main, "panel", "Search"), "Name"))
    s.screen.key("ctrl+a")
    s.screen.type(letters)
    if shown(main, "Name") != expected:
        fail(f"the search for \"{letters}\" shows \"{shown(main, 'Name')}\"")


def files_holding(folders, secret):
    """The files below folders whose bytes hold secret in the clear."""
    needle = secret.encode("utf-8")
    found = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    pass
    return found


def start_server(directory):
    # Beside the program's folder, so that the server's own password file is not among the
    # program's files that are searched for the password.
    return servers.start("radicale", directory.rstrip("/") + "-server")


def first_sync(s, server):
    """The account set in "Sync…" and the first sync: the server's card appears in the grid."""
    s.start()
    s.main(after="the start")
    said = set_account(s, server)
    main = s.main(after="the first sync's message")
    if "Weiß" not in grid_names(main):
        fail(f"after the first sync ({said!r}) the grid shows {grid_names(main)}, without the "
             "server's card Weiß")
    return said


def leaked_password(directory, server):
    """The program's folder and the session's folders hold the password nowhere in the clear."""
    leaked = files_holding([directory] + [os.environ[v] for v in (
        "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME") if os.environ.get(v)],
        server.password())
    if leaked:
        fail(f"the password stands in the clear in {leaked}")


def case_sync(screen, kalvo, directory, generate):
    """The account set once in "Sync…": a card on the server appears in the grid; a record
    changed in "Edit" changes its card on the server after F5, every other line kept; a change
    made on the server appears after the next F5."""
    with start_server(directory) as server:
        servers.put_card(server, WEISS_UID + ".vcf", WEISS_CARD)
        s = Session(screen, kalvo, directory)
        first_sync(s, server)
        search_name(s, "Wei", "Weiß")
        href = servers.card_url(server, WEISS_UID + ".vcf")
        before, _ = servers.get_card(server, href)
        edit_current(s, "Telephone", "03581 5555")
        s.main(after="\"Edit\" was saved")
        s.screen.key("F5")
        said = sync_message(s, "F5")
        after, etag = servers.get_card(server, href)
        gone = [line for line in unfolded_lines(before) if line not in unfolded_lines(after)]
        came = [line for line in unfolded_lines(after) if line not in unfolded_lines(before)]
        if gone != ["TEL;TYPE=home:03581 1234"] or len(came) != 1 or "5555" not in came[0] \
                or not came[0].startswith("TEL"):
            fail(f"after F5 ({said!r}) the card on the server lost {gone} and gained {came}")

        # A change on the server, by another client's plain PUT.
        changed = after.replace("Görlitz", "Zittau").replace("02826", "02763")
        servers.put_card(server, WEISS_UID + ".vcf", changed, etag=etag)
        s.main()
        s.screen.key("F5")
        said = sync_message(s, "F5 after the change on the server")
        main = s.main(after="the sync's message")
        if shown(main, "Name") != "Weiß" or shown(main, "City") != "Zittau":
            fail(f"after F5 ({said!r}) the window shows \"{shown(main, 'Name')}\" in "
                 f"\"{shown(main, 'City')}\", not Weiß in Zittau")
        s.close()
        leaked_password(directory, server)


def grid_row(main, name):
    """The cells of the grid's row whose Name is name; None when there is none."""
    table = find(main, "table").queryTable()
    for row in range(table.nRows):
        if table.getAccessibleAt(row, 1).name == name:
            return [table.getAccessibleAt(row, c).name for c in range(table.nColumns)]
    return None


def case_sync_remembered(screen, kalvo, directory, generate):
    """A password remembered in "Sync…" comes from the keyring at the next start: the window
    syncs by itself after the first paint, saying nothing, and brings a change made on the
    server meanwhile; F5 then syncs without asking. No file holds the password."""
    with start_server(directory) as server:
        servers.put_card(server, WEISS_UID + ".vcf", WEISS_CARD)
        s = Session(screen, kalvo, directory)
        first_sync(s, server)
        s.close()
        href = servers.card_url(server, WEISS_UID + ".vcf")
        card, etag = servers.get_card(server, href)
        servers.put_card(server, WEISS_UID + ".vcf", card.replace("Görlitz", "Zittau"),
                         etag=etag)
        p = s.start()
        deadline = time.monotonic() + SYNC_SECONDS
        while True:
            row = grid_row(s.main(after="the start with the account set"), "Weiß")
            if row and "Zittau" in row:
                break
            if p.showing("alert", "Kalvo") or p.showing("dialog", "Sync"):
                fail("the start with a remembered password asked or said something")
            if time.monotonic() > deadline:
                fail(f"the start with a remembered password did not sync by itself: the grid "
                     f"shows Weiß as {row}")
            time.sleep(0.3)
        s.screen.key("F5")
        said = sync_message(s, "F5 after the start")
        if p.showing("dialog", "Sync"):
            fail(f"F5 with a remembered password opened \"Sync\" ({said!r})")
        s.close()
        leaked_password(directory, server)


def case_sync_status(screen, kalvo, directory, generate):
    """After a sync the status line says "Synced at HH:MM" where the eye sees it whole, in the
    menus' row right of the last menu; a screen reader finds it by its name, reads the status
    in its description and is told when that changes."""
    with start_server(directory) as server:
        servers.put_card(server, WEISS_UID + ".vcf", WEISS_CARD)
        s = Session(screen, kalvo, directory)
        changes = desktop.Events("object:property-change:accessible-description")
        try:
            first_sync(s, server)
            said = wait_status(s, "Synced at", "the first sync")
            shot(screen, "sync-status")
            main = s.main()
            status = sync_status(main)
            x, y, width, height = desktop.extents(status)
            # A few pixels a character at the least: a status cut to its first letter is not
            # read.
            if width < 4 * len(said):
                fail(f"the status line \"{said}\" is {width} pixels wide: it is cut off")
            bar = find(main, "menu bar")
            bx, by, bw, bh = desktop.extents(bar)
            last = max(m[0] + m[2] for m in (desktop.extents(c) for c in bar if c is not None))
            if not (by <= y and y + height <= by + bh and x >= last and x + width <= bx + bw):
                fail(f"the status line at {(x, y, width, height)} is not in the menu bar's row "
                     f"{(bx, by, bw, bh)} right of its last menu (ending at {last})")
            # The events are read after they came: each tells what the line says now.
            deadline = time.monotonic() + 10
            while said not in [d for r, n, d in changes.received()
                               if r == "label" and n == "Sync status"]:
                if time.monotonic() > deadline:
                    fail(f"a screen reader was not told that the status line says \"{said}\": "
                         f"the changes of descriptions it was told are {changes.received()}")
                time.sleep(0.1)
        finally:
            changes.close()
        s.close()


def case_sync_conflict(screen, kalvo, directory, generate):
    """The same field changed here and on the server: F5 shows "Conflicts"."""
    with start_server(directory) as server:
        servers.put_card(server, WEISS_UID + ".vcf", WEISS_CARD)
        s = Session(screen, kalvo, directory)
        p = s.start()
        s.main(after="the start")
        set_account(s, server)
        search_name(s, "Wei", "Weiß")
        card_url = servers.card_url(server, WEISS_UID + ".vcf")
        card, etag = servers.get_card(server, card_url)
        servers.put_card(server, WEISS_UID + ".vcf", card.replace("Görlitz", "Zittau"),
                         etag=etag)
        edit_current(s, "City", "Bautzen")
        s.main(after="\"Edit\" was saved")
        s.screen.key("F5")
        said = sync_message(s, "F5 with City changed on both sides")
        dialog = p.wait_active("dialog", "Conflicts", after=f"the summary {said!r}")
        shot(screen, "conflicts-dialog")
        table = find(dialog, "table").queryTable()
        rows = [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)]
                for r in range(table.nRows)]
        if not any("City" in row and "Bautzen" in row and "Zittau" in row for row in rows):
            fail(f"\"Conflicts\" lists {rows}, not City with Bautzen here and Zittau on the "
                 "server")
        screen.click(find(dialog, "push button", "Keep mine for all"))
        # The choice is synced at once: the server's card gets the city kept here.
        deadline = time.monotonic() + SYNC_SECONDS
        while "Bautzen" not in servers.get_card(server, card_url)[0]:
            if time.monotonic() > deadline:
                fail("\"Keep mine for all\" did not reach the server's card")
            time.sleep(0.3)
        # With nothing left to decide the list may close by itself.
        if p.showing("dialog", "Conflicts"):
            dialog = p.wait_active("dialog", "Conflicts", after="\"Keep mine for all\"")
            screen.click(find(dialog, "push button", "Close"))
            p.wait_gone("dialog", "Conflicts")
        main = s.main(after="the conflict was decided")
        if shown(main, "Name") != "Weiß" or shown(main, "City") != "Bautzen":
            fail(f"after the conflict was decided the window shows \"{shown(main, 'Name')}\" "
                 f"in \"{shown(main, 'City')}\", not Weiß in Bautzen")
        s.close()


def case_sync_stopped(screen, kalvo, directory, generate):
    """A server that sends its answer a byte at a time: while F5's sync waits for it, the menus
    open; Alt+C ends the program at once, the answer cut off, not waited for."""
    with servers.StubServer(directory.rstrip("/") + "-server") as server:
        servers.put_card(server, WEISS_UID + ".vcf", WEISS_CARD)
        s = Session(screen, kalvo, directory)
        first_sync(s, server)
        server.control(drip={"interval": 0.1, "seconds": 120})
        s.main(after="the first sync")
        s.screen.key("F5")
        deadline = time.monotonic() + SYNC_SECONDS
        while not server.drips():
            if time.monotonic() > deadline:
                fail("after F5 the sync asked the server nothing")
            time.sleep(0.2)
        main = s.main(after="F5")
        bar = find(main, "menu bar")
        record = [c for c in bar if c is not None and c.name == "Record"]
        s.screen.click(record[0])
        deadline = time.monotonic() + 5
        while "Sync now" not in [c.name for c in menu_items(record[0])]:
            if time.monotonic() > deadline:
                fail("the menu \"Record\" does not open while the sync waits for the server")
            time.sleep(0.1)
        s.screen.key("Escape")
        s.close()
        deadline = time.monotonic() + 10
        while server.drips() != ["cut"]:
            if time.monotonic() > deadline:
                fail(f"the program ended, and the answer it waited for is {server.drips()}, "
                     "not cut off")
            time.sleep(0.2)


CASES = {
    "grid_typing": case_grid_typing,
    "column_width": case_column_width,
    "enter_saves": case_enter_saves,
    "alt_types_nothing": case_alt_types_nothing,
    "export_onto_data_file": case_export_onto_data_file,
    "import_vcard": case_import_vcard,
    "find": case_find,
    "sync": case_sync,
    "sync_remembered": case_sync_remembered,
    "sync_status": case_sync_status,
    "sync_conflict": case_sync_conflict,
    "sync_stopped": case_sync_stopped,
}
# Always run. A case moves here from PENDING once the fault it shows is mended.
ENABLED = ["grid_typing", "column_width", "enter_saves", "alt_types_nothing",
           "export_onto_data_file", "import_vcard", "find", "sync", "sync_conflict", "sync_remembered",
           "sync_status", "sync_stopped"]
# Run only when named in KALVO_E2E_CASES (or with "all").
PENDING = []


def shot(screen, name):
    if os.environ.get("KALVO_E2E_SHOTS"):
        screen.shot(name)


def chosen_cases():
    asked = os.environ.get("KALVO_E2E_CASES", "").replace(",", " ").split()
    if "all" in asked:
        asked = list(CASES)
    unknown = [a for a in asked if a not in CASES]
    if unknown:
        sys.exit(f"unknown cases in KALVO_E2E_CASES: {' '.join(unknown)} "
                 f"(known: {' '.join(CASES)})")
    return ENABLED + [a for a in asked if a not in ENABLED]


def main():
    kalvo, shots, scratch = sys.argv[1:4]
    generate = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    screen = desktop.Screen(shots)
    work = os.path.join(scratch, "first")
    os.makedirs(work)
    failed = []

    def run(name, body):
        started = time.monotonic()
        try:
            body()
            print(f"passed: {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as e:  # a Failure, or an error of the driver itself
            path = screen.shot(f"failure-{name}")
            print(f"FAILED: {name}: {e}\nscreenshot of the screen: {path}", file=sys.stderr,
                  flush=True)
            failed.append(name)
        finally:
            while RUNNING:
                RUNNING.pop().kill()

    run("first_session", lambda: first_session(screen, kalvo, work))
    if failed:
        sys.exit(1)
    for name in chosen_cases():
        directory = os.path.join(scratch, name)
        shutil.copytree(work, directory)
        run(name, lambda: CASES[name](screen, kalvo, directory, generate))
    if failed:
        sys.exit(f"failed: {' '.join(failed)}")
    print("end-to-end run passed")


if __name__ == "__main__":
    main()
